#include "tool_catalog.h"

namespace talvenor::core {

namespace {

Json edit_schema() {
    return Json{{"type", "object"},
                {"description",
                 "Edit context: copy sid, doc and base_rev from the latest edit_context (doc "
                 "status returns it) and add a "
                 "fresh request_id (a UUID). Sending the same request_id again with the same "
                 "arguments returns the first "
                 "result without applying twice."},
                {"properties", Json{{"sid", Json{{"type", "string"}}},
                                    {"doc", Json{{"type", Json::array({"string", "null"})}}},
                                    {"base_rev", Json{{"type", "integer"}, {"minimum", 0}}},
                                    {"request_id", Json{{"type", "string"}, {"minLength", 1}}},
                                    {"control_epoch", Json{{"type", "integer"}, {"minimum", 0}}}}},
                {"required", Json::array({"sid", "doc", "base_rev", "request_id"})}};
}

Json bbox_schema() {
    return Json{{"type", "array"},
                {"description", "[x, y, width, height] in canvas pixels"},
                {"items", Json{{"type", "number"}}},
                {"minItems", 4},
                {"maxItems", 4}};
}

}  // namespace

Json tool_list(const Json& invocationNames) {
    std::string names;
    for (const Json& n : invocationNames)
        names += (names.empty() ? "" : ", ") + n.get<std::string>();
    Json op{{"type", "object"},
            {"properties",
             Json{{"op", Json{{"type", "string"}, {"enum", Json::array({"add", "set", "delete"})}}},
                  {"id", Json{{"type", "string"}}},
                  {"kind",
                   Json{{"type", "string"}, {"enum", Json::array({"rect", "ellipse", "text"})}}},
                  {"text", Json{{"type", "string"}}},
                  {"fill", Json{{"type", "string"},
                                {"pattern", "^(#([0-9a-fA-F]{6}|[0-9a-fA-F]{8})|none)$"}}},
                  {"bbox", bbox_schema()}}},
            {"required", Json::array({"op"})}};
    return Json::array({
        Json{{"name", "doc"},
             {"description",
              "Talvenor project and document control. status: session, document, AI gate and the "
              "edit_context to use for "
              "changes. new: a vector document (width, height, title) with a small starter scene; "
              "earlier documents stay "
              "listed in status and open (doc) returns to one. bundle_save / "
              "bundle_load: save or load a .talvenor bundle. ai_pause / ai_resume: the person's AI "
              "write gate (desktop app "
              "only). People may call this product: " +
                  names + "."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties",
                    Json{{"action",
                          Json{{"type", "string"},
                               {"enum", Json::array({"status", "new", "open", "bundle_save",
                                                     "bundle_load", "ai_pause", "ai_resume"})}}},
                         {"doc", Json{{"type", "string"}, {"description", "document id for open"}}},
                         {"width", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 8192}}},
                         {"height", Json{{"type", "integer"}, {"minimum", 1}, {"maximum", 8192}}},
                         {"title", Json{{"type", "string"}, {"maxLength", 200}}},
                         {"mode", Json{{"type", "string"}, {"enum", Json::array({"vector"})}}},
                         {"name", Json{{"type", "string"},
                                       {"maxLength", 100},
                                       {"description", "bundle name for bundle_save"}}},
                         {"path", Json{{"type", "string"},
                                       {"description", "bundle folder for bundle_load"}}},
                         {"text", Json{{"type", "string"},
                                       {"description", "instruction for the AI on ai_resume"}}},
                         {"edit", edit_schema()}}},
                   {"required", Json::array({"action"})}}}},
        Json{
            {"name", "apply"},
            {"description",
             "Change the current vector document in one revision: add objects (kind, bbox, text, "
             "fill), set an object's "
             "text, fill or bbox, delete objects. Needs the edit context of the revision the "
             "change was made on; a stale "
             "base_rev is refused with revision_conflict."},
            {"inputSchema",
             Json{
                 {"type", "object"},
                 {"properties",
                  Json{{"ops",
                        Json{{"type", "array"}, {"items", op}, {"minItems", 1}, {"maxItems", 256}}},
                       {"edit", edit_schema()},
                       {"note", Json{{"type", "string"},
                                     {"maxLength", 1000},
                                     {"description", "a short description for the history"}}}}},
                 {"required", Json::array({"ops", "edit"})}}}},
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
              "Read the current document: objects (summary or full) and findings such as "
              "overflowing text."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties",
                    Json{{"lod", Json{{"type", "string"},
                                      {"enum", Json::array({"summary", "full"})}}}}}}}},
        Json{{"name", "export"},
             {"description",
              "Write the current document as PNG or SVG to a path inside the project (default "
              "out/…)."},
             {"inputSchema",
              Json{{"type", "object"},
                   {"properties", Json{{"format", Json{{"type", "string"},
                                                       {"enum", Json::array({"png", "svg"})}}},
                                       {"path", Json{{"type", "string"}}},
                                       {"edit", edit_schema()}}},
                   {"required", Json::array({"format"})}}}},
    });
}

Json tools_manifest(const Json& invocationNames) {
    return Json{{"name", "talvenor"},
                {"version", kServerVersion},
                {"protocol_version", kProtocolVersion},
                {"tools", tool_list(invocationNames)}};
}

}  // namespace talvenor::core
