#include "writer.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <set>

#include "base/sha256.h"
#include "base/uuid.h"
#include "bundles.h"
#include "confined_dir.h"
#include "inputs.h"
#include "kinds/vector/vector_kind.h"
#include "operation_sets.h"
#include "pixel_render.h"
#include "recordings.h"
#include "text_rules.h"
#include "tool_error.h"
#include "vector_scene.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxHistorySteps = 200;
constexpr std::size_t kMaxInstructionUtf16 = 2000;
constexpr std::size_t kMaxNoteCodePoints = 1000;
constexpr std::size_t kMaxDocuments = 256;
constexpr qint64 kMaxSceneArtifactBytes = 512 * 1024 * 1024;
// The longest side of a picture inspect returns to an agent with vision.
constexpr int kMaxVisionSide = 1024;
constexpr qint64 kMaxRecordBytes = 256 * 1024 * 1024;
constexpr qint64 kMaxFindingsRecordBytes = 16 * 1024 * 1024;

bool has_doc(const Json& head) {
    return head["doc"].is_object() && !head["doc"].empty();
}

std::string now_text() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

// A digest of a call's arguments: member order does not matter, any other
// difference does. Only the digest is kept, never the arguments.
std::string fingerprint(const std::string& tool, const Json& args) {
    return sha256_hex(QByteArray::fromStdString(
        nlohmann::json(Json{{"tool", tool}, {"arguments", args}}).dump()));
}

const Json* request_id_of(const Json& args) {
    const Json* edit = member(args, "edit");
    const Json* id = edit ? member(*edit, "request_id") : nullptr;
    // A prompt registration names its request outside an edit context.
    if (!edit) id = member(args, "request_id");
    return id && id->is_string() && !id->get_ref<const std::string&>().empty() ? id : nullptr;
}

std::optional<int> int_arg(const Json& args, const char* name, int lo, int hi) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return std::nullopt;
    const auto n = strict_int64(*v);
    if (!n || *n < lo || *n > hi)
        throw ToolError("invalid_arguments", std::string(name) + " must be an integer from " +
                                                 std::to_string(lo) + " to " + std::to_string(hi) +
                                                 ".");
    return static_cast<int>(*n);
}

// Every free-text argument passes here: bounded, and free of control
// characters other than tab, line feed and carriage return.
std::string string_arg(const Json& args, const char* name, std::size_t maxCodePoints,
                       std::string fallback = {}) {
    const Json* v = member(args, name);
    if (!v || v->is_null()) return fallback;
    if (!v->is_string() || code_point_length(v->get_ref<const std::string&>()) > maxCodePoints)
        throw ToolError("invalid_arguments", std::string(name) + " must be text of at most " +
                                                 std::to_string(maxCodePoints) + " characters.");
    if (has_forbidden_characters(v->get_ref<const std::string&>()))
        throw ToolError("invalid_arguments",
                        std::string(name) +
                            " must not contain control characters or noncharacters (such as "
                            "U+FFFF).");
    return v->get<std::string>();
}

// Checks the edit context of a change against the latest committed head.
// checkBase is false for project-wide requests (the AI gate) that must not
// fail because the document moved on meanwhile.
void check_edit(const Json& head, const Json& args, bool checkBase) {
    const Json* edit = member(args, "edit");
    if (!edit || !edit->is_object())
        throw ToolError("precondition_required",
                        "This change needs an edit context {sid, doc, base_rev, request_id}; read "
                        "it from doc status.",
                        Json{{"edit_context", edit_context_of(head)}});
    if (!request_id_of(args))
        throw ToolError("precondition_required", "The edit context needs a non-empty request_id.",
                        Json{{"edit_context", edit_context_of(head)}});
    const Json* sid = member(*edit, "sid");
    if (!sid || !sid->is_string() || *sid != head["sid"])
        throw ToolError("document_changed", "The edit was made in another session.",
                        Json{{"sid", head["sid"]}, {"edit_context", edit_context_of(head)}});
    if (const Json* epoch = member(*edit, "control_epoch"); epoch && !epoch->is_null()) {
        if (!is_strict_integer(*epoch) || *epoch != head["ai_control"]["epoch"])
            throw ToolError("context_stale",
                            "The AI control state changed since this request was made.",
                            Json{{"ai_control", head["ai_control"]}});
    }
    if (!checkBase) return;
    const Json current = has_doc(head) ? head["doc"]["id"] : Json(nullptr);
    const Json* doc = member(*edit, "doc");
    if (!doc || *doc != current)
        throw ToolError("document_changed", "The edit was made on another document.",
                        Json{{"doc", current}, {"edit_context", edit_context_of(head)}});
    const Json* base = member(*edit, "base_rev");
    if (!base || !strict_int64(*base) || *strict_int64(*base) < 0)
        throw ToolError("precondition_required",
                        "The edit context needs base_rev, a non-negative integer.",
                        Json{{"edit_context", edit_context_of(head)}});
    const Json rev = has_doc(head) ? head["doc"]["rev"] : Json(0);
    if (*base != rev)
        throw ToolError("revision_conflict",
                        "The document changed since revision " + base->dump() +
                            "; it is now at revision " + rev.dump() + ".",
                        Json{{"base_rev", *base},
                             {"current_rev", rev},
                             {"edit_context", edit_context_of(head)}});
}

void require_doc(const Json& head) {
    if (!has_doc(head))
        throw ToolError("no_document",
                        "There is no document yet; create one with doc {\"action\": \"new\"}.");
}

Json doc_summary(const Json& head) {
    return has_doc(head) ? head["doc"] : Json(nullptr);
}

std::string describe_ops(const Json& ops, const std::string& note) {
    if (!note.empty()) return cut_code_points(note, kMaxSummaryCodePoints);
    std::string out;
    for (const Json& op : ops) {
        if (!out.empty()) out += ", ";
        out += op.value("op", std::string("?")) + " " +
               op.value("id", op.value("kind", std::string()));
        if (out.size() > 4 * kMaxSummaryCodePoints) break;
    }
    return cut_code_points(out, kMaxSummaryCodePoints);
}

