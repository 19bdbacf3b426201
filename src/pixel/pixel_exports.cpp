/*
 * Publishes a pixel export as one file, or as a spritesheet image with its JSON sidecar, and rolls
 * back the destinations already changed if a later step fails. The format, sizes and destinations
 * are checked before any folder is made. New contents and copies of the files they replace then go
 * into a staging directory beside the destination, and renames move the new files into place. A
 * file's position in the planned list names its staged file and its backup, and also sets the
 * publishing order.
 */
#include "pixel/pixel_exports.h"

#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <vector>

#include <QDir>
#include <QFileInfo>

#include "base/safe_file.h"
#include "store/export_writer.h"
#include "store/publication.h"
#include "store/session_error.h"

namespace talvenor {

namespace detail {
namespace {
// Called with the file's position just before each rename. It runs inside the try block, so a
// probe that throws takes the same undo path as a failed rename.
void (*g_publishProbe)(int) = nullptr;
}
void set_pixel_publish_probe(void (*p)(int)) { g_publishProbe = p; }
}  // namespace detail

namespace {

std::string native(const QString& p) { return QFile::encodeName(p).toStdString(); }

// The bytes pointer borrows the caller's content or metadata, so an entry must not outlive the
// publish call. The existed flag is set during staging and tells the undo step whether to restore
// or to delete.
struct Planned {
    QString dest;
    const QByteArray* bytes;
    bool existed = false;
};

// The bundle test runs on the path as given and again on its resolve_existing form, so neither
// spelling may name a bundle component.
void check_destination(const QString& path) {
    const auto id = look(path);
    if (has_bundle_component(path) || has_bundle_component(resolve_existing(path)) || (id && id->symlink) ||
        (id && !id->regular))
        throw std::invalid_argument("Choose ordinary output files outside editable bundles/session data");
    // The old file is copied into staging under this same limit, so a larger one could not be
    // backed up for the undo.
    if (id && id->size > kPixelExportReplaceLimit)
        throw std::invalid_argument("Existing pixel export exceeds its replacement limit");
}

}  // namespace

QStringList publish_pixel_export(const QString& destination, const QString& format_name, const QByteArray& content,
                                 const std::optional<QByteArray>& metadata) {
    const QString dest = expand_absolute(destination);
    const QString lower = dest.toLower();
    // Suffixes are compared in lower case, so walk.PNG is accepted, while dest keeps its own
    // spelling for the file that is written.
    const bool okFormat = (format_name == QLatin1String("png") && lower.endsWith(QLatin1String(".png"))) ||
                          (format_name == QLatin1String("pixel") && lower.endsWith(QLatin1String(".json"))) ||
                          (format_name == QLatin1String("spritesheet") && lower.endsWith(QLatin1String(".png")));
    if (!okFormat) throw std::invalid_argument("Pixel exports need .json source or .png image destinations");
    if (content.isEmpty() || content.size() > kPixelExportMaxBytes)
        throw std::invalid_argument("Pixel export exceeds its file limit");

    std::vector<Planned> files;
    if (format_name == QLatin1String("spritesheet")) {
        if (!metadata || metadata->isEmpty() || metadata->size() > kPixelExportMaxBytes)
            throw std::invalid_argument("Spritesheet needs its verified indexed JSON sidecar");
        // Dropping four characters removes the image suffix: walk.png gives walk.json.
        const QString sidecar = dest.left(dest.size() - 4) + QStringLiteral(".json");
        if (look(sidecar))
            throw SessionError(QStringLiteral("스프라이트시트와 같은 이름의 JSON이 이미 있습니다. 새 이름을 선택하세요."));
        files.push_back({sidecar, &*metadata});
    }
    // The image goes after its sidecar, so a spritesheet never appears at its destination before
    // the JSON that describes it.
    files.push_back({dest, &content});
    for (const Planned& f : files) check_destination(f.dest);

    const QString folder = QFileInfo(dest).absolutePath();
    make_export_folders(folder);
    // Staging inside the destination folder keeps both on one file system, which rename requires.
    std::string templ = native(folder + QStringLiteral("/.talvenor-pixel-export-XXXXXX"));
    // mkdtemp overwrites the X characters in place, so it needs a writable buffer ending in a null
    // byte.
    std::vector<char> name(templ.begin(), templ.end());
    name.push_back('\0');
    if (!::mkdtemp(name.data())) throw std::system_error(errno, std::generic_category(), "cannot create " + templ);
    const QString staging = QString::fromStdString(name.data());

    std::vector<int> published;
    try {
        // Stage every file (and a copy of what it replaces) before touching a destination.
        for (std::size_t i = 0; i < files.size(); ++i) {
            {
                UniqueFd fd = create_exclusive(staging + QLatin1Char('/') + QString::number(i));
                write_all(fd.get(), *files[i].bytes);
                fsync_fd(fd.get());
            }
            if (const auto id = look(files[i].dest); id && id->regular) {
                files[i].existed = true;
                OpenedFile old = open_regular_nofollow(files[i].dest, kPixelExportReplaceLimit);
                UniqueFd copy = create_exclusive(staging + QStringLiteral("/previous-") + QString::number(i));
                copy_limited(old.fd.get(), copy.get(), kPixelExportReplaceLimit);
                fsync_fd(copy.get());
            }
        }
        for (std::size_t i = 0; i < files.size(); ++i) {
            if (detail::g_publishProbe) detail::g_publishProbe(static_cast<int>(i));
            const std::string from = native(staging + QLatin1Char('/') + QString::number(i));
            if (::rename(from.c_str(), native(files[i].dest).c_str()) != 0)
                throw std::system_error(errno, std::generic_category(), "cannot publish " + files[i].dest.toStdString());
            // Recorded only after the rename succeeds, so the undo leaves untouched destinations
            // alone.
            published.push_back(static_cast<int>(i));
        }
    } catch (...) {
        // Undo in reverse order: restore what was there, or remove what was new.
        for (auto it = published.rbegin(); it != published.rend(); ++it) {
            const Planned& f = files[static_cast<std::size_t>(*it)];
            const QString previous = staging + QStringLiteral("/previous-") + QString::number(*it);
            if (f.existed) ::rename(native(previous).c_str(), native(f.dest).c_str());
            else ::unlink(native(f.dest).c_str());
        }
        remove_tree_quietly(staging);
        throw;
    }
    remove_tree_quietly(staging);
    QStringList out;
    for (const Planned& f : files) out << f.dest;
    return out;
}

}  // namespace talvenor
