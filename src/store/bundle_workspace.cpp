/*
 * Checks a bundle folder against its manifest.json and copies it into a new private folder for
 * editing. stage_bundle first goes through the whole manifest, refusing bad paths, sizes or hash
 * strings, and gathers an Entry for each listed file; copy_entry then copies and hashes one entry
 * at a time. The copy step compares size and hash with the manifest, because a file may have
 * changed since the first look. Broken rules are thrown as SessionError, and a failure while
 * copying removes the new folder.
 */
#include "store/bundle_workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <vector>

#include "base/json.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/trusted_prefix.h"
#include "base/uuid.h"
#include "store/session_error.h"

namespace talvenor {

namespace {

const char* const kMsgLink = "번들 경로에 심볼릭 링크를 사용할 수 없습니다.";
const char* const kMsgNotRegular = "번들은 일반 폴더와 파일로 구성되어야 합니다.";
const char* const kMsgManifestLarge = "번들 manifest가 너무 큽니다.";
const char* const kMsgManifestUnreadable = "번들 manifest를 읽을 수 없습니다.";
const char* const kMsgFileList = "번들의 파일 목록이 올바르지 않습니다.";
const char* const kMsgPath = "번들 파일 경로가 올바르지 않습니다.";
const char* const kMsgSizeHash = "번들 파일의 크기·해시가 올바르지 않습니다.";
const char* const kMsgTotal = "번들 편집 사본은 최대 512 MiB까지 지원합니다.";
const char* const kMsgSizeDiffers = "번들 파일이 기록된 크기와 다릅니다.";
const char* const kMsgChanged = "번들 파일이 변경되었습니다.";
const char* const kMsgHash = "번들 파일의 해시가 일치하지 않습니다.";

[[noreturn]] void refuse(const char* source) {
    throw SessionError(QString::fromUtf8(source));
}

enum class Want { Folder, File };

// Returns the identity it looked up, so that the caller can compare the size without a second
// look.
FileIdentity ordinary(const QString& path, Want want) {
    if (!is_ordinary_user_path(path)) refuse(kMsgLink);
    const auto id = look(path);
    if (!id || (want == Want::Folder ? !id->directory : !id->regular)) refuse(kMsgNotRegular);
    return *id;
}

struct Entry {
    QString path;
    std::int64_t bytes;
    std::string sha256;
};

// A path is relative, uses forward slashes and has no part that could lead out of the bundle.
// Splitting "a//b" or "a/" gives an empty part, which is refused; so are "../x" and, for its
// colon, "c:/x". The name "manifest.json" is reserved because stage_bundle writes that file
// itself.
bool valid_entry_path(const Json* p) {
    if (!p || !p->is_string()) return false;
    const std::string& s = p->get_ref<const std::string&>();
    if (code_point_length(s) > 4096 || s.find('\\') != std::string::npos ||
        s.find('\0') != std::string::npos)
        return false;
    if (s.empty() || s.front() == '/' || s == "manifest.json") return false;
    const QString q = QString::fromStdString(s);
    for (const QString& part : q.split(QLatin1Char('/')))
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.contains(QLatin1Char(':')))
            return false;
    return true;
}

void copy_entry(const QString& bundle, const QString& target, const Entry& e) {
    // Entries name files, so the folders in a path such as "a/b.png" are made here.
    make_private_dirs(QFileInfo(target).absolutePath());
    OpenedFile in;
    try {
        in = open_regular_nofollow(bundle + QLatin1Char('/') + e.path);
    } catch (const SafeFileError&) {
        refuse(kMsgChanged);
    }
    UniqueFd out = create_exclusive(target);
    Sha256 hasher;
    std::int64_t copied = 0;
    try {
        // The limit is the declared size: one byte more means the file grew.
        copied = copy_limited(in.fd.get(), out.get(), e.bytes, &hasher);
    } catch (const SafeFileError& err) {
        // Other faults pass through unchanged, since they do not show that the bundle has changed.
        if (err.fault() == SafeFileFault::TooLarge) refuse(kMsgChanged);
        throw;
    }
    fsync_fd(out.get());
    // A file that shrank stays under the limit, so the count is compared too. The hash comes from
    // the copying pass itself, not from a second read.
    if (copied != e.bytes || hasher.hex() != e.sha256) refuse(kMsgHash);
}

}  // namespace

