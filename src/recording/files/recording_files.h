// Loading a recording from a project: the manifest and its snapshots are read
// below the project root with every link and special file refused.
#pragma once

#include <QString>

#include "recording/recording.h"

namespace talvenor {

RecordingPtr load_recording(const QString& project_root, const QString& manifest_path);

// Reads an artifact below root: no link or special file on the way, one hard
// link, identity re-checked after opening, at most maximum bytes.
QByteArray _safe_file(const QString& root, const QString& path, std::int64_t maximum);

}  // namespace talvenor
