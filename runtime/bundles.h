// Saved bundles: a "<name>.talvenor" folder under .talvenor/bundles/ holding
// the scene, preview and SVG of one revision and a manifest of their paths,
// sizes and SHA-256. Loading treats a bundle as untrusted input.
#pragma once

#include <QString>
#include <string>

#include "base/json.h"
#include "project_store.h"
#include "vector_scene.h"

namespace talvenor::core {

// Writes the bundle for the state's current document; replaces an earlier
// bundle of the same name only once the new one is complete. Returns the
// manifest's reference.
FileRef save_bundle(const ProjectStore& store, const Json& state, const std::string& name);

struct LoadedBundle {
    std::string title;
    VectorScene scene;
};

// Reads a bundle folder (absolute, or relative to the project): no symbolic
// links, every listed file checked by size and SHA-256, the scene validated.
LoadedBundle load_bundle(const ProjectStore& store, const QString& path);

}  // namespace talvenor::core
