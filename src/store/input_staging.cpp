#include "store/input_staging.h"

#include <QDir>
#include <QFileInfo>

#include "base/safe_file.h"
#include "base/uuid.h"
#include "store/session_error.h"

namespace talvenor {

namespace {

void (*g_probe)(const char*) = nullptr;
void probe(const char* stage) {
    if (g_probe) g_probe(stage);
}

const char* const kMsgExtension = "PNG·JPEG·WebP·SVG 이미지를 선택하세요.";
const char* const kMsgLink = "이미지 경로의 심볼릭 링크는 허용하지 않습니다.";
const char* const kMsgSize = "32 MiB 이하의 일반 이미지 파일을 선택하세요.";
const char* const kMsgFolder = "이미지 입력 폴더가 일반 폴더가 아닙니다.";
const char* const kMsgOutside = "이미지 입력 폴더가 프로젝트 밖을 가리킵니다.";
const char* const kMsgChangedAfterPick = "선택 후 이미지 파일이 바뀌었습니다. 다시 선택하세요.";
const char* const kMsgTooLarge = "이미지 크기가 32 MiB 제한을 넘었습니다.";
const char* const kMsgChangedDuringCopy = "복사 중 이미지가 바뀌었습니다. 다시 선택하세요.";
const char* const kMsgPathChanged = "이미지 입력 경로가 바뀌었습니다.";

[[noreturn]] void refuse(const char* source) { throw SessionError(QString::fromUtf8(source)); }

void link_check(const QString& path) {
    if (!is_ordinary_path(path)) refuse(kMsgLink);
}

bool resolved_inside(const QString& folder, const QString& project) {
    const QString resolved = QFileInfo(folder).canonicalFilePath();
    return !resolved.isEmpty() && is_within(project, resolved) && resolved != project;
}

}  // namespace

namespace detail {
void set_staging_probe(void (*p)(const char*)) { g_probe = p; }
}  // namespace detail

StagedImage stage_image(const QString& project, const QString& selected) {
    // 1. extension
    const QString abs = QDir::cleanPath(QFileInfo(selected).absoluteFilePath());
    const QString fileName = QFileInfo(abs).fileName();
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString ext = dot > 0 ? fileName.mid(dot).toLower() : QString();
    static const QStringList accepted{".png", ".jpg", ".jpeg", ".webp", ".svg"};
    if (!accepted.contains(ext)) refuse(kMsgExtension);
    // 2-3. links and status
    link_check(abs);
    const auto recorded = look(abs);
    if (!recorded || !recorded->regular || recorded->size < 1 || recorded->size > kStageImageLimit) refuse(kMsgSize);
    // 4-5. staging folder
    const QString root = QFileInfo(project).canonicalFilePath();
    if (root.isEmpty()) throw std::system_error(ENOENT, std::generic_category(), project.toStdString());
    QString folder = root;
    for (const char* level : {"in", "talvenor-imports"}) {
        folder += QLatin1Char('/') + QLatin1String(level);
        if (const auto id = look(folder)) {
            link_check(folder);
            if (!id->directory) refuse(kMsgFolder);
        } else {
            make_private_dir(folder);
        }
    }
    link_check(folder);
    if (!resolved_inside(folder, root)) refuse(kMsgOutside);
    // 6. names
    const QString uuid = new_uuid4();
    const QString targetName = uuid + ext;
    const QString target = folder + QLatin1Char('/') + targetName;
    const QString part = folder + QStringLiteral("/.") + uuid + QStringLiteral(".part");

    // 7. open the source and compare with what was recorded
    OpenedFile in;
    try {
        link_check(abs);
        in = open_regular_nofollow(abs);
    } catch (const SafeFileError& e) {
        if (e.fault() == SafeFileFault::Link) refuse(kMsgLink);
        refuse(kMsgChangedAfterPick);
    }
    if (!in.identity.same_file(*recorded) || in.identity.size != recorded->size) refuse(kMsgChangedAfterPick);

    // The temporary file is made and removed relative to the folder itself, so
    // it is cleaned up even if the folder's path is swapped meanwhile.
    const UniqueFd dirFd = open_dir_nofollow(folder);
    const QString partName = QStringLiteral(".") + uuid + QStringLiteral(".part");
    bool created = false;
    try {
        // 8. temporary file, exclusive and owner-only
        UniqueFd out = create_exclusive_at(dirFd.get(), partName);
        created = true;
        probe("opened");
        // 9. bounded copy
        std::int64_t copied = 0;
        try {
            copied = copy_limited(in.fd.get(), out.get(), kStageImageLimit);
        } catch (const SafeFileError& e) {
            if (e.fault() == SafeFileFault::TooLarge) refuse(kMsgTooLarge);
            throw;
        }
        // 10. the source must not have changed meanwhile
        const FileIdentity after = identity_of(in.fd.get());
        if (copied != recorded->size || after.size != recorded->size || after.mtime_ns != recorded->mtime_ns)
            refuse(kMsgChangedDuringCopy);
        // 11. stable storage
        fsync_fd(out.get());
        out.close();
        probe("copied");
        // 12. the staging folder must still be ours
        if (!is_ordinary_path(folder) || !resolved_inside(folder, root)) refuse(kMsgPathChanged);
        // 13. publish without ever overwriting
        publish_by_link(part, target);
    } catch (...) {
        if (created) unlink_at_quietly(dirFd.get(), partName);
        throw;
    }
    unlink_at_quietly(dirFd.get(), partName);
    return {QStringLiteral("in/talvenor-imports/") + targetName, fileName.left(160), target};
}

}  // namespace talvenor