// A document's findings are kept beside its latest revision rather than in
// the head: a thousand findings for each of many documents would make the
// head outgrow its own read limit.
std::string findings_record_path(const std::string& docId, long long rev) {
    return revision_dir(docId, rev) + "/findings.json";
}

// Moves the findings of registry entries written by an earlier writer, which
// kept them in the head, to their records.
void move_findings_out(Json& head, StagedArtifacts& staged) {
    for (Json& d : head["docs"]) {
        const Json* findings = member(d, "findings");
        if (!findings) continue;
        if (findings->is_array() && !findings->empty()) {
            const std::string path =
                findings_record_path(d["id"].get<std::string>(), d["rev"].get<long long>());
            staged.add_record(path, QByteArray::fromStdString(dump_compact(*findings)));
            d["findings_record"] = path;
        }
        d.erase("findings");
    }
}

// The findings of a registry entry; none when their record is unreadable.
Json findings_of_entry(const ProjectStore& store, const Json& d) {
    if (const Json* kept = member(d, "findings"); kept && kept->is_array()) return *kept;
    const Json* path = member(d, "findings_record");
    if (!path || !path->is_string()) return Json::array();
    try {
        const auto record = store.read_record(path->get<std::string>(), kMaxFindingsRecordBytes);
        if (record && record->is_array()) return *record;
    } catch (const std::exception&) {
    }
    return Json::array();
}

// The registry entry of the current document, kept in step with it so an
// earlier document can be opened again at its latest revision.
void register_current(Json& head) {
    const Json& doc = head["doc"];
    Json entry{{"id", doc["id"]},
               {"mode", head["mode"]},
               {"rev", doc["rev"]},
               {"canvas", doc["canvas"]},
               {"title", doc.value("title", "")},
               {"current", head["current"]},
               {"kind_state", head["kind_state"]},
               {"session_members", head.value("session_members", Json::object())}};
    if (!head["findings"].empty())
        entry["findings_record"] =
            findings_record_path(doc["id"].get<std::string>(), doc["rev"].get<long long>());
    Json& docs = head["docs"];
    for (Json& d : docs)
        if (d["id"] == doc["id"]) {
            d = std::move(entry);
            return;
        }
    docs.push_back(std::move(entry));
    // The oldest documents beyond the bound are forgotten (their folders are
    // pruned with the other old revisions).
    while (docs.size() > kMaxDocuments) docs.erase(docs.begin());
}

// Which derived artifacts (stored once by hash) stay: those of every
// document's latest revision, and those of the newest older revisions within
// a count and a byte budget. An older revision beyond them loses the
// reference, so nothing committed names a removed file; the files no longer
// named are removed once the head is committed. Sources are never derived:
// every kept revision keeps its own.
void bound_derived(Json& head, StagedArtifacts& staged) {
    const std::string prefix = std::string(kDerivedFolder) + "/";
    auto derived = [&](const Json& ref) {
        return ref.is_object() && ref.value("path", "").rfind(prefix, 0) == 0;
    };
    std::set<std::string> keep;
    for (const Json& d : head["docs"]) {
        const Json* current = member(d, "current");
        if (!current || !current->is_object()) continue;
        for (const auto& [name, ref] : current->items())
            if (derived(ref)) keep.insert(ref["path"].get<std::string>());
    }
    std::size_t older = 0;
    long long bytes = 0;
    Json& revisions = head["revisions"];
    for (auto entry = revisions.rbegin(); entry != revisions.rend(); ++entry) {
        Json& snap = (*entry)["snap"];
        if (!snap.is_object()) continue;
        std::vector<std::string> dropped;
        for (const auto& [name, ref] : snap.items()) {
            if (!derived(ref) || keep.count(ref["path"].get<std::string>())) continue;
            const long long size = ref.value("bytes", 0LL);
            if (older < kKeptDerivedRevisions && bytes + size <= kKeptDerivedBytes) {
                ++older;
                bytes += size;
                keep.insert(ref["path"].get<std::string>());
            } else {
                dropped.push_back(name);
            }
        }
        for (const std::string& name : dropped) snap.erase(name);
    }
    std::vector<std::string> names;
    for (const std::string& path : keep) names.push_back(path.substr(prefix.size()));
    staged.sweep_after_commit(StagedArtifacts::Sweep{kDerivedFolder, "", "", std::move(names)});
}

// A head written before kinds kept their own state held the vector object
// counter at its top level.
Json& kind_state_of(Json& head) {
    if (!head["kind_state"].is_object())
        head["kind_state"] = Json{{"next_object", head.value("next_object", 0LL)}};
    return head["kind_state"];
}

DocumentKind& kind_of(const Json& head) {
    DocumentKind* kind = kind_for(head.value("mode", std::string("vector")));
    if (!kind) throw ToolError("store_damaged", "The current document has an unknown kind.");
    return *kind;
}

// A project-relative output path inside the project and outside .talvenor.
QString export_path(const ProjectStore& store, const std::string& path) {
    QString rel = QString::fromStdString(path);
    if (QDir::isAbsolutePath(rel)) {
        if (!is_within(store.root(), QDir::cleanPath(rel)))
            throw ToolError("path_not_allowed", "Exports are written inside the project folder.");
        rel = QDir(store.root()).relativeFilePath(QDir::cleanPath(rel));
    }
    if (!is_safe_relative_path(rel) || rel == ".talvenor" || rel.startsWith(".talvenor/"))
        throw ToolError(
            "path_not_allowed",
            "The export path must be a relative path inside the project, outside .talvenor.");
    return rel;
}

void write_export(const ProjectStore& store, const QString& rel, const QByteArray& bytes) {
    QStringList parts = rel.split('/');
    const QString name = parts.takeLast();
    ConfinedDir::open(store.root(), parts).replace(name, bytes);
}

}  // namespace

Json edit_context_of(const Json& head) {
    const bool doc = has_doc(head);
    return Json{{"sid", head["sid"]},
                {"doc", doc ? head["doc"]["id"] : Json(nullptr)},
                {"base_rev", doc ? head["doc"]["rev"] : Json(0)},
                {"shared", false}};
}

