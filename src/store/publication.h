// Checks shared by the publishers of pixel, music and audio exports: "~"
// expansion without resolving links, bundle/session-data components, and the
// identity of an existing destination.
#pragma once

#include <QString>

namespace talvenor {

// Expands a leading "~" and makes the path absolute without resolving links.
QString expand_absolute(const QString& path);
// True when any component of path ends in ".talvenor" (any letter case).
bool has_bundle_component(const QString& path);
// The path with every existing link resolved (the last components may be missing).
QString resolve_existing(const QString& path);

}  // namespace talvenor
