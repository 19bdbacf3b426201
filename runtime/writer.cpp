#include "writer.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include "base/sha256.h"
#include "base/uuid.h"
#include "bundles.h"
#include "tool_error.h"
#include "vector_scene.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxRevisionEntries = 1000;
constexpr std::size_t kMaxHistorySteps = 200;
constexpr std::size_t kMaxRequestRecords = 512;
constexpr std::size_t kMaxInstructionUtf16 = 2000;

bool has_doc(const Json& state) { return state["doc"].is_object() && !state["doc"].empty(); }

VectorScene scene_of(const Json& state) {
    VectorScene s;
    const Json& canvas = state["doc"]["canvas"];
    s.width = canvas[0].get<int>();
    s.height = canvas[1].get<int>();
    s.objects = objects_from_json(state["objects"]);
    return s;
}

std::string now_text() { return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString(); }

// Canonical text of a call's arguments: member order does not matter, any
// other difference does.
std::string fingerprint(const std::string& tool, const Json& args) {
    return nlohmann::json(Json{{"tool", tool}, {"arguments", args}}).dump();
}

const Json* request_id_of(const Json& args) {
    const Json* edit = member(args, "edit");
    const Json* id = edit ? member(*edit, "request_id") : nullptr;
    return id && id->is_string() && !id->get_ref<const std::string&>().empty() ? id : nullptr;
}

std::optional<int> int_arg(const Json& args, const char* name, int lo, int hi) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return std::nullopt;
    const auto n = strict_int64(*v);
    if (!n || *n < lo || *n > hi)
        throw ToolError("invalid_arguments",
                        std::string(name) + " must be an integer from " + std::to_string(lo) + " to " + std::to_string(hi) + ".");
    return static_cast<int>(*n);
}

std::string string_arg(const Json& args, const char* name, std::size_t maxCodePoints, std::string fallback = {}) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return fallback;
    if (!v->is_string() || code_point_length(v->get_ref<const std::string&>()) > maxCodePoints)
        throw ToolError("invalid_arguments",
                        std::string(name) + " must be text of at most " + std::to_string(maxCodePoints) + " characters.");
    return v->get<std::string>();
}

// Checks the edit context of a change against the latest committed state.
// checkBase is false for project-wide requests (the AI gate) that must not
// fail because the document moved on meanwhile.
void check_edit(const Json& state, const Json& args, bool checkBase) {
    const Json* edit = member(args, "edit");
    if (!edit || !edit->is_object())
        throw ToolError("precondition_required",
                        "This change needs an edit context {sid, doc, base_rev, request_id}; read it from doc status.",
                        Json{{"edit_context", edit_context_of(state)}});
    if (!request_id_of(args))
        throw ToolError("precondition_required", "The edit context needs a non-empty request_id.",
                        Json{{"edit_context", edit_context_of(state)}});
    const Json* sid = member(*edit, "sid");
    if (!sid || !sid->is_string() || *sid != state["sid"])
        throw ToolError("document_changed", "The edit was made in another session.",
                        Json{{"sid", state["sid"]}, {"edit_context", edit_context_of(state)}});
    if (const Json* epoch = member(*edit, "control_epoch"); epoch && !epoch->is_null()) {
        if (!is_strict_integer(*epoch) || *epoch != state["ai_control"]["epoch"])
            throw ToolError("context_stale", "The AI control state changed since this request was made.",
                            Json{{"ai_control", state["ai_control"]}});
    }
    if (!checkBase) return;
    const Json current = has_doc(state) ? state["doc"]["id"] : Json(nullptr);
    const Json* doc = member(*edit, "doc");
    if (!doc || *doc != current)
        throw ToolError("document_changed", "The edit was made on another document.",
                        Json{{"doc", current}, {"edit_context", edit_context_of(state)}});
    const Json* base = member(*edit, "base_rev");
    if (!base || !strict_int64(*base) || *strict_int64(*base) < 0)
        throw ToolError("precondition_required", "The edit context needs base_rev, a non-negative integer.",
                        Json{{"edit_context", edit_context_of(state)}});
    const Json rev = has_doc(state) ? state["doc"]["rev"] : Json(0);
    if (*base != rev)
        throw ToolError("revision_conflict",
                        "The document changed since revision " + base->dump() + "; it is now at revision " + rev.dump() + ".",
                        Json{{"base_rev", *base}, {"current_rev", rev}, {"edit_context", edit_context_of(state)}});
}

