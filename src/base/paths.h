// Path handling shared by every reader and publisher: lexical absolute paths
// (no link is followed), full resolution of a root, "~" expansion, and
// owner-only folder creation.
#pragma once

#include <QString>

namespace talvenor {

// Absolute and normalised without touching the file system.
QString lexical_absolute(const QString& path);
// Fully resolved form of an absolute path; the lexical form when it does not exist.
QString resolved_path(const QString& path);
// "~" or "~/…" replaced by the home folder.
QString expand_home(const QString& path);
// "~" expanded, then absolute and normalised without resolving links.
QString expand_absolute(const QString& path);
// Creates a folder and its missing parents owner-only (0700); existing folders,
// and links to them, are used as they are. False when it cannot.
bool make_owner_only_folders(const QString& folder);

}  // namespace talvenor