void Writer::open_session() {
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    head["sid"] = role_.sid;
    head["status"] = "active";
    try {
        store_.clean_leftovers(head);
    } catch (const std::exception&) {
        // Housekeeping: the next start tries again.
    }
    staged_.clear();
    move_findings_out(head, staged_);
    // A recording still running here lost its writer (killed, crashed).
    Recordings(store_, staged_).end_with_session(head);
    store_.commit(head, staged_);
    staged_.clear();
}

void Writer::register_client() {
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    if (head["sid"] != role_.sid || head["status"] != "active") return;
    register_input_client(head, role_.actor, role_.client_key);
    mark_connection(head, role_.actor, role_.client_key, ::getpid(), true,
                    Json{{"client", role_.client},
                         {"vision", role_.vision},
                         {"role", role_.owner ? "owner" : "attached"},
                         {"since", now_text()}});
    connected_ = true;
    store_.commit(head);
}

void Writer::unregister_client() {
    if (!std::exchange(connected_, false)) return;
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    if (head["sid"] != role_.sid) return;
    mark_connection(head, role_.actor, role_.client_key, ::getpid(), false);
    store_.commit(head);
}

void Writer::close_session() {
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    if (head["sid"] != role_.sid) return;
    head["status"] = "closed";
    StagedArtifacts staged;
    Recordings(store_, staged).end_with_session(head);
    store_.commit(head, staged);
}

DocumentPtr Writer::document_of(const Json& head) {
    require_doc(head);
    DocumentKind& kind = kind_of(head);
    const std::string docId = head["doc"]["id"].get<std::string>();
    const long long rev = head["doc"]["rev"].get<long long>();
    const Json* ref = member(head["current"], kind.source_key());
    if (!ref) throw ToolError("store_damaged", "The current revision has no editable source.");
    const std::string sha = (*ref)["sha256"].get<std::string>();
    if (cache_ && cache_->doc == docId && cache_->rev == rev && cache_->sha256 == sha)
        return cache_->document;
    const QByteArray bytes =
        store_.read_relative((*ref)["path"].get<std::string>(), kMaxSceneArtifactBytes);
    if (sha256_hex(bytes) != sha)
        throw ToolError("store_damaged", "The current source does not match its record.");
    cache_ = CachedDocument{docId, rev, sha, kind.read(bytes, head["doc"])};
    return cache_->document;
}

RecordingActor Writer::recorder() const {
    return RecordingActor{role_.actor, role_.client_key, role_.client};
}

KindContext Writer::context(Json& state) {
    return KindContext{store_, staged_, state, role_.actor};
}

// Renders the artifacts of a new revision and records it as current; the
// files are written when the change is committed, before the head.
// recordSources records the sources before and after as the change, for the
// kinds that undo by comparing them.
void Writer::commit_revision(Json& head, DocumentPtr document, long long rev,
                             const std::string& summary, const Json& changes, bool recordSources) {
    DocumentKind& kind = kind_of(head);
    const std::string docId = head["doc"]["id"].get<std::string>();
    const RevisionPlace place{docId, rev, revision_dir(docId, rev) + "/"};
    Json& state = kind_state_of(head);
    KindContext ctx = context(state);
    const Json before = head["current"].is_object() && head["doc"]["id"] == docId
                            ? head["current"].value(kind.source_key(), Json(nullptr))
                            : Json(nullptr);
    const bool recording = !recordings_of(head)["active"].is_null();
    // The revision this one follows, for the recording to see what changed
    // and for a kind that renders only what changed.
    const bool follows = !before.is_null() && head["doc"]["rev"] == rev - 1;
    const DocumentPtr previous =
        (recording || kind.reuses_previous()) && follows ? document_of(head) : nullptr;
    if (kind.reuses_previous() && previous) {
        ctx.previous = previous.get();
        ctx.previous_snap = head["current"];
    }
    Rendered rendered = kind.render(ctx, *document, place);
    Json record = changes;
    if (recordSources)
        record = Json{{"before", before}, {"after", rendered.snap[kind.source_key()]}};
    if (!record.is_null())
        staged_.add_record(
            place.dir + "change.json",
            QByteArray::fromStdString(dump_compact(Json{{"client", role_.client_key},
                                                        {"request_id", request_in_progress_},
                                                        {"changes", record}})));
    const auto canvas = kind.canvas(*document);
    head["doc"]["canvas"] = Json::array({canvas[0], canvas[1]});
    head["doc"]["rev"] = rev;
    head["current"] = rendered.snap;
    Json& found = rendered.findings;
    if (found.size() > kMaxSessionFindings)
        found.erase(found.begin() + kMaxSessionFindings, found.end());
    head["findings"] = std::move(found);
    if (!head["findings"].empty())
        staged_.add_record(findings_record_path(docId, rev),
                           QByteArray::fromStdString(dump_compact(head["findings"])));
    head["session_members"] = std::move(rendered.session);
    Json& revisions = head["revisions"];
    revisions.push_back(
        Json{{"rev", rev},
             {"doc", docId},
             {"snap", head["current"]},
             {"summary", cut_code_points(summary, kMaxSummaryCodePoints)},
             {"actor", role_.actor},
             // Who did it: the agent's clientInfo name (the
             // person's revisions need none).
             {"client",
              role_.actor == "human" ? Json(nullptr) : Json(cut_code_points(role_.client, 100))},
             {"at", now_text()}});
    if (revisions.size() > kSessionRevisions)
        revisions.erase(
            revisions.begin(),
            revisions.begin() + static_cast<std::ptrdiff_t>(revisions.size() - kSessionRevisions));
    logs_.revisions.push_back(docId + "/" + std::to_string(rev));
    register_current(head);
    bound_derived(head, staged_);
    if (recording) {
        const std::string pngPath = head["current"]["png"]["path"].get<std::string>();
        // A copy, not a reference into the staged entries: recording the frame
        // stages its snapshot, which can move every entry.
        std::optional<QByteArray> png = kind.recorded_picture(previous.get(), *document);
        for (const auto& entry : staged_.entries())
            if (!png && entry.relative == pngPath) {
                png = entry.bytes;
                break;
            }
        if (png) Recordings(store_, staged_).revision(head, *png, journal_type_, recorder());
    }
    pending_cache_ =
        CachedDocument{docId, rev, head["current"][kind.source_key()]["sha256"].get<std::string>(),
                       std::move(document)};
}

