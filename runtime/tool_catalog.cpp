/*
 * Builds the JSON description of the tools doc, apply, history, inspect, input and export, with a
 * name, a text and a JSON Schema of the arguments for each. tools_manifest() wraps the array from
 * tool_list() with the server and protocol versions; tool_list() fills in edit_schema() and
 * ops_list() where tools share a part or take operations. The functions keep no state and build a
 * new value on each call. Arguments are described here, not checked, so a limit written into a
 * schema by hand has to agree with the code that carries out the call.
 */
#include "tool_catalog.h"

#include "operation_sets.h"

namespace talvenor::core {

namespace {

// Used by doc, apply, history, input and export, so a change here shows in all five; inspect only
// reads and takes no edit. The required members count once an edit is given. Whether a call has to
// give one is up to the tool: apply alone lists edit as required, and the other four leave it
// optional, since doc's status or input's read, for example, change nothing.
Json edit_schema() {
    // doc is required but may be null: {"sid": "s", "doc": null, "base_rev": 0, "request_id": "r"}
    // fits, and the same object without doc does not. control_epoch is the one member that may be
    // missing. The schema asks of request_id just that it is not empty; that it should be a fresh
    // UUID stands in the description, because a client that reuses an id with the same arguments
    // gets the first result back instead of a second change.
    return Json{{"type", "object"},
                {"description",
                 "Edit context: copy sid, doc and base_rev from the latest edit_context (doc "
                 "status returns it) and add a "
                 "fresh request_id (a UUID). Sending the same request_id again with the same "
                 "arguments returns the first "
                 "result without applying twice."},
                {"properties", Json{{"sid", Json{{"type", "string"}}},
                                    {"doc", Json{{"anyOf", Json::array({Json{{"type", "string"}},
                                                                        Json{{"type", "null"}}})}}},
                                    {"base_rev", Json{{"type", "integer"}, {"minimum", 0}}},
                                    {"request_id", Json{{"type", "string"}, {"minLength", 1}}},
                                    {"control_epoch", Json{{"type", "integer"}, {"minimum", 0}}}}},
                {"required", Json::array({"sid", "doc", "base_rev", "request_id"})}};
}

// One kind's operation list: each entry is one of the rows the writer checks
// operations against (operation_sets), so schema and check cannot drift.
Json ops_list(const char* key) {
    // The pointer is used without a test, so key has to be one that operation_set() knows;
    // tool_list() passes "ops", "pixel_ops", "music_ops" and "audio_ops". The same string names
    // the property in apply's schema. A new kind of document therefore needs its set first, then a
    // line in apply's properties, and its mode in the doc tool's enum, which is written out by
    // hand.
    const ops::OperationSet* set = operation_set(key);
    // The mode in the text and the item schemas come from the set, so a new operation shows here
    // without an edit; apply's own description, which lists operations by name, is plain text and
    // has to be changed by hand. An empty array does not fit. A change of 300 operations has to be
    // split, say into 256 and 44, and the second call needs the base_rev the first one produced,
    // or it is refused as stale.
    return Json{{"type", "array"},
                {"description", "the operations of a " + set->mode +
                                    " document, applied in order in one revision"},
                {"items", ops::items_schema(*set)},
                {"minItems", 1},
                {"maxItems", 256}};
}

}  // namespace

// invocationNames has to be an array of strings, as get<std::string>() throws on another type. The
// names go into doc's description and nowhere else, so they change no schema. The tools come back
// as an array in the order written here, and a tool is found by its name member rather than by a
// key.
Json tool_list(const Json& invocationNames) {
    std::string names;
    // The separator goes in front of every name but the first: ["a", "b"] gives "a, b", and an
    // empty array gives an empty string, leaving the description's last sentence without a name.
    // The brackets around the choice are needed, since + binds tighter than ?: and the first name
    // would otherwise be dropped, with "" added in its place.
    for (const Json& n : invocationNames)
        names += (names.empty() ? "" : ", ") + n.get<std::string>();
    // One schema covers all actions and modes of a tool, so some rules stand only in the texts.
    // For doc, {"action": "new", "mode": "pixel", "width": 500} fits the schema, whose maximum of
    // 8192 is vector's, although the text allows pixel documents 128. The 16384 characters allowed
    // for a prompt are no maxLength, as text also carries the ai_resume instruction. For apply, an
    // edit without any operation list fits as well. A region is four integers of 0 or more, but
    // their order is not expressed. A new action needs both its enum entry and its text.
    return Json::array({
        Json{
            {"name", "doc"},
            {"description",
             "Talvenor project and document control. status: session, document, AI gate and the "
             "edit_context to use for "
             "changes. new: a document of a mode: vector (width, height up to 8192; a small "
             "starter scene), pixel (indexed pixel art, width and height up to 128), music "
             "(length_ticks, ppq) or audio (length_samples at 48 kHz); earlier documents stay "
             "listed in status and open (doc) returns to one, open (path) takes a staged .mid "
             "or .wav file in as a new music or audio document. bundle_save / "
             "bundle_load: save or load a .talvenor bundle. ai_pause / ai_resume: the person's AI "
             "write gate (desktop app "
             "only). recording_start / recording_stop (recording_id) / prompt_register "
             "(recording_id, text, request_id): record the current document's changes for a "
             "replay. People may call this product: " +
                 names + "."},
            {"inputSchema",
             Json{
                 {"type", "object"},
                 {"properties",
                  Json{{"action", Json{{"type", "string"},
                                       {"enum", Json::array({"status", "new", "open", "bundle_save",
                                                             "bundle_load", "ai_pause", "ai_resume",
                                                             "recording_start", "recording_stop",
                                                             "prompt_register"})}}},
                       {"doc", Json{{"type", "string"}, {"description", "document id for open"}}},
                       {"width", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 8192}}},
                       {"height", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 8192}}},
                       {"title", Json{{"type", "string"}, {"maxLength", 200}}},
                       {"mode", Json{{"type", "string"},
                                     {"enum", Json::array({"vector", "pixel", "music", "audio"})}}},
                       {"length_ticks", Json{{"type", "integer"}, {"minimum", 1}}},
                       {"ppq", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 32767}}},
                       {"length_samples", Json{{"type", "integer"}, {"minimum", 1}}},
                       {"channels", Json{{"type", "integer"},
                                         {"minimum", 1},
                                         {"maximum", 2},
                                         {"description", "audio: 1 (mono) or 2 (stereo)"}}},
                       {"name", Json{{"type", "string"},
                                     {"maxLength", 100},
                                     {"description", "bundle name for bundle_save"}}},
                       {"path", Json{{"type", "string"},
                                     {"description",
                                      "bundle folder for bundle_load; staged .mid or .wav file "
                                      "for open"}}},
                       {"text", Json{{"type", "string"},
                                     {"description",
                                      "instruction for the AI on ai_resume; the prompt (at "
                                      "most 16384 characters) for prompt_register"}}},
                       {"recording_id", Json{{"type", "string"},
                                             {"description",
                                              "the running recording, for recording_stop and "
                                              "prompt_register"}}},
                       {"request_id",
                        Json{{"type", "string"},
                             {"minLength", 1},
                             {"description",
                              "a fresh UUID naming a prompt_register call, which has no edit "
                              "context; sending it again returns the first result"}}},
                       {"edit", edit_schema()}}},
                 {"required", Json::array({"action"})}}}},
        Json{{"name", "apply"},
             {"description",
              "Change the current document in one revision. Vector: ops add objects (kind, bbox, "
              "text, fill), set an object's text, fill or bbox, delete objects. Pixel: pixel_ops "
              "(set_pixels, line, rect, fill, selection_move, selection_flip, palette_set, "
              "palette_reorder, layer_add, layer_visibility, layer_opacity, layer_rename, "
              "layer_delete, "
              "layer_reorder, frame_add, frame_duplicate, frame_reorder, frame_duration). Music: "
              "music_ops (note_add, note_update, note_delete, track_add, "
              "track_update, track_delete, track_reorder, length_set, tempo_set, meter_set, ...). "
              "Audio: audio_ops (clip_add, clip_update, clip_move, clip_trim, clip_split, "
              "track_add, track_update, length_set, channels_set, asset_import of a staged WAV, "
              "...). Needs the edit context of the revision the "
              "change was made on; a stale "
              "base_rev is refused with revision_conflict."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties",
                    Json{{"ops", ops_list("ops")},
                         {"pixel_ops", ops_list("pixel_ops")},
                         {"music_ops", ops_list("music_ops")},
                         {"audio_ops", ops_list("audio_ops")},
                         {"edit", edit_schema()},
                         {"note", Json{{"type", "string"},
                                       {"maxLength", 1000},
                                       {"description", "a short description for the history"}}},
                         {"prompt_id",
                          Json{{"anyOf", Json::array({Json{{"type", "string"}, {"maxLength", 200}},
                                                      Json{{"type", "null"}}})},
                               {"description", "the registered prompt this change answers"}}}}},
                   {"required", Json::array({"edit"})}}}},
        Json{{"name", "history"},
             {"description",
              "Undo or redo your own most recent changes (each client's changes are kept apart); "
              "list counts them."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties",
                    Json{{"action", Json{{"type", "string"},
                                         {"enum", Json::array({"undo", "redo", "list"})}}},
                         {"steps", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 50}}},
                         {"edit", edit_schema()}}},
                   {"required", Json::array({"action"})}}}},
        Json{{"name", "inspect"},
             {"description",
              "Read the current document: its structure (objects; palette, layers and frames; "
              "tracks, notes and tempo; tracks, clips and assets) in summary or full, and "
              "findings such as overflowing text, hidden layers, silent tracks or a clipping "
              "mix. When the writer runs with --vision on, the result also carries the shown "
              "revision's picture as PNG image content (vector preview, pixel frame enlarged "
              "with square pixels, piano roll, waveform), described by its image member."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties",
                    Json{{"lod",
                          Json{{"type", "string"}, {"enum", Json::array({"summary", "full"})}}},
                         {"image",
                          Json{{"type", "boolean"},
                               {"description", "false leaves the picture out (vision on only)"}}},
                         {"max_side", Json{{"type", "integer"},
                                           {"minimum", 16},
                                           {"maximum", 1024},
                                           {"description",
                                            "longest side of the picture in pixels (default "
                                            "and largest 1024)"}}},
                         {"frame_id", Json{{"type", "string"},
                                           {"description",
                                            "pixel documents: the frame to show (default the "
                                            "first)"}}}}}}}},
        Json{
            {"name", "input"},
            {"description",
             "Image inputs: import adds a staged image (src, a project-relative PNG, JPEG, WebP "
             "or SVG) to the project's input library; select replaces the AI context with up to "
             "8 regions [x0, y0, x1, y1] of library images (items, base_context_rev, modality, "
             "target {client, model, client_id}, max_side), each with a derived PNG. read: the "
             "client the confirmed context names as its target reads it: sizes, hashes, regions "
             "and modality always, and the derived PNGs as image content when the modality is "
             "image and this client connected with --vision on. import and select need edit."},
            {"inputSchema",
             Json{
                 {"type", "object"},
                 {"properties",
                  Json{
                      {"action", Json{{"type", "string"},
                                      {"enum", Json::array({"import", "select", "read"})}}},
                      {"src", Json{{"type", "string"}}},
                      {"name", Json{{"type", "string"}}},
                      {"items",
                       Json{{"type", "array"},
                            {"maxItems", 8},
                            {"items",
                             Json{{"type", "object"},
                                  {"properties",
                                   Json{{"asset_id", Json{{"type", "string"}}},
                                        {"region",
                                         Json{{"type", "array"},
                                              {"items", Json{{"type", "integer"}, {"minimum", 0}}},
                                              {"minItems", 4},
                                              {"maxItems", 4},
                                              {"description", "[x0, y0, x1, y1]"}}}}},
                                  {"required", Json::array({"asset_id", "region"})}}}}},
                      {"base_context_rev", Json{{"type", "integer"}, {"minimum", 0}}},
                      {"modality",
                       Json{{"type", "string"}, {"enum", Json::array({"text", "image"})}}},
                      {"target", Json{{"type", "object"},
                                      {"properties", Json{{"client", Json{{"type", "string"}}},
                                                          {"model", Json{{"type", "string"}}},
                                                          {"client_id", Json{{"type", "string"}}}}},
                                      {"required", Json::array({"client", "model", "client_id"})}}},
                      {"max_side", Json{{"type", "integer"}, {"minimum", 16}, {"maximum", 1024}}},
                      {"edit", edit_schema()}}},
                 {"required", Json::array({"action"})}}}},
        Json{{"name", "export"},
             {"description",
              "Write the current document to a path inside the project (default out/…): vector "
              "png or svg; pixel png or indexed_png (a palette PNG; frame_id), pixel source or "
              "spritesheet with its JSON "
              "sidecar; music midi, music source or png; audio wav or png."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties",
                    Json{{"format",
                          Json{{"type", "string"},
                               {"enum", Json::array({"png", "svg", "indexed_png", "pixel",
                                                     "spritesheet", "midi", "music", "wav"})}}},
                         {"path", Json{{"type", "string"}}},
                         {"frame_id", Json{{"type", "string"}}},
                         {"edit", edit_schema()}}},
                   {"required", Json::array({"format"})}}}},
    });
}

// Wraps the very array tool_list() returns, so a reader of the manifest and a caller of
// tool_list() with the same names see the same tools. invocationNames is passed on unchanged, and
// the rules tool_list() sets for it hold here too.
Json tools_manifest(const Json& invocationNames) {
    // version and protocol_version are separate: the first is the server's own, the second that of
    // the protocol it speaks. Both come from constants declared outside this function, so raising
    // one needs no change here, nor does adding a tool, which the array brings along.
    return Json{{"name", "talvenor"},
                {"version", kServerVersion},
                {"protocol_version", kProtocolVersion},
                {"tools", tool_list(invocationNames)}};
}

}  // namespace talvenor::core
