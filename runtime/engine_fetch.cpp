/*
 * Installs an engine build by copying a local file into a folder named after its version in the
 * user's data location. The entry for this platform is picked from engines.json and its fields
 * checked, then the bytes are copied to a temporary name while being hashed, and renamed only if
 * size and digest agree. An exception anywhere on that path ends in one handler, which removes the
 * temporary file and reports the message.
 */
#include "engine_fetch.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <cstdio>
#include <system_error>

#include "base/engine_build.h"
#include "base/group_publish.h"
#include "base/json.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/uuid.h"

namespace talvenor::core {

namespace {

constexpr qint64 kMaxEngineBytes = 2LL * 1024 * 1024 * 1024;

// Caught as std::exception in run_engine_command, which prints the text after "engine fetch: ", so
// messages are written for the user.
struct FetchError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

Json pick_build(const Json& engines) {
    std::optional<Json> build;
    try {
        // Only Linux builds can run here; the platform name comes from the shared choice.
        build = pick_engine_build(engines, platform_identifier(), machine_architecture());
    } catch (const std::invalid_argument& e) {
        throw FetchError(e.what());
    }
    if (!build)
        throw FetchError("No engine build is listed for this operating system and architecture.");
    return *build;
}

}  // namespace

// The ".." is resolved as text: an executable in /opt/t/bin gives /opt/t.
QString runtime_folder() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");
}

// Returns 0 when installed, 1 on a failure and 2 on wrong usage. Flags are found at any position,
// but "fetch" must come first.
int run_engine_command(const QStringList& args) {
    const bool json = args.contains("--json");
    const bool yes = args.contains("--yes");
    // With --json the failure also goes to stdout as one JSON line, so a calling program can parse
    // either outcome.
    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "engine fetch: %s\n", message.c_str());
        if (json) {
            const std::string out =
                dump_compact(Json{{"ok", false}, {"error", Json{{"message", message}}}}) + "\n";
            std::fwrite(out.data(), 1, out.size(), stdout);
        }
        return 1;
    };
    if (args.value(0) != "fetch") {
        std::fputs("usage: talvenor-core engine fetch --yes [--json]\n", stderr);
        return 2;
    }
    if (!yes) return fail("Installing the engine needs confirmation: pass --yes.");
    // Declared outside the try so the handler can see it; it stays empty until a temporary name
    // exists, and then nothing is removed.
    QString tmp;
    try {
        const Json engines =
            parse_json(read_regular_limited(runtime_folder() + "/engines.json", 1024 * 1024));
        const Json build = pick_build(engines);
        const Json* url = member(build, "url");
        const Json* bytes = member(build, "zip_bytes");
        const Json* sha = member(build, "zip_sha256");
        // The order matters: each pointer is tested before it is used, and each value's type
        // before its range.
        if (!url || !url->is_string() || !bytes || !strict_int64(*bytes) ||
            *strict_int64(*bytes) < 1 || *strict_int64(*bytes) > kMaxEngineBytes || !sha ||
            !sha->is_string() || !is_sha256_hex(sha->get_ref<const std::string&>()))
            throw FetchError("The engine build entry is incomplete (url, zip_bytes, zip_sha256).");
        const QString version = QString::fromStdString(build["version"].get<std::string>());
        // The version becomes exactly one folder level, so a slash as in "1.2/3" is refused as
        // well.
        if (!is_safe_relative_path(version) || version.contains('/'))
            throw FetchError("The engine version is not a plain name.");
        const QUrl source(QString::fromStdString(url->get<std::string>()));
        if (!source.isLocalFile())
            throw FetchError(
                "This runtime has no network access; it can only install a build from a local "
                "file: URL, not " +
                url->get<std::string>() + ".");
        const QString sourcePath = source.toLocalFile();
        const QString target =
            QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
            "/talvenor-core/engines/gravelin/" + version;
        make_private_dirs(target);
        const QString finalPath = target + "/" + QFileInfo(sourcePath).fileName();
        // A temporary file in the target folder keeps the rename within one file system, and the
        // fresh UUID keeps two runs apart.
        tmp = target + "/.download-" + new_uuid4();
        OpenedFile in = open_regular_nofollow(sourcePath, *strict_int64(*bytes));
        UniqueFd out = create_exclusive(tmp);
        Sha256 hasher;
        const qint64 copied = copy_limited(in.fd.get(), out.get(), *strict_int64(*bytes), &hasher);
        // The data must reach the disk before the rename, or a crash could leave the final name on
        // an incomplete file.
        fsync_fd(out.get());
        out.close();
        const std::string digest = hasher.hex();
        if (copied != *strict_int64(*bytes) || digest != sha->get<std::string>())
            throw FetchError("The downloaded build does not match its recorded size and SHA-256.");
        try {
            rename_file(tmp, finalPath);
        } catch (const std::system_error&) {
            throw FetchError("Cannot place the engine in " + target.toStdString() + ".");
        }
        // Syncing the folder makes the rename itself survive a crash.
        fsync_dir(target);
        const std::string result = dump_compact(Json{{"ok", true},
                                                     {"name", "Gravelin"},
                                                     {"version", version.toStdString()},
                                                     {"path", finalPath.toStdString()},
                                                     {"bytes", copied},
                                                     {"sha256", digest}}) +
                                   "\n";
        std::fwrite(result.data(), 1, result.size(), stdout);
        return 0;
    } catch (const std::exception& e) {
        if (!tmp.isEmpty()) remove_quietly(tmp);
        return fail(e.what());
    }
}

}  // namespace talvenor::core