Json Writer::load_history(const std::string& clientKey) {
    if (auto h = store_.read_record(history_path(clientKey), 16 * 1024 * 1024); h && h->is_object())
        return *h;
    return Json{{"undo", Json::array()}, {"redo", Json::array()}};
}

template <typename F>
Json Writer::change(const std::string& tool, const Json& args, F&& body) {
    auto lock = store_.lock_mutations();
    // Files of a change that fails are never written.
    staged_.clear();
    logs_ = {};
    pending_cache_.reset();
    struct Unstage {
        Writer& w;
        ~Unstage() {
            w.staged_.clear();
            w.logs_ = {};
            w.pending_cache_.reset();
            w.request_in_progress_.clear();
        }
    } unstage{*this};
    Json head = store_.load_head();
    store_.repair_session(head);
    if (head["sid"] != role_.sid || (!role_.owner && store_.live_owner_sid() != role_.sid))
        throw ToolError("document_changed",
                        "The session's owning writer has ended; open the project again.",
                        Json{{"sid", head["sid"]}});
    const Json* requestId = request_id_of(args);
    const std::string print = fingerprint(tool, args);
    if (requestId) {
        request_in_progress_ = requestId->get<std::string>();
        if (auto record =
                store_.read_record(request_record_path(request_in_progress_), kMaxRecordBytes)) {
            // A record staged by a change that was never committed (the
            // writer died before its head was replaced) does not count: the
            // revision it names must be committed and carry this request.
            bool committed = record->value("serial", 0LL) <= head.value("serial", 0LL);
            if (committed && record->contains("doc")) {
                const std::string doc = (*record)["doc"].get<std::string>();
                const long long rev = (*record)["rev"].get<long long>();
                committed = false;
                for (const Json& d : head["docs"])
                    if (d["id"] == doc && d["rev"].get<long long>() >= rev) committed = true;
                const auto change =
                    committed ? store_.read_record(revision_dir(doc, rev) + "/change.json",
                                                   kMaxRecordBytes)
                              : std::nullopt;
                const auto marker =
                    committed ? store_.read_record(revision_dir(doc, rev) + "/request.json", 4096)
                              : std::nullopt;
                // A revision folder is published before the head that names
                // it, so one that is gone was pruned: it was committed long ago.
                const bool pruned = committed && !look(store_.absolute(revision_dir(doc, rev)));
                committed = pruned ||
                            (change && change->value("request_id", "") == request_in_progress_) ||
                            (marker && marker->value("request_id", "") == request_in_progress_);
            }
            if (committed) {
                if ((*record)["fingerprint"] != print)
                    throw ToolError("idempotency_conflict",
                                    "This request_id was already used for a different change.",
                                    Json{{"request_id", *requestId}});
                return (*record)["result"];
            }
        }
    }
    const long long revBefore = has_doc(head) ? head["doc"]["rev"].get<long long>() : -1;
    const Json docBefore = has_doc(head) ? head["doc"]["id"] : Json(nullptr);
    Json result = body(head);
    if (requestId) {
        Json record{{"request_id", *requestId},
                    {"fingerprint", print},
                    {"result", result},
                    {"serial", head.value("serial", 0LL) + 1}};
        if (has_doc(head) &&
            (head["doc"]["id"] != docBefore || head["doc"]["rev"].get<long long>() != revBefore)) {
            record["doc"] = head["doc"]["id"];
            record["rev"] = head["doc"]["rev"];
            // A revision without a change record (a new document, an undo)
            // still names the request that made it; a change record names it
            // already, and one file fewer is one flush fewer.
            const std::string dir = revision_dir(head["doc"]["id"].get<std::string>(),
                                                 head["doc"]["rev"].get<long long>());
            const auto& entries = staged_.entries();
            if (std::none_of(entries.begin(), entries.end(),
                             [&](const auto& e) { return e.relative == dir + "/change.json"; }))
                staged_.add_record(
                    dir + "/request.json",
                    QByteArray::fromStdString(dump_compact(Json{{"request_id", *requestId}})));
        }
        const std::string path = request_record_path(request_in_progress_);
        staged_.add_record(path, QByteArray::fromStdString(dump_compact(record)));
        logs_.requests.push_back(request_log_line(path, role_.client_key));
    }
    store_.commit(head, staged_, logs_);
    if (pending_cache_) cache_ = std::move(pending_cache_);
    return result;
}

