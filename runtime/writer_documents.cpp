// doc status, new and open.
#include "base/uuid.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

// The identifiers an agent names in its next operations, from the kind's
// summary: objects, layers, frames, tracks, and the clips and notes of each
// track as {track_id, clip_id | note_id} pairs (notes: the first 256 of each).
Json ids_of(const Json& summary) {
    Json ids = Json::object();
    for (const char* key : {"objects", "layers", "frames", "tracks", "assets"}) {
        const Json* list = member(summary, key);
        if (!list || !list->is_array()) continue;
        Json out = Json::array();
        for (const Json& r : *list)
            if (r.is_object() && r.contains("id")) out.push_back(r["id"]);
        ids[key] = std::move(out);
    }
    if (const Json* tracks = member(summary, "tracks"); tracks && tracks->is_array()) {
        Json clips = Json::array(), notes = Json::array();
        for (const Json& t : *tracks) {
            if (const Json* c = member(t, "clips"); c && c->is_array())
                for (const Json& clip : *c)
                    clips.push_back(Json{{"track_id", t["id"]}, {"clip_id", clip["id"]}});
            if (const Json* n = member(t, "note_ids"); n && n->is_array())
                for (const Json& note : *n)
                    notes.push_back(Json{{"track_id", t["id"]}, {"note_id", note}});
        }
        if (!clips.empty()) ids["clips"] = std::move(clips);
        if (!notes.empty()) ids["notes"] = std::move(notes);
    }
    return ids;
}

}  // namespace

Json Writer::status(const Json& head) {
    Json docs = Json::array();
    for (const Json& d : head["docs"])
        docs.push_back(
            Json{{"id", d["id"]}, {"mode", d["mode"]}, {"rev", d["rev"]}, {"title", d["title"]}});
    Json out{{"ok", true},
             {"session", head["sid"]},
             {"root", store_.root().toStdString()},
             {"status", head["status"]},
             {"role", role_.owner ? "owner" : "attached"},
             {"actor", role_.actor},
             {"mode", head["mode"]},
             {"doc", doc_summary(head)},
             {"documents", docs}};
    if (has_doc(head)) {
        const DocumentKind& kind = kind_of(head);
        const Json summary = kind.inspect(*document_of(head), "summary");
        const Json members = kind.status_members(summary);
        for (auto it = members.begin(); it != members.end(); ++it) out[it.key()] = it.value();
        out["ids"] = ids_of(summary);
    }
    out["revisions"] = head["revisions"].size();
    out["findings"] = head["findings"];
    out["ai_control"] = head["ai_control"];
    out["ai_instruction"] = head["ai_instruction"];
    out["engine"] = role_.engine.empty() ? Json(nullptr) : Json(role_.engine);
    out["edit_context"] = edit_context_of(head);
    return out;
}

// Makes a created or opened document current; the one it replaces stays in
// the registry with its revisions and everyone's history, and doc open
// returns to it.
Json Writer::start_document(Json& head, DocumentKind& kind, Created created, Json state) {
    const std::string docId = "doc-" + new_uuid4().left(8).toStdString();
    const auto canvas = kind.canvas(*created.document);
    head["doc"] = Json{{"id", docId},
                       {"rev", 1},
                       {"canvas", Json::array({canvas[0], canvas[1]})},
                       {"title", created.title}};
    head["mode"] = kind.mode();
    head["kind_state"] = std::move(state);
    head.erase("next_object");
    commit_revision(head, std::move(created.document), 1, created.summary);
    Json result{{"ok", true}, {"doc", head["doc"]}, {"mode", head["mode"]}};
    for (auto it = created.result.begin(); it != created.result.end(); ++it)
        result[it.key()] = it.value();
    result["edit_context"] = edit_context_of(head);
    return result;
}

Json Writer::new_document(Json& head, const Json& args) {
    const std::string mode = string_argument(args, "mode", 16, "vector");
    DocumentKind* kind = kind_for(mode);
    if (!kind)
        throw ToolError("unsupported_mode", "mode must be vector, pixel, music or audio.",
                        Json{{"mode", mode}});
    Json state = Json::object();
    KindContext ctx = context(state);
    Created created = kind->create(ctx, args);
    return start_document(head, *kind, std::move(created), std::move(state));
}

Json Writer::open_document(Json& head, const Json& args) {
    if (member(args, "path")) {
        // A staged file becomes a new document of the kind its name says.
        const std::string path = string_argument(args, "path", 4096);
        const std::string mode = string_argument(args, "mode", 16);
        DocumentKind* kind = mode.empty() ? kind_for_file(path) : kind_for(mode);
        if (!kind)
            throw ToolError("unsupported_format",
                            "doc open reads a staged MIDI (.mid, .midi) or WAV (.wav) file.");
        Json state = Json::object();
        KindContext ctx = context(state);
        Created created = kind->open(ctx, args);
        return start_document(head, *kind, std::move(created), std::move(state));
    }
    const std::string id = string_argument(args, "doc", 64);
    for (const Json& d : head["docs"]) {
        if (d["id"] != id) continue;
        head["doc"] = Json{
            {"id", d["id"]}, {"rev", d["rev"]}, {"canvas", d["canvas"]}, {"title", d["title"]}};
        head["mode"] = d["mode"];
        head["current"] = d["current"];
        head["findings"] = findings_of_entry(store_, d);
        head["kind_state"] = d.contains("kind_state")
                                 ? d["kind_state"]
                                 : Json{{"next_object", d.value("next_object", 0LL)}};
        head["session_members"] = d.value("session_members", Json::object());
        head.erase("next_object");
        return Json{{"ok", true}, {"doc", head["doc"]}, {"edit_context", edit_context_of(head)}};
    }
    throw ToolError("document_not_found", "There is no document " + id + " in this project.",
                    Json{{"doc", id}});
}

}  // namespace talvenor::core
