#include "store/publication.h"

#include <QDir>
#include <QFileInfo>

namespace talvenor {

QString expand_absolute(const QString& path) {
    QString p = path;
    if (p == QLatin1String("~") || p.startsWith(QLatin1String("~/"))) p = QDir::homePath() + p.mid(1);
    return QDir::cleanPath(QFileInfo(p).absoluteFilePath());
}

bool has_bundle_component(const QString& path) {
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part.endsWith(QLatin1String(".talvenor"), Qt::CaseInsensitive)) return true;
    return false;
}

QString resolve_existing(const QString& path) {
    const QFileInfo info(path);
    if (info.exists()) return info.canonicalFilePath();
    QStringList tail;
    QString cur = path;
    while (!cur.isEmpty() && cur != QLatin1String("/") && !QFileInfo::exists(cur)) {
        tail.prepend(QFileInfo(cur).fileName());
        cur = QFileInfo(cur).absolutePath();
    }
    const QString base = QFileInfo(cur).canonicalFilePath();
    return tail.isEmpty() ? base : base + QLatin1Char('/') + tail.join(QLatin1Char('/'));
}

}  // namespace talvenor