Json Writer::call(const std::string& tool, const Json& args) {
    if (!args.is_object())
        throw ToolError("invalid_arguments", "Tool arguments must be an object.");
    // A joined client is not left working on a session nobody keeps: once
    // the owner (the desktop app) has ended it, every call says to reconnect,
    // and the reconnected writer owns the project or joins the next session.
    if (role_.joined && store_.live_owner_sid() != role_.sid)
        throw ToolError("session_ended",
                        "The session this client joined has ended (the application that owned "
                        "the project closed it). Reconnect: restart this MCP server, which then "
                        "owns the project or joins its new session.",
                        Json{{"sid", role_.sid}, {"reconnect", true}});
    auto gate = [&](Json& head) {
        const std::string s = head["ai_control"]["state"].get<std::string>();
        if (role_.actor == "agent" && (s == "pausing" || s == "paused"))
            throw ToolError(
                "ai_paused",
                "The user has paused AI editing of this project; wait until it is resumed.",
                Json{{"ai_control", head["ai_control"]}});
    };
    if (tool == "doc") return doc_tool(args);
    if (tool == "apply")
        return change(tool, args, [&](Json& head) {
            gate(head);
            return apply(head, args);
        });
    if (tool == "history") {
        const std::string action = string_arg(args, "action", 16);
        if (action == "list") {
            auto lock = store_.lock_mutations();
            const Json head = store_.load_head();
            const Json h = load_history(role_.client_key);
            return Json{{"ok", true},
                        {"undo", h.value("undo", Json::array()).size()},
                        {"redo", h.value("redo", Json::array()).size()},
                        {"edit_context", edit_context_of(head)}};
        }
        return change(tool, args, [&](Json& head) {
            gate(head);
            return history(head, args);
        });
    }
    if (tool == "inspect") {
        auto lock = store_.lock_mutations();
        const Json head = store_.load_head();
        return inspect(head, args);
    }
    if (tool == "export")
        return change(tool, args, [&](Json& head) {
            gate(head);
            return export_file(head, args);
        });
    if (tool == "input" && member(args, "action") && args["action"] == "read")
        return read_context(args);
    if (tool == "input")
        return change(tool, args, [&](Json& head) {
            gate(head);
            check_edit(head, args, false);
            const std::string action = string_arg(args, "action", 16);
            Json result;
            if (action == "import")
                result = import_image(head, store_, staged_, args);
            else if (action == "select")
                result = select_context(head, store_, staged_, args);
            else
                throw ToolError("invalid_arguments",
                                "input action must be import, select or read.");
            result["image_inputs"] = image_inputs_of(head);
            result["edit_context"] = edit_context_of(head);
            return result;
        });
    throw ToolError("unknown_tool", "There is no tool named " + tool + ".");
}

Json Writer::doc_tool(const Json& args) {
    const std::string action = string_arg(args, "action", 32);
    auto gate = [&](Json& head) {
        const std::string s = head["ai_control"]["state"].get<std::string>();
        if (role_.actor == "agent" && (s == "pausing" || s == "paused"))
            throw ToolError(
                "ai_paused",
                "The user has paused AI editing of this project; wait until it is resumed.",
                Json{{"ai_control", head["ai_control"]}});
    };
    if (action == "status") {
        auto lock = store_.lock_mutations();
        const Json head = store_.load_head();
        store_.repair_session(head);
        return status(head);
    }
    if (action == "new")
        return change("doc", args, [&](Json& head) {
            gate(head);
            return new_document(head, args);
        });
    if (action == "open")
        return change("doc", args, [&](Json& head) {
            gate(head);
            return open_document(head, args);
        });
    if (action == "bundle_save")
        return change("doc", args, [&](Json& head) {
            gate(head);
            return bundle_save(head, args);
        });
    if (action == "bundle_load") {
        // The bundle is read and checked before the project is locked: only
        // the commit of the loaded document waits for other changes.
        LoadedBundle bundle =
            load_bundle(store_, QString::fromStdString(string_arg(args, "path", 4096)));
        return change("doc", args, [&](Json& head) {
            gate(head);
            return bundle_load(head, args, bundle);
        });
    }
    if (action == "ai_pause")
        return change("doc", args, [&](Json& head) { return ai_gate(head, args, true); });
    if (action == "ai_resume")
        return change("doc", args, [&](Json& head) { return ai_gate(head, args, false); });
    if (action == "recording_start" || action == "recording_stop" || action == "prompt_register")
        return change("doc", args, [&](Json& head) { return recording(head, args, action); });
    if (action == "viewer")
        throw ToolError("unsupported_action",
                        "This writer has no viewer; the desktop app shows the session.");
    throw ToolError("invalid_arguments", "Unknown doc action: " + action + ".");
}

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
        const Json summary = kind_of(head).inspect(*document_of(head), "summary");
        if (head["mode"] == "vector") out["objects"] = summary["objects"].size();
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
    const std::string mode = string_arg(args, "mode", 16, "vector");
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
        const std::string path = string_arg(args, "path", 4096);
        const QString lower = QString::fromStdString(path).toLower();
        std::string mode = string_arg(args, "mode", 16);
        if (mode.empty())
            mode = lower.endsWith(".mid") || lower.endsWith(".midi") ? "music"
                   : lower.endsWith(".wav")                          ? "audio"
                                                                     : "";
        DocumentKind* kind = kind_for(mode);
        if (!kind)
            throw ToolError("unsupported_format",
                            "doc open reads a staged MIDI (.mid, .midi) or WAV (.wav) file.");
        Json state = Json::object();
        KindContext ctx = context(state);
        Created created = kind->open(ctx, args);
        return start_document(head, *kind, std::move(created), std::move(state));
    }
    const std::string id = string_arg(args, "doc", 64);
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

Json Writer::apply(Json& head, const Json& args) {
    check_edit(head, args, true);
    require_doc(head);
    DocumentKind& kind = kind_of(head);
    for (const char* key : {"ops", "pixel_ops", "music_ops", "audio_ops"})
        if (member(args, key) && key != kind.ops_key())
            throw ToolError("unsupported_mode",
                            std::string(key) +
                                " need a document of that kind; the current "
                                "document is a " +
                                kind.mode() + " document, changed with " + kind.ops_key() + ".",
                            Json{{"mode", kind.mode()}});
    if (!member(args, kind.ops_key()))
        throw ToolError("invalid_ops", "apply needs " + kind.ops_key() + ".");
    // Every entry must fit its row of the operation table (the tool list's
    // item schema) before the kind judges what it does to the document.
    if (const ops::OperationSet* set = operation_set(kind.ops_key()))
        check_operations(*set, args[kind.ops_key()]);
    const std::string note = string_arg(args, "note", kMaxNoteCodePoints);
    if (const Json* prompt = member(args, "prompt_id"); prompt && !prompt->is_null())
        string_arg(args, "prompt_id", 200);
    DocumentPtr current = document_of(head);
    KindContext ctx = context(kind_state_of(head));
    Applied applied = kind.apply(ctx, *current, args);
    journal_type_ = "apply";
    const std::string summary = describe_ops(args[kind.ops_key()], note);
    const long long rev = head["doc"]["rev"].get<long long>() + 1;
    commit_revision(head, std::move(applied.document), rev, summary, applied.change,
                    applied.change.is_null());
    Json h = load_history(role_.client_key);
    h["undo"].push_back(Json{{"doc", head["doc"]["id"]},
                             {"rev", rev},
                             {"summary", cut_code_points(summary, kMaxSummaryCodePoints)}});
    while (h["undo"].size() > kMaxHistorySteps) h["undo"].erase(h["undo"].begin());
    h["redo"] = Json::array();
    staged_.add_record(history_path(role_.client_key), QByteArray::fromStdString(dump_compact(h)));
    return Json{{"ok", true},
                {"doc", head["doc"]},
                {"rev", head["doc"]["rev"]},
                {"changed", applied.changed},
                {"findings", head["findings"].size()},
                {"edit_context", edit_context_of(head)}};
}

