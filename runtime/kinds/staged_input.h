// Files a client staged inside the project for the writer to take in (MIDI,
// WAV, images): named by a project-relative path, read without following
// links, never from the writer's own store.
#pragma once

#include <QByteArray>
#include <string>

#include "project_store.h"

namespace talvenor::core {

// The bytes of the staged file at relative (at most limit bytes); ToolError
// "path_not_allowed" for a path outside the project or inside .talvenor,
// "input_not_found" when nothing readable is there.
QByteArray read_staged(const ProjectStore& store, const std::string& relative, qint64 limit);

// The last component of a "/"-separated path.
std::string file_name_of(const std::string& relative);

}  // namespace talvenor::core