void require_doc(const Json& state) {
    if (!has_doc(state))
        throw ToolError("no_document", "There is no document yet; create one with doc {\"action\": \"new\"}.");
}

Json& actor_history(Json& state, const std::string& actor) {
    Json& h = state["history"][actor];
    if (!h.is_object()) h = Json{{"undo", Json::array()}, {"redo", Json::array()}};
    return h;
}

// Renders the artifacts of a new revision and records it as current; the
// artifacts are written when the change is committed, before the state.
void commit_revision(const ProjectStore& store, StagedArtifacts& staged, Json& state, VectorScene& scene, long long rev, const std::string& summary,
                     const std::string& actor) {
    layout(scene);
    const std::string docId = state["doc"]["id"].get<std::string>();
    const std::string dir = ".talvenor/store/revs/" + docId + "/" + std::to_string(rev) + "/";
    const Json sceneJson{{"mode", "vector"},
                         {"doc", docId},
                         {"rev", rev},
                         {"canvas", Json::array({scene.width, scene.height})},
                         {"objects", objects_to_json(scene.objects)}};
    const FileRef png = staged.add(dir + "preview.png", render_png(scene));
    const FileRef svg = staged.add(dir + "document.svg", render_svg(scene));
    const FileRef sceneRef = staged.add(dir + "scene.json", QByteArray::fromStdString(dump_compact(sceneJson)));
    const Json snap{{"png", png.to_json()}, {"svg", svg.to_json()}, {"scene", sceneRef.to_json()}};
    state["doc"]["rev"] = rev;
    state["objects"] = sceneJson["objects"];
    state["current"] = snap;
    state["findings"] = findings(scene);
    Json& revisions = state["revisions"];
    revisions.push_back(Json{{"rev", rev}, {"doc", docId}, {"snap", snap}, {"summary", summary}, {"actor", actor}, {"at", now_text()}});
    while (revisions.size() > kMaxRevisionEntries) {
        const Json old = revisions[0];
        revisions.erase(revisions.begin());
        if (old["doc"] != docId || old["rev"] != rev)
            remove_tree_quietly(store.absolute(".talvenor/store/revs/" + old["doc"].get<std::string>() + "/" +
                                               std::to_string(old["rev"].get<long long>())));
    }
}

Json doc_summary(const Json& state) { return has_doc(state) ? state["doc"] : Json(nullptr); }

std::string describe_ops(const Json& ops, const Json& note) {
    if (note.is_string() && !note.get_ref<const std::string&>().empty()) return note.get<std::string>();
    std::string out;
    for (const Json& op : ops) {
        if (!out.empty()) out += ", ";
        out += op.value("op", std::string("?")) + " " + op.value("id", op.value("kind", std::string()));
    }
    return out;
}

}  // namespace

Json edit_context_of(const Json& state) {
    const bool doc = has_doc(state);
    return Json{{"sid", state["sid"]},
                {"doc", doc ? state["doc"]["id"] : Json(nullptr)},
                {"base_rev", doc ? state["doc"]["rev"] : Json(0)},
                {"shared", false}};
}

void Writer::open_session() {
    auto lock = store_.lock_mutations();
    Json state = store_.load_state();
    state["sid"] = role_.sid;
    state["status"] = "active";
    store_.commit(state);
}

void Writer::close_session() {
    auto lock = store_.lock_mutations();
    Json state = store_.load_state();
    if (state["sid"] != role_.sid) return;
    state["status"] = "closed";
    store_.commit(state);
}

template <typename F>
Json Writer::change(const std::string& tool, const Json& args, F&& body) {
    auto lock = store_.lock_mutations();
    // Artifacts of a change that fails are never written.
    staged_.clear();
    struct Unstage {
        StagedArtifacts& s;
        ~Unstage() { s.clear(); }
    } unstage{staged_};
    Json state = store_.load_state();
    store_.repair_session(state);
    if (state["sid"] != role_.sid || (!role_.owner && store_.live_owner_sid() != role_.sid))
        throw ToolError("document_changed", "The session's owning writer has ended; open the project again.",
                        Json{{"sid", state["sid"]}});
    const Json* requestId = request_id_of(args);
    const std::string print = fingerprint(tool, args);
    if (requestId) {
        for (const Json& r : state["requests"]) {
            if (r["request_id"] != *requestId) continue;
            if (r["fingerprint"] != print)
                throw ToolError("idempotency_conflict",
                                "This request_id was already used for a different change.",
                                Json{{"request_id", *requestId}});
            return r["result"];
        }
    }
    Json result = body(state);
    if (requestId) {
        Json& requests = state["requests"];
        requests.push_back(Json{{"request_id", *requestId}, {"fingerprint", print}, {"result", result}});
        while (requests.size() > kMaxRequestRecords) requests.erase(requests.begin());
    }
    store_.commit(state, staged_);
    return result;
}