Json Writer::history(Json& head, const Json& args) {
    const std::string action = string_arg(args, "action", 16);
    if (action != "undo" && action != "redo")
        throw ToolError("invalid_arguments", "history action must be undo, redo or list.");
    check_edit(head, args, true);
    require_doc(head);
    DocumentKind& kind = kind_of(head);
    const int steps = int_arg(args, "steps", 1, 50).value_or(1);
    Json h = load_history(role_.client_key);
    Json& from = h[action == "undo" ? "undo" : "redo"];
    Json& to = h[action == "undo" ? "redo" : "undo"];
    DocumentPtr document = document_of(head);
    KindContext ctx = context(kind_state_of(head));
    std::vector<std::string> summaries;
    for (int i = 0; i < steps; ++i) {
        std::optional<Json> record;
        while (!from.empty() && from.back()["doc"] == head["doc"]["id"]) {
            const Json& step = from.back();
            record = store_.read_record(
                revision_dir(step["doc"].get<std::string>(), step["rev"].get<long long>()) +
                    "/change.json",
                kMaxRecordBytes);
            // A step whose revision was pruned, or whose record another
            // change overwrote after a crash, can no longer be taken back.
            if (record && record->value("client", "") == role_.client_key) break;
            record.reset();
            from.erase(from.size() - 1);
        }
        if (!record) {
            if (i == 0)
                throw ToolError("history_empty",
                                action == "undo" ? "There is no change of yours to undo."
                                                 : "There is no undone change of yours to redo.");
            break;
        }
        Json step = from.back();
        document = kind.step(ctx, *document, (*record)["changes"], action == "undo");
        from.erase(from.size() - 1);
        summaries.push_back(step["summary"].get<std::string>());
        to.push_back(std::move(step));
    }
    staged_.add_record(history_path(role_.client_key), QByteArray::fromStdString(dump_compact(h)));
    journal_type_ = action;
    std::string summary = action == "undo" ? "Undo: " : "Redo: ";
    for (std::size_t i = 0; i < summaries.size(); ++i) summary += (i ? "; " : "") + summaries[i];
    commit_revision(head, std::move(document), head["doc"]["rev"].get<long long>() + 1, summary);
    return Json{
        {"ok", true},         {"action", action},          {"steps", summaries.size()},
        {"doc", head["doc"]}, {"rev", head["doc"]["rev"]}, {"edit_context", edit_context_of(head)}};
}

Json Writer::inspect(const Json& head, const Json& args) {
    const std::string lod = string_arg(args, "lod", 16, "summary");
    if (lod != "summary" && lod != "full")
        throw ToolError("invalid_arguments", "lod must be summary or full.");
    Json out{{"ok", true}, {"lod", lod}, {"doc", doc_summary(head)}, {"mode", head["mode"]}};
    if (has_doc(head)) {
        const Json described = kind_of(head).inspect(*document_of(head), lod);
        for (auto it = described.begin(); it != described.end(); ++it) out[it.key()] = it.value();
    } else {
        out["objects"] = Json::array();
    }
    out["findings"] = head["findings"];
    out["ai_control"] = head["ai_control"];
    out["edit_context"] = edit_context_of(head);
    const Json* image = member(args, "image");
    if (image && !image->is_boolean())
        throw ToolError("invalid_arguments", "image must be true or false.");
    if (role_.vision && has_doc(head) && (!image || image->get<bool>()))
        out["image"] = attach_picture(head, args);
    return out;
}

