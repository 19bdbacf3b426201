// The project's library of image inputs and the AI context chosen from it:
// staged images are checked by decoding them, kept by content under
// .talvenor/inputs/ with a small PNG preview, and a context pack holds up to
// eight regions with a derived PNG each, for the connected agent it names.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <string>

#include "base/json.h"
#include "project_store.h"

namespace talvenor::core {

inline constexpr std::size_t kMaxInputAssets = 256;
inline constexpr std::size_t kMaxInputClients = 256;

// An SVG input can take minutes to draw within every size limit (a long
// dashed path under a filter), and drawing cannot be interrupted, while the
// project waits for it. When a program is set, SVG inputs are drawn by that
// program's `draw-svg` command in a child process that is stopped after
// timeoutMs; otherwise (tools that link the writer in-process) they are drawn
// here.
void set_svg_drawing(const QString& program, int timeoutMs);
// The child's side: reads SVG bytes on standard input, writes
// "<width> <height>\n" and the ARGB32 pixels on standard output.
int run_svg_drawing_child();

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
