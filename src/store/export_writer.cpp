/*
 * Settles where an export may go and puts the content there through a temporary file. write_export
 * gets the resolved path from export_destination and passes it to replace_with_temporary, which
 * prepares, syncs and publishes the file. Faults of the safe-file layer are turned into
 * std::system_error by throw_as_system_error, while a refused destination is a SessionError.
 */
#include "store/export_writer.h"

#include <QDir>
#include <QFileInfo>
#include <cerrno>
#include <system_error>

#include "base/safe_file.h"
#include "base/trusted_prefix.h"
#include "store/publication.h"
#include "store/session_error.h"

namespace talvenor {

QString export_destination(const QString& path, const QString& format) {
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const bool knownFormat = format == QLatin1String("png") || format == QLatin1String("svg");
    // Format and ending must both fit: "A.PNG" passes for "png", but "a.gif" is refused even for
    // "gif".
    if (!knownFormat || !abs.endsWith(QLatin1Char('.') + format, Qt::CaseInsensitive))
        throw SessionError(tr(QStringLiteral("파일 이름은 .{format_name} 확장자로 끝나야 합니다."),
                              {{QStringLiteral("format_name"), format}}));
    // Resolve links on the existing part of the path; the file itself may be new.
    const QFileInfo info(abs);
    const QString dir = QFileInfo(info.absolutePath()).canonicalFilePath();
    QString resolved = info.exists() ? info.canonicalFilePath() : QString();
    // A new file has no canonical path, so it is built from the folder's: if /home/a leads to
    // /data, /home/a/x.png becomes /data/x.png. A missing folder leaves the absolute path as it
    // is.
    if (resolved.isEmpty())
        resolved = (dir.isEmpty() ? info.absolutePath() : dir) + QLatin1Char('/') + info.fileName();
    const auto id = look(abs);
    // Both spellings are tested, because a link can lead into a bundle from a path that does not
    // show it.
    if ((id && id->symlink) || has_bundle_component(abs) || has_bundle_component(resolved))
        throw SessionError(
            QStringLiteral("편집 번들과 세션 데이터 안에는 출력 파일을 덮어쓸 수 없습니다. 다른 "
                           "폴더를 선택하세요."));
    return resolved;
}

void replace_with_temporary(const QString& dest, const QByteArray& content, const QString& prefix,
                            const std::function<void()>& before_rename) {
    try {
        PreparedReplace file(dest, content, prefix);
        // The content must reach the disk before the rename, or a crash could leave the final name
        // on an incomplete file.
        fsync_fd(file.fd());
        if (before_rename) before_rename();
        file.publish();
    } catch (const SafeFileError& e) {
        throw_as_system_error(e, dest);
    }
    // Syncing the folder makes the rename itself durable.
    fsync_dir(QFileInfo(dest).absolutePath());
}

void throw_as_system_error(const SafeFileError& e, const QString& path) {
    int code = e.os_error();
    if (code == 0) {
        switch (e.fault()) {
            case SafeFileFault::NotFound:
                code = ENOENT;
                break;
            case SafeFileFault::Link:
                code = ELOOP;
                break;
            case SafeFileFault::Exists:
                code = EEXIST;
                break;
            case SafeFileFault::NotDirectory:
                code = ENOTDIR;
                break;
            default:
                code = EIO;
                break;
        }
    }
    // The user reads "<path>: <the system's own words>", never a blanket I/O error.
    throw std::system_error(code, std::generic_category(), path.toStdString());
}

void make_export_folders(const QString& folder) {
    try {
        make_private_dirs(resolve_trusted_prefix(folder));
    } catch (const SafeFileError& e) {
        throw_as_system_error(e, folder);
    }
}

QString write_export(const QString& path, const QString& format, const QByteArray& content) {
    const QString dest = export_destination(path, format);
    replace_with_temporary(dest, content, QStringLiteral(".talvenor-export-"));
    return dest;
}

}  // namespace talvenor
