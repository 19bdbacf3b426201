// Revisions of the current document: its cached typed document, new
// revisions with their artifacts, and the document registry they keep current.
#include <QDateTime>
#include <set>

#include "base/sha256.h"
#include "recordings.h"
#include "text_rules.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxDocuments = 256;
constexpr qint64 kMaxFindingsRecordBytes = 16 * 1024 * 1024;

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

}  // namespace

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

}  // namespace talvenor::core