Json Writer::call(const std::string& tool, const Json& args) {
    if (!args.is_object()) throw ToolError("invalid_arguments", "Tool arguments must be an object.");
    auto gate = [&](Json& state) {
        const std::string s = state["ai_control"]["state"].get<std::string>();
        if (role_.actor == "agent" && (s == "pausing" || s == "paused"))
            throw ToolError("ai_paused", "The user has paused AI editing of this project; wait until it is resumed.",
                            Json{{"ai_control", state["ai_control"]}});
    };
    if (tool == "doc") return doc_tool(args);
    if (tool == "apply")
        return change(tool, args, [&](Json& state) { gate(state); return apply(state, args); });
    if (tool == "history") {
        const std::string action = string_arg(args, "action", 16);
        if (action == "list") {
            auto lock = store_.lock_mutations();
            const Json state = store_.load_state();
            const Json& h = state["history"].value(role_.actor, Json::object());
            return Json{{"ok", true},
                        {"undo", h.value("undo", Json::array()).size()},
                        {"redo", h.value("redo", Json::array()).size()},
                        {"edit_context", edit_context_of(state)}};
        }
        return change(tool, args, [&](Json& state) { gate(state); return history(state, args); });
    }
    if (tool == "inspect") {
        auto lock = store_.lock_mutations();
        const Json state = store_.load_state();
        return inspect(state, args);
    }
    if (tool == "export")
        return change(tool, args, [&](Json& state) { gate(state); return export_file(state, args); });
    throw ToolError("unknown_tool", "There is no tool named " + tool + ".");
}

Json Writer::doc_tool(const Json& args) {
    const std::string action = string_arg(args, "action", 32);
    auto gate = [&](Json& state) {
        const std::string s = state["ai_control"]["state"].get<std::string>();
        if (role_.actor == "agent" && (s == "pausing" || s == "paused"))
            throw ToolError("ai_paused", "The user has paused AI editing of this project; wait until it is resumed.",
                            Json{{"ai_control", state["ai_control"]}});
    };
    if (action == "status") {
        auto lock = store_.lock_mutations();
        const Json state = store_.load_state();
        store_.repair_session(state);
        return status(state);
    }
    if (action == "new") return change("doc", args, [&](Json& state) { gate(state); return new_document(state, args); });
    if (action == "bundle_save")
        return change("doc", args, [&](Json& state) { gate(state); return bundle_save(state, args); });
    if (action == "bundle_load")
        return change("doc", args, [&](Json& state) { gate(state); return bundle_load(state, args); });
    if (action == "ai_pause") return change("doc", args, [&](Json& state) { return ai_gate(state, args, true); });
    if (action == "ai_resume") return change("doc", args, [&](Json& state) { return ai_gate(state, args, false); });
    if (action == "open" || action.starts_with("recording_") || action == "prompt_register" || action == "viewer")
        throw ToolError("unsupported_action", "This writer does not offer doc action " + action + " yet.");
    throw ToolError("invalid_arguments", "Unknown doc action: " + action + ".");
}

Json Writer::status(const Json& state) const {
    return Json{{"ok", true},
                {"session", state["sid"]},
                {"root", store_.root().toStdString()},
                {"status", state["status"]},
                {"role", role_.owner ? "owner" : "attached"},
                {"actor", role_.actor},
                {"mode", state["mode"]},
                {"doc", doc_summary(state)},
                {"objects", state["objects"].size()},
                {"revisions", state["revisions"].size()},
                {"findings", state["findings"]},
                {"ai_control", state["ai_control"]},
                {"ai_instruction", state["ai_instruction"]},
                {"engine", role_.engine.empty() ? Json(nullptr) : Json(role_.engine)},
                {"edit_context", edit_context_of(state)}};
}

