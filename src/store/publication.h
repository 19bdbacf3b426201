// Checks shared by the publishers of pixel, music and audio exports: the
// bundle/session-data components a destination must not have. Path expansion
// and resolution live in base/paths.
#pragma once

#include <QString>

#include "base/paths.h"

namespace talvenor {

// True when any component of path ends in ".talvenor" (any letter case).
bool has_bundle_component(const QString& path);

}  // namespace talvenor
