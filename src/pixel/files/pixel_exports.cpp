/*
 * Writes a pixel export to disk, as a single file or as a sprite sheet with its JSON sidecar. The
 * request is checked first, then the bytes are staged and synced in a temporary directory, and
 * publish_group moves them into place through the rename callback. The format, size and
 * destination checks come before any folder or file is created. The staging directory is removed
 * after success and after failure.
 */
#include "pixel/files/pixel_exports.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "base/group_publish.h"
#include "base/safe_file.h"
#include "store/export_writer.h"
#include "store/publication.h"
#include "store/session_error.h"

namespace talvenor {

namespace detail {
namespace {
void (*g_publishProbe)(int) = nullptr;
}
void set_pixel_publish_probe(void (*p)(int)) {
    g_publishProbe = p;
}
}  // namespace detail

namespace {

// Borrows bytes from the arguments of publish_pixel_export, so a Planned must not outlive that
// call.
struct Planned {
    QString dest;
    const QByteArray* bytes;
};

// A path where nothing exists yet passes; an existing one must be a regular file and not a
// symlink. The bundle test runs on the path as given and as resolved, since either form may reveal
// a bundle component.
void check_destination(const QString& path) {
    const auto id = look(path);
    if (has_bundle_component(path) || has_bundle_component(resolved_path(path)) ||
        (id && id->symlink) || (id && !id->regular))
        throw std::invalid_argument(
            "Choose ordinary output files outside editable bundles/session data");
    if (id && id->size > kPixelExportReplaceLimit)
        throw std::invalid_argument("Existing pixel export exceeds its replacement limit");
}

}  // namespace

QStringList publish_pixel_export(const QString& destination, const QString& format_name,
                                 const QByteArray& content,
                                 const std::optional<QByteArray>& metadata) {
    const QString dest = expand_absolute(destination);
    // Lowercased for the suffix test only: "Hero.PNG" passes as png and keeps its spelling on
    // disk.
    const QString lower = dest.toLower();
    const bool okFormat =
        ((format_name == QLatin1String("png") || format_name == QLatin1String("indexed_png")) &&
         lower.endsWith(QLatin1String(".png"))) ||
        (format_name == QLatin1String("pixel") && lower.endsWith(QLatin1String(".json"))) ||
        (format_name == QLatin1String("spritesheet") && lower.endsWith(QLatin1String(".png")));
    if (!okFormat)
        throw std::invalid_argument("Pixel exports need .json source or .png image destinations");
    if (content.isEmpty() || content.size() > kPixelExportMaxBytes)
        throw std::invalid_argument("Pixel export exceeds its file limit");

    std::vector<Planned> files;
    if (format_name == QLatin1String("spritesheet")) {
        if (!metadata || metadata->isEmpty() || metadata->size() > kPixelExportMaxBytes)
            throw std::invalid_argument("Spritesheet needs its verified indexed JSON sidecar");
        // The format check proved a four-character ".png" ending, so "Hero.PNG" gives "Hero.json".
        const QString sidecar = dest.left(dest.size() - 4) + QStringLiteral(".json");
        // An existing sheet image may be replaced, but an existing sidecar is refused.
        if (look(sidecar))
            throw SessionError(QStringLiteral(
                "스프라이트시트와 같은 이름의 JSON이 이미 있습니다. 새 이름을 선택하세요."));
        files.push_back({sidecar, &*metadata});
    }
    files.push_back({dest, &content});
    for (const Planned& f : files) check_destination(f.dest);

    const QString folder = QFileInfo(dest).absolutePath();
    make_export_folders(folder);
    // Staging sits inside the target folder because a rename cannot cross file systems.
    const QString staging = make_temporary_dir(folder, QStringLiteral(".talvenor-pixel-export-"));

    try {
        // Stage every file before touching a destination.
        std::vector<GroupMember> members;
        for (std::size_t i = 0; i < files.size(); ++i) {
            const QString staged = staging + QLatin1Char('/') + QString::number(i);
            UniqueFd fd = create_exclusive(staged);
            write_all(fd.get(), *files[i].bytes);
            // Synced before the rename, so that a crash does not leave the final name on unwritten
            // data.
            fsync_fd(fd.get());
            members.push_back({staged, files[i].dest, true});
        }
        int index = 0;
        publish_group(staging, members, kPixelExportReplaceLimit,
                      [&index](const QString& from, const QString& to) {
                          if (detail::g_publishProbe) detail::g_publishProbe(index);
                          ++index;
                          rename_file(from, to);
                      });
    } catch (...) {
        remove_tree_quietly(staging);
        throw;
    }
    remove_tree_quietly(staging);
    QStringList out;
    for (const Planned& f : files) out << f.dest;
    return out;
}

}  // namespace talvenor
