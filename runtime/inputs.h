// The project's library of image inputs and the AI context chosen from it:
// staged images are checked by decoding them, kept by content under
// .talvenor/inputs/ with a small PNG preview, and a context pack holds up to
// eight regions with a derived PNG each, for the connected agent it names.
#pragma once

#include <string>

#include "base/json.h"
#include "project_store.h"

namespace talvenor::core {

inline constexpr std::size_t kMaxInputAssets = 256;
inline constexpr std::size_t kMaxInputClients = 256;

// The session file's image_inputs member; stale when the context was chosen
// on another session or document.
Json image_inputs_of(const Json& head);

// Adds a connected client to the participants an AI context may name.
// Returns false when it is already listed.
bool register_input_client(Json& head, const std::string& actor, const std::string& clientId);
// Records (or, connected false, forgets) the live connection of process pid
// for the listed client, with facts such as {"vision", "role", "since"}; the
// connections of processes that have ended are dropped on the way. The
// "Connect an AI client" window lists the clients with connections.
void mark_connection(Json& head, const std::string& actor, const std::string& clientId,
                     long long pid, bool connected, const Json& facts = Json::object());

// input import: the staged image at src becomes an asset (an image already
// in the library is returned as it is).
Json import_image(Json& head, const ProjectStore& store, StagedArtifacts& staged, const Json& args);
// input select: replaces the AI context; an empty item list clears it.
Json select_context(Json& head, const ProjectStore& store, StagedArtifacts& staged,
                    const Json& args);

}  // namespace talvenor::core
