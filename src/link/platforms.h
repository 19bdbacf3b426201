// Where the Node executable and the core runtime folder are (packaged build,
// environment overrides, development build tree), which production engine
// build fits this computer, and running the runtime's engine installer with a
// deadline and cancellation.
#pragma once

#include <QString>
#include <optional>

#include "base/engine_build.h"
#include "base/json.h"
#include "link/rpc.h"

namespace talvenor {

// The folder that holds the running program (readlink of /proc/self/exe when
// no Qt application object exists yet).
QString application_dir();
// The packaged application's resource folder, <prefix>/share/talvenor next to
// <prefix>/bin; present only when it holds the "packaged" marker file that
// cmake --install writes.
std::optional<QString> packaged_resource_dir();
// The Node executable a package carries inside its resource folder
// (runtime/node, runtime/node.exe on Windows).
QString bundled_node_path(const QString& resourceDir);

QString runtime_path();
QString node_executable();
Json engine_install_plan();
Json install_engine(CancelEvent cancel_event = {});

}  // namespace talvenor
