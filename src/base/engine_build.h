// Which production engine build of engines.json fits this computer. The app
// shows it in the install plan and the runtime downloads it, so both decide
// with this one function.
#pragma once

#include <QString>
#include <optional>

#include "base/json.h"

namespace talvenor {

// "x64" or "arm64" for the machine names the engine list knows; nullopt otherwise.
std::optional<QString> normalize_architecture(const QString& machine);
// This computer's architecture as the engine list names it.
std::optional<QString> machine_architecture();
// The operating system identifier used by engines.json.
QString platform_identifier();

// The entry of engines.json's engine builds for os and arch, with the engine's
// "version" added; nullopt when the list names none (or arch is unknown).
// Throws std::invalid_argument when the list does not describe engine builds.
std::optional<Json> pick_engine_build(const Json& engines, const QString& os,
                                      const std::optional<QString>& arch);

}  // namespace talvenor