Json Writer::attach_picture(const Json& head, const Json& args) {
    const int maxSide = int_arg(args, "max_side", 16, kMaxVisionSide).value_or(kMaxVisionSide);
    DocumentKind& kind = kind_of(head);
    Json info{{"mime_type", "image/png"}, {"rev", head["doc"]["rev"]}};
    QByteArray png;
    QImage image;
    if (auto picture = kind.vision_picture(*document_of(head), args, maxSide)) {
        image = *picture;
        png = encode_png(image);
        info["source"] = "frame";
    } else {
        // The revision's own preview, checked against its record; sent as it
        // is when it fits, so the agent sees exactly what the person sees.
        const Json* ref = member(head["current"], "png");
        if (!ref) throw ToolError("store_damaged", "The current revision has no preview.");
        png = store_.read_relative((*ref)["path"].get<std::string>(), kMaxSceneArtifactBytes);
        if (sha256_hex(png) != (*ref)["sha256"].get<std::string>())
            throw ToolError("store_damaged", "The current preview does not match its record.");
        info["source"] = "preview";
        info["preview_sha256"] = (*ref)["sha256"];
        if (!image.loadFromData(png, "PNG"))
            throw ToolError("store_damaged", "The current preview cannot be decoded.");
        if (std::max(image.width(), image.height()) > maxSide) {
            image = image.scaled(maxSide, maxSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
            png = encode_png(image);
            info["scaled"] = true;
        }
    }
    info["width"] = image.width();
    info["height"] = image.height();
    info["bytes"] = png.size();
    images_.push_back(std::move(png));
    return info;
}

Json Writer::export_file(Json& head, const Json& args) {
    require_doc(head);
    if (member(args, "edit")) check_edit(head, args, true);
    DocumentKind& kind = kind_of(head);
    const std::string format = string_arg(args, "format", 16);
    const auto formats = kind.export_formats();
    if (std::find(formats.begin(), formats.end(), format) == formats.end()) {
        std::string list;
        for (const auto& f : formats) list += (list.empty() ? "" : ", ") + f;
        throw ToolError("unsupported_format",
                        "A " + kind.mode() + " document exports as " + list + ".",
                        Json{{"formats", formats}});
    }
    const std::string docId = head["doc"]["id"].get<std::string>();
    const std::string rev = std::to_string(head["doc"]["rev"].get<long long>());
    const QString rel = export_path(
        store_,
        string_arg(args, "path", 1024, "out/" + docId + "-r" + rev + kind.export_suffix(format)));
    DocumentPtr document = document_of(head);
    KindContext ctx = context(kind_state_of(head));
    const ExportFile file = kind.export_file(ctx, *document, format, args);
    const std::int64_t largest =
        std::max<std::int64_t>(file.bytes.size(), file.sidecar ? file.sidecar->size() : 0);
    if (largest > kind.export_limit())
        throw ToolError("export_too_large",
                        "The " + format + " export would take " + mebibytes(largest) +
                            "; the app reads at most " + mebibytes(kind.export_limit()) + ".",
                        Json{{"bytes", largest}, {"limit_bytes", kind.export_limit()}});
    Json out{{"ok", true}, {"format", format}, {"path", rel.toStdString()}};
    if (file.sidecar) {
        // The sidecar takes the file's name with its last suffix replaced.
        QString side = rel;
        const int slash = side.lastIndexOf('/');
        const int dot = side.lastIndexOf('.');
        side = (dot > slash + 1 ? side.left(dot) : side) + ".json";
        if (side == rel)
            throw ToolError("path_not_allowed", "The export path must not end in .json.");
        write_export(store_, side, *file.sidecar);
        out["metadata_path"] = side.toStdString();
        out["metadata_bytes"] = file.sidecar->size();
        out["metadata_sha256"] = sha256_hex(*file.sidecar);
    }
    write_export(store_, rel, file.bytes);
    out["bytes"] = file.bytes.size();
    out["sha256"] = sha256_hex(file.bytes);
    out["doc"] = docId;
    out["rev"] = head["doc"]["rev"];
    out["edit_context"] = edit_context_of(head);
    return out;
}

namespace {

std::string base_name(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

}  // namespace

Json Writer::bundle_save(Json& head, const Json& args) {
    require_doc(head);
    if (member(args, "edit")) check_edit(head, args, true);
    const std::string name = string_arg(args, "name", 100);
    DocumentKind& kind = kind_of(head);
    // Every artifact of the revision under its file name, and the project
    // files the document plays (audio assets) under assets/.
    std::vector<BundleEntry> entries;
    for (auto it = head["current"].begin(); it != head["current"].end(); ++it) {
        const Json* path = member(it.value(), "path");
        const Json* sha = member(it.value(), "sha256");
        const Json* bytes = member(it.value(), "bytes");
        if (!path || !path->is_string() || !sha || !sha->is_string() || !bytes) continue;
        entries.push_back(BundleEntry{
            FileRef{path->get<std::string>(), bytes->get<qint64>(), sha->get<std::string>()},
            base_name(path->get<std::string>())});
    }
    for (const FileRef& f : kind.referenced_files(*document_of(head)))
        entries.push_back(BundleEntry{f, "assets/" + base_name(f.path)});
    const std::string source =
        base_name(head["current"][kind.source_key()]["path"].get<std::string>());
    const FileRef manifest = save_bundle(store_, head, name, source, entries);
    const std::string folder = manifest.path.substr(0, manifest.path.rfind('/'));
    return Json{{"ok", true},
                {"path", folder},
                {"bundle", folder},
                {"manifest", manifest.to_json()},
                {"edit_context", edit_context_of(head)}};
}

Json Writer::bundle_load(Json& head, const Json&, LoadedBundle& bundle) {
    Created created;
    Json state = Json::object();
    DocumentKind* kind = kind_for(bundle.mode);
    if (bundle.mode == "vector") {
        layout(bundle.scene);
        state = Json{{"next_object", 0}};
        created =
            Created{vector_document(std::move(bundle.scene)), bundle.title, "Bundle loaded", {}};
    } else {
        DocumentPtr document;
        try {
            document = kind->read(bundle.source, Json::object());
        } catch (const ToolError&) {
            throw ToolError("invalid_bundle", "The bundle cannot be loaded: its " + bundle.mode +
                                                  " document is not valid.");
        }
        // The files the document plays come from the bundle, each the one
        // its record names; one already in the project is the same file.
        // They are written before the revision is rendered, which reads
        // them; being named by their content, an unused one harms nothing.
        for (const FileRef& f : kind->referenced_files(*document)) {
            const auto it = bundle.files.find("assets/" + base_name(f.path));
            if (it == bundle.files.end() || it->second.size() != f.bytes ||
                sha256_hex(it->second) != f.sha256)
                throw ToolError("invalid_bundle",
                                "The bundle cannot be loaded: it lacks the file " +
                                    base_name(f.path) + " its document plays.");
            const QFileInfo existing(store_.absolute(f.path));
            if (!existing.exists() || existing.size() != f.bytes)
                write_export(store_, QString::fromStdString(f.path), it->second);
        }
        created = Created{std::move(document), bundle.title, "Bundle loaded", {}};
    }
    Json result = start_document(head, *kind, std::move(created), std::move(state));
    return Json{{"ok", true}, {"doc", result["doc"]}, {"edit_context", result["edit_context"]}};
}

Json Writer::recording(Json& head, const Json& args, const std::string& action) {
    if (member(args, "edit")) check_edit(head, args, false);
    Recordings recordings(store_, staged_);
    if (action == "recording_start") {
        require_doc(head);
        const Json* png = member(head["current"], "png");
        if (!png) throw ToolError("store_damaged", "The current revision has no picture.");
        const QByteArray bytes =
            store_.read_relative((*png)["path"].get<std::string>(), kMaxSceneArtifactBytes);
        if (sha256_hex(bytes) != (*png)["sha256"].get<std::string>())
            throw ToolError("store_damaged", "The current picture does not match its record.");
        const Json summary = recordings.start(head, bytes, recorder());
        return Json{{"ok", true}, {"recording", summary}, {"edit_context", edit_context_of(head)}};
    }
    const std::string id = string_arg(args, "recording_id", 200);
    if (action == "recording_stop") {
        const Json summary = recordings.stop(head, id, recorder());
        return Json{{"ok", true}, {"recording", summary}, {"edit_context", edit_context_of(head)}};
    }
    const Json* text = member(args, "text");
    if (!text || !text->is_string())
        throw ToolError("invalid_arguments", "prompt_register needs text.");
    const Json prompt = recordings.prompt(head, id, text->get<std::string>(), recorder());
    return Json{{"ok", true},
                {"prompt", prompt},
                {"recording", recordings_of(head)["active"]},
                {"edit_context", edit_context_of(head)}};
}

Json Writer::ai_gate(Json& head, const Json& args, bool pause) {
    if (role_.actor != "human")
        throw ToolError("ai_control_forbidden",
                        "Only the person using the desktop app can pause or resume AI editing.");
    check_edit(head, args, false);
    Json& control = head["ai_control"];
    const std::string current = control["state"].get<std::string>();
    std::string text;
    if (!pause) {
        text = string_arg(args, "text", kMaxInstructionUtf16);
        if (utf16_length(text) > kMaxInstructionUtf16)
            throw ToolError("invalid_arguments",
                            "The instruction is longer than 2000 UTF-16 code units.");
    }
    // Changes run one at a time under the mutation lock, so once a pause is
    // committed no agent write is in flight: it goes straight to "paused".
    const std::string target = pause ? "paused" : "running";
    if (current != target) {
        control["state"] = target;
        control["epoch"] = control["epoch"].get<long long>() + 1;
        if (!pause)
            head["ai_instruction"] =
                text.empty()
                    ? Json(nullptr)
                    : Json{{"text", text}, {"epoch", control["epoch"]}, {"at", now_text()}};
        Recordings(store_, staged_).gate(head, recorder());
    }
    return Json{{"ok", true},
                {"ai_control", control},
                {"ai_instruction", head["ai_instruction"]},
                {"edit_context", edit_context_of(head)}};
}

}  // namespace talvenor::core

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxDeliveries = 256;

}  // namespace

