/*
 * Splits a path at slashes and stops at the first component whose ending matches.
 */
#include "store/publication.h"

namespace talvenor {

bool has_bundle_component(const QString& path) {
    for (const QString& part : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        if (part.endsWith(QLatin1String(".talvenor"), Qt::CaseInsensitive)) return true;
    return false;
}

}  // namespace talvenor
