// Folders whose own location the user or the system decided: the configuration
// and application-data folders, a chosen project root, the home folder. A
// link above or inside such a prefix (a home folder that is itself a link) is
// part of the system's layout, so it is resolved once and the no-link rule
// applies only below it, where a swapped link could redirect our reads and
// writes.
#pragma once

#include <QString>

namespace talvenor {

// The absolute, clean form of folder with its longest existing ancestor
// resolved through every link; components that do not exist yet are kept.
QString resolve_trusted_prefix(const QString& folder);

// path with a leading trusted prefix (as written or already resolved) replaced
// by the prefix's resolved form; any other path comes back absolute and clean.
QString under_trusted_prefix(const QString& prefix, const QString& path);

// is_ordinary_path for a path the user chose: links are refused only below the
// home folder when the path lies under it, everywhere otherwise.
bool is_ordinary_user_path(const QString& path);

}  // namespace talvenor