Json Writer::new_document(Json& state, const Json& args) {
    if (const Json* mode = member(args, "mode"); mode && !mode->is_null() && *mode != "vector")
        throw ToolError("unsupported_mode", "This writer creates vector documents only for now.");
    const int width = int_arg(args, "width", 1, kMaxCanvasSide).value_or(1024);
    const int height = int_arg(args, "height", 1, kMaxCanvasSide).value_or(768);
    std::string title = string_arg(args, "title", 200);
    const std::string docId = "doc-" + new_uuid4().left(8).toStdString();
    state["doc"] = Json{{"id", docId}, {"rev", 1}, {"canvas", Json::array({width, height})}, {"title", title}};
    state["mode"] = "vector";
    state["history"] = Json::object();
    state["next_object"] = 0;
    VectorScene scene = starter_scene(width, height, title);
    commit_revision(store_, staged_, state, scene, 1, "New document", role_.actor);
    return Json{{"ok", true}, {"doc", state["doc"]}, {"objects", state["objects"]}, {"edit_context", edit_context_of(state)}};
}

Json Writer::apply(Json& state, const Json& args) {
    for (const char* other : {"pixel_ops", "music_ops", "audio_ops"})
        if (member(args, other)) throw ToolError("unsupported_mode", std::string(other) + " need a document of that kind.");
    check_edit(state, args, true);
    require_doc(state);
    const Json* ops = member(args, "ops");
    if (!ops) throw ToolError("invalid_ops", "apply needs ops.");
    VectorScene scene = scene_of(state);
    long long next = state.value("next_object", 0LL);
    const auto changes = apply_ops(scene, *ops, next);
    state["next_object"] = next;
    const std::string summary = describe_ops(*ops, args.value("note", Json(nullptr)));
    commit_revision(store_, staged_, state, scene, state["doc"]["rev"].get<long long>() + 1, summary, role_.actor);
    Json& h = actor_history(state, role_.actor);
    h["undo"].push_back(Json{{"doc", state["doc"]["id"]}, {"summary", summary}, {"changes", changes_to_json(changes)}});
    while (h["undo"].size() > kMaxHistorySteps) h["undo"].erase(h["undo"].begin());
    h["redo"] = Json::array();
    Json changed = Json::array();
    for (const auto& c : changes) changed.push_back(c.id);
    return Json{{"ok", true},
                {"doc", state["doc"]},
                {"rev", state["doc"]["rev"]},
                {"changed", changed},
                {"findings", state["findings"].size()},
                {"edit_context", edit_context_of(state)}};
}

Json Writer::history(Json& state, const Json& args) {
    const std::string action = string_arg(args, "action", 16);
    if (action != "undo" && action != "redo")
        throw ToolError("invalid_arguments", "history action must be undo, redo or list.");
    check_edit(state, args, true);
    require_doc(state);
    const int steps = int_arg(args, "steps", 1, 50).value_or(1);
    Json& h = actor_history(state, role_.actor);
    Json& from = h[action == "undo" ? "undo" : "redo"];
    Json& to = h[action == "undo" ? "redo" : "undo"];
    VectorScene scene = scene_of(state);
    std::vector<std::string> summaries;
    for (int i = 0; i < steps; ++i) {
        if (from.empty() || from.back()["doc"] != state["doc"]["id"]) {
            if (i == 0)
                throw ToolError("history_empty", action == "undo" ? "There is no change of yours to undo."
                                                                  : "There is no undone change of yours to redo.");
            break;
        }
        Json step = from.back();
        const auto changes = changes_from_json(step["changes"]);
        if (action == "undo")
            revert_changes(scene, changes);
        else
            reapply_changes(scene, changes);
        from.erase(from.size() - 1);
        summaries.push_back(step["summary"].get<std::string>());
        to.push_back(std::move(step));
    }
    std::string summary = action == "undo" ? "Undo: " : "Redo: ";
    for (std::size_t i = 0; i < summaries.size(); ++i) summary += (i ? "; " : "") + summaries[i];
    commit_revision(store_, staged_, state, scene, state["doc"]["rev"].get<long long>() + 1, summary, role_.actor);
    return Json{{"ok", true},
                {"action", action},
                {"steps", summaries.size()},
                {"doc", state["doc"]},
                {"rev", state["doc"]["rev"]},
                {"edit_context", edit_context_of(state)}};
}

Json Writer::inspect(const Json& state, const Json& args) const {
    const std::string lod = string_arg(args, "lod", 16, "summary");
    if (lod != "summary" && lod != "full") throw ToolError("invalid_arguments", "lod must be summary or full.");
    Json objects = Json::array();
    for (const Json& o : state["objects"]) {
        if (lod == "full") {
            objects.push_back(o);
            continue;
        }
        std::string text = o["text"].get<std::string>();
        const QString q = QString::fromStdString(text);
        if (q.size() > 80) text = q.left(80).toStdString() + "…";
        objects.push_back(Json{{"id", o["id"]}, {"kind", o["kind"]}, {"text", text}, {"bbox", o["bbox"]}});
    }
    return Json{{"ok", true},
                {"lod", lod},
                {"doc", doc_summary(state)},
                {"objects", objects},
                {"findings", state["findings"]},
                {"ai_control", state["ai_control"]},
                {"edit_context", edit_context_of(state)}};
}

