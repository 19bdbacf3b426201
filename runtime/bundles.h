// Saved bundles: a "<name>.talvenor" folder under .talvenor/bundles/ holding
// the artifacts of one revision (the editable source, its renderings, the
// audio assets it plays) and a manifest of their paths, sizes and SHA-256.
// Loading treats a bundle as untrusted input.
#pragma once

#include <QByteArray>
#include <QString>
#include <map>
#include <string>
#include <vector>

#include "base/json.h"
#include "project_store.h"
#include "vector_scene.h"

namespace talvenor::core {

// One file of a bundle: a project file, checked against its record before it
// is copied, and its path inside the bundle.
struct BundleEntry {
    FileRef file;
    std::string name;
};

// Writes the bundle for the head's current document of `mode`, whose editable
// source is the entry named `source`; replaces an earlier bundle of the same
// name only once the new one is complete. Returns the manifest's reference.
FileRef save_bundle(const ProjectStore& store, const Json& head, const std::string& name,
                    const std::string& source, const std::vector<BundleEntry>& entries);

struct LoadedBundle {
    std::string mode = "vector";
    std::string title;
    VectorScene scene;  // vector bundles
    QByteArray source;  // the editable source of the other kinds
    // Every listed file by its path in the bundle, each checked by size and
    // SHA-256.
    std::map<std::string, QByteArray> files;
};

// Reads a bundle folder (absolute, or relative to the project): no symbolic
// links, every listed file checked by size and SHA-256, a vector scene
// validated (the other kinds' sources are validated by their kind).
LoadedBundle load_bundle(const ProjectStore& store, const QString& path);

}  // namespace talvenor::core
