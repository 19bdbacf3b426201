// The writer's edit contexts and its change transaction: every change runs
// under the mutation lock on the latest head, with its request records.
#include <QDateTime>
#include <algorithm>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

// A digest of a call's arguments: member order does not matter, any other
// difference does. Only the digest is kept, never the arguments.
std::string fingerprint(const std::string& tool, const Json& args) {
    return sha256_hex(QByteArray::fromStdString(
        nlohmann::json(Json{{"tool", tool}, {"arguments", args}}).dump()));
}

}  // namespace

bool has_doc(const Json& head) {
    return head["doc"].is_object() && !head["doc"].empty();
}

std::string now_text() {
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs).toStdString();
}

const Json* request_id_of(const Json& args) {
    const Json* edit = member(args, "edit");
    const Json* id = edit ? member(*edit, "request_id") : nullptr;
    // A prompt registration names its request outside an edit context.
    if (!edit) id = member(args, "request_id");
    return id && id->is_string() && !id->get_ref<const std::string&>().empty() ? id : nullptr;
}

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

Json edit_context_of(const Json& head) {
    const bool doc = has_doc(head);
    return Json{{"sid", head["sid"]},
                {"doc", doc ? head["doc"]["id"] : Json(nullptr)},
                {"base_rev", doc ? head["doc"]["rev"] : Json(0)},
                {"shared", false}};
}

Json Writer::change(const std::string& tool, const Json& args,
                    const std::function<Json(Json&)>& body) {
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

}  // namespace talvenor::core