std::pair<QString, QString> stage_bundle(const QString& source,
                                         const std::optional<QString>& base) {
    // ---- the whole check, before anything is written
    const QString bundle = QDir::cleanPath(QFileInfo(source).absoluteFilePath());
    ordinary(bundle, Want::Folder);
    const QString manifestPath = bundle + QStringLiteral("/manifest.json");
    const FileIdentity manifestId = ordinary(manifestPath, Want::File);
    // This refuses an oversized manifest before it is read. The read applies the limit again, as
    // the file may grow in between, and both cases give the same message.
    if (manifestId.size > kBundleManifestLimit) refuse(kMsgManifestLarge);
    QByteArray manifestBytes;
    Json manifest;
    try {
        manifestBytes = read_regular_limited(manifestPath, kBundleManifestLimit);
        manifest = parse_json(manifestBytes);
    } catch (const SafeFileError& e) {
        if (e.fault() == SafeFileFault::TooLarge) refuse(kMsgManifestLarge);
        refuse(kMsgManifestUnreadable);
    } catch (const JsonParseError&) {
        refuse(kMsgManifestUnreadable);
    }
    const Json* files = member(manifest, "files");
    if (!files || !files->is_array() || files->empty() ||
        files->size() > std::size_t(kBundleMaxFiles))
        refuse(kMsgFileList);

    // The manifest counts toward the total. One file adds at most 256 MiB and the sum is tested
    // after each addition, so it cannot come near overflow.
    std::int64_t total = manifestBytes.size();
    std::vector<Entry> entries;
    QSet<QString> seen;
    for (const Json& item : *files) {
        const Json* path = member(item, "path");
        // A repeated path would give two entries the same target file.
        if (!item.is_object() || !valid_entry_path(path) || seen.contains(to_qstring(*path)))
            refuse(kMsgPath);
        const QString rel = to_qstring(*path);
        seen.insert(rel);
        const Json* bytes = member(item, "bytes");
        const Json* sha = member(item, "sha256");
        const auto size = bytes ? strict_int64(*bytes) : std::nullopt;
        if (!size || *size < 0 || *size > kBundleMaxFile || !sha || !sha->is_string() ||
            !is_sha256_hex(sha->get_ref<const std::string&>()))
            refuse(kMsgSizeHash);
        total += *size;
        if (total > kBundleMaxTotal) refuse(kMsgTotal);
        const FileIdentity id = ordinary(bundle + QLatin1Char('/') + rel, Want::File);
        if (id.size != *size) refuse(kMsgSizeDiffers);
        entries.push_back({rel, *size, sha->get<std::string>()});
    }

    // ---- the copy
    QString baseDir = base.value_or(QString());
    if (baseDir.isEmpty())
        baseDir = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                  QStringLiteral("/workspaces");
    baseDir = resolve_trusted_prefix(baseDir);
    if (!is_ordinary_path(baseDir)) refuse(kMsgLink);
    make_private_dirs(baseDir);
    ordinary(baseDir, Want::Folder);

    // A new UUID gives each staging its own folder, even for the same bundle.
    const QString copy = baseDir + QStringLiteral("/bundle-") + new_uuid4();
    make_private_dir(copy);
    try {
        const QString target = copy + QStringLiteral("/source.talvenor");
        make_private_dir(target);
        for (const Entry& e : entries) copy_entry(bundle, target + QLatin1Char('/') + e.path, e);
        // The manifest is written after the files and from the bytes already checked, not from a
        // new read, so the copy carries the same manifest its entries were compared with.
        UniqueFd m = create_exclusive(target + QStringLiteral("/manifest.json"));
        write_all(m.get(), manifestBytes);
        fsync_fd(m.get());
    } catch (...) {
        remove_tree_quietly(copy);
        throw;
    }
    return {copy, QStringLiteral("source.talvenor")};
}

}  // namespace talvenor