Json Writer::read_context(const Json& /*args*/) {
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    if (head["sid"] != role_.sid || head["status"] != "active")
        throw ToolError("document_changed", "The session has ended; open the project again.");
    Json lib = image_inputs_of(head);
    const Json& context = lib["context"];
    if (!context.is_object())
        throw ToolError("no_context", "No AI context is confirmed for this project.",
                        Json{{"context_rev", lib["context_rev"]}});
    // Only the client the person chose may read it.
    const Json& target = context["target"];
    if (role_.actor != "agent" || target["client_id"] != role_.client_key)
        throw ToolError("context_not_for_client",
                        "The AI context was confirmed for another client.",
                        Json{{"client_id", role_.client_key}});
    const bool images = context["modality"] == "image" && role_.vision;
    Json items = Json::array();
    for (const Json& item : context["items"]) {
        Json out{{"asset_id", item["asset_id"]},
                 {"region", item["region"]},
                 {"derivative", item["derivative"]}};
        for (const Json& a : lib["assets"])
            if (a["asset_id"] == item["asset_id"])
                out["asset"] =
                    Json{{"name", a["name"]}, {"mime", a["mime"]},   {"w", a["w"]},
                         {"h", a["h"]},       {"bytes", a["bytes"]}, {"sha256", a["sha256"]}};
        items.push_back(std::move(out));
    }
    std::vector<QByteArray> pictures;
    if (images)
        for (const Json& item : context["items"]) {
            const Json& ref = item["derivative"];
            QByteArray png =
                store_.read_relative(ref["path"].get<std::string>(), kMaxSceneArtifactBytes);
            if (sha256_hex(png) != ref["sha256"].get<std::string>())
                throw ToolError("store_damaged",
                                "A derived context image does not match its record.");
            pictures.push_back(std::move(png));
        }
    const std::string deliveryId = new_uuid4().toStdString();
    Json& stored = head["image_inputs"];
    if (!stored.is_object()) stored = lib;
    Json& deliveries = stored["deliveries"];
    if (!deliveries.is_array()) deliveries = Json::array();
    deliveries.push_back(Json{{"delivery_id", deliveryId},
                              {"context_id", context["context_id"]},
                              {"client_id", role_.client_key},
                              {"status", "response_prepared"},
                              {"images", pictures.size()},
                              {"at", now_text()}});
    while (deliveries.size() > kMaxDeliveries) deliveries.erase(0);
    store_.commit(head);
    pending_delivery_ = deliveryId;
    for (QByteArray& p : pictures) images_.push_back(std::move(p));
    Json out{{"ok", true},
             {"context_id", context["context_id"]},
             {"context_rev", lib["context_rev"]},
             {"modality", context["modality"]},
             {"target", target},
             {"max_side", context["max_side"]},
             {"stale", lib["stale"]},
             {"items", items},
             {"images", images},
             {"delivery_id", deliveryId}};
    if (context["modality"] == "image" && !role_.vision)
        out["images_withheld"] =
            "This client connected with --vision off; images need --vision on.";
    return out;
}

void Writer::finish_delivery(bool written) {
    if (pending_delivery_.empty()) return;
    const std::string id = std::exchange(pending_delivery_, {});
    auto lock = store_.lock_mutations();
    Json head = store_.load_head();
    Json& lib = head["image_inputs"];
    if (!lib.is_object() || !lib.contains("deliveries") || !lib["deliveries"].is_array()) return;
    for (Json& d : lib["deliveries"])
        if (d.is_object() && d.value("delivery_id", "") == id) {
            d["status"] = written ? "stream_write_completed" : "stream_write_failed";
            store_.commit(head);
            return;
        }
}

}  // namespace talvenor::core
