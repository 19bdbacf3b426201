/*
 * Turns paths as written into absolute ones and creates private folders. lexical_absolute is the
 * base for the resolving and expanding functions, and takes relative input from the current
 * folder.
 */
#include "base/paths.h"

#include <QDir>
#include <QFileInfo>

namespace talvenor {

QString lexical_absolute(const QString& path) {
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path
                                                      : QDir::current().absoluteFilePath(path));
}

QString resolved_path(const QString& path) {
    const QString abs = lexical_absolute(path);
    const QString canonical = QFileInfo(abs).canonicalFilePath();
    if (!canonical.isEmpty()) return canonical;
    // Resolve the longest existing ancestor and keep the missing rest as written.
    QString head = abs;
    QString tail;
    while (!head.isEmpty() && head != QLatin1String("/")) {
        // With /data linking to /mnt/d and no x inside it, /data/x/y grows tail to "/y", then
        // "/x/y", and gives /mnt/d/x/y.
        const QFileInfo info(head);
        const QString c = info.canonicalFilePath();
        if (!c.isEmpty()) return QDir::cleanPath(c + tail);
        tail = QLatin1Char('/') + info.fileName() + tail;
        head = info.path();
    }
    return abs;
}

QString expand_home(const QString& path) {
    if (path == QLatin1String("~")) return QDir::homePath();
    // "~name" does not match and stays as written; mid(1) keeps the slash.
    if (path.startsWith(QLatin1String("~/"))) return QDir::homePath() + path.mid(1);
    return path;
}

QString expand_absolute(const QString& path) {
    return lexical_absolute(expand_home(path));
}

bool make_owner_only_folders(const QString& folder) {
    if (QFileInfo(folder).isDir()) return true;
    const QString parent = QFileInfo(folder).path();
    // A folder that is its own parent, such as the root, ends the recursion.
    if (parent != folder && !make_owner_only_folders(parent)) return false;
    // The second test accepts a folder that something else created since the first check.
    return QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner) ||
           QFileInfo(folder).isDir();
}

}  // namespace talvenor