Json Writer::export_file(Json& state, const Json& args) {
    require_doc(state);
    if (member(args, "edit")) check_edit(state, args, true);
    const std::string format = string_arg(args, "format", 8);
    if (format != "png" && format != "svg")
        throw ToolError("unsupported_format", "A vector document exports as png or svg.");
    const std::string docId = state["doc"]["id"].get<std::string>();
    const std::string rev = std::to_string(state["doc"]["rev"].get<long long>());
    std::string path = string_arg(args, "path", 1024, "out/" + docId + "-r" + rev + "." + format);
    QString rel = QString::fromStdString(path);
    if (QDir::isAbsolutePath(rel)) {
        if (!is_within(store_.root(), QDir::cleanPath(rel)))
            throw ToolError("path_not_allowed", "Exports are written inside the project folder.");
        rel = QDir(store_.root()).relativeFilePath(QDir::cleanPath(rel));
    }
    if (!is_safe_relative_path(rel) || rel == ".talvenor" || rel.startsWith(".talvenor/"))
        throw ToolError("path_not_allowed",
                        "The export path must be a relative path inside the project, outside .talvenor.");
    VectorScene scene = scene_of(state);
    layout(scene);
    const FileRef ref = store_.write_artifact(rel.toStdString(), format == "png" ? render_png(scene) : render_svg(scene));
    return Json{{"ok", true},     {"format", format},        {"path", ref.path},
                {"bytes", ref.bytes}, {"sha256", ref.sha256}, {"doc", docId},
                {"rev", state["doc"]["rev"]}, {"edit_context", edit_context_of(state)}};
}

Json Writer::bundle_save(Json& state, const Json& args) {
    require_doc(state);
    if (member(args, "edit")) check_edit(state, args, true);
    const std::string name = string_arg(args, "name", 100);
    const FileRef manifest = save_bundle(store_, state, name);
    const std::string folder = manifest.path.substr(0, manifest.path.rfind('/'));
    return Json{{"ok", true},
                {"path", folder},
                {"bundle", folder},
                {"manifest", manifest.to_json()},
                {"edit_context", edit_context_of(state)}};
}

Json Writer::bundle_load(Json& state, const Json& args) {
    const std::string path = string_arg(args, "path", 4096);
    LoadedBundle bundle = load_bundle(store_, QString::fromStdString(path));
    const std::string docId = "doc-" + new_uuid4().left(8).toStdString();
    state["doc"] = Json{{"id", docId}, {"rev", 1}, {"canvas", Json::array({bundle.scene.width, bundle.scene.height})},
                        {"title", bundle.title}};
    state["mode"] = "vector";
    state["history"] = Json::object();
    state["next_object"] = 0;
    commit_revision(store_, staged_, state, bundle.scene, 1, "Bundle loaded", role_.actor);
    return Json{{"ok", true}, {"doc", state["doc"]}, {"edit_context", edit_context_of(state)}};
}

Json Writer::ai_gate(Json& state, const Json& args, bool pause) {
    if (role_.actor != "human")
        throw ToolError("ai_control_forbidden", "Only the person using the desktop app can pause or resume AI editing.");
    check_edit(state, args, false);
    Json& control = state["ai_control"];
    const std::string current = control["state"].get<std::string>();
    std::string text;
    if (!pause) {
        text = string_arg(args, "text", kMaxInstructionUtf16);
        if (utf16_length(text) > kMaxInstructionUtf16)
            throw ToolError("invalid_arguments", "The instruction is longer than 2000 UTF-16 code units.");
    }
    // Changes run one at a time under the mutation lock, so once a pause is
    // committed no agent write is in flight: it goes straight to "paused".
    const std::string target = pause ? "paused" : "running";
    if (current != target) {
        control["state"] = target;
        control["epoch"] = control["epoch"].get<long long>() + 1;
        if (!pause)
            state["ai_instruction"] = text.empty() ? Json(nullptr)
                                                   : Json{{"text", text}, {"epoch", control["epoch"]}, {"at", now_text()}};
    }
    return Json{{"ok", true},
                {"ai_control", control},
                {"ai_instruction", state["ai_instruction"]},
                {"edit_context", edit_context_of(state)}};
}

}  // namespace talvenor::core
