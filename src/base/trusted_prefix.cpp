/*
 * Rewrites paths so that links in a prefix folder's own location are resolved while the part below
 * it stays as written, leaving a link there for is_ordinary_path to find. A path is cleaned,
 * matched against the prefix in its given and then its resolved form, and rebuilt on the resolved
 * one. A path outside both is only made absolute and clean.
 */
#include "base/trusted_prefix.h"

#include <QDir>
#include <QFileInfo>

#include "base/safe_file.h"

namespace talvenor {

namespace {

QString clean_absolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// The rest of path below prefix ("" for the prefix itself), or a null string
// when path does not lie under prefix.
QString rest_below(const QString& prefix, const QString& path) {
    if (path == prefix) return QStringLiteral("");
    // The added slash keeps /a/bc from counting as below /a/b.
    const QString withSlash =
        prefix.endsWith(QLatin1Char('/')) ? prefix : prefix + QLatin1Char('/');
    if (!path.startsWith(withSlash)) return QString();
    return path.mid(withSlash.size());
}

}  // namespace

QString resolve_trusted_prefix(const QString& folder) {
    QString existing = clean_absolute(folder);
    QStringList missing;
    for (;;) {
        const QString resolved = QFileInfo(existing).canonicalFilePath();
        if (!resolved.isEmpty()) {
            QString out = resolved;
            // Names were collected from the end, so they go back in reverse: if only /x exists and
            // resolves to /r, /x/y/z collects z, y and gives /r/y/z.
            for (auto it = missing.crbegin(); it != missing.crend(); ++it)
                out += (out.endsWith(QLatin1Char('/')) ? QString() : QStringLiteral("/")) + *it;
            return out;
        }
        const qsizetype slash = existing.lastIndexOf(QLatin1Char('/'));
        if (slash <= 0) return clean_absolute(folder);
        missing << existing.mid(slash + 1);
        existing = existing.left(slash);
    }
}

QString under_trusted_prefix(const QString& prefix, const QString& path) {
    const QString abs = clean_absolute(path);
    const QString given = clean_absolute(prefix);
    const QString resolved = resolve_trusted_prefix(prefix);
    for (const QString& form : {given, resolved}) {
        const QString rest = rest_below(form, abs);
        if (rest.isNull()) continue;
        return rest.isEmpty() ? resolved : resolved + QLatin1Char('/') + rest;
    }
    return abs;
}

bool is_ordinary_user_path(const QString& path) {
    return is_ordinary_path(under_trusted_prefix(QDir::homePath(), path));
}

}  // namespace talvenor
