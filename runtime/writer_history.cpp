// apply, and each client's undo and redo of its own changes.
#include "operation_sets.h"
#include "text_rules.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

constexpr std::size_t kMaxHistorySteps = 200;
constexpr std::size_t kMaxNoteCodePoints = 1000;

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

}  // namespace

Json Writer::load_history(const std::string& clientKey) {
    if (auto h = store_.read_record(history_path(clientKey), 16 * 1024 * 1024); h && h->is_object())
        return *h;
    return Json{{"undo", Json::array()}, {"redo", Json::array()}};
}

Json Writer::history_list(const Json& head) {
    const Json h = load_history(role_.client_key);
    return Json{{"ok", true},
                {"undo", h.value("undo", Json::array()).size()},
                {"redo", h.value("redo", Json::array()).size()},
                {"edit_context", edit_context_of(head)}};
}

Json Writer::apply(Json& head, const Json& args) {
    check_edit(head, args, true);
    require_doc(head);
    DocumentKind& kind = kind_of(head);
    for (const DocumentKind* other : document_kinds())
        if (other != &kind && member(args, other->ops_key()))
            throw ToolError("unsupported_mode",
                            other->ops_key() +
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
    const std::string note = string_argument(args, "note", kMaxNoteCodePoints);
    if (const Json* prompt = member(args, "prompt_id"); prompt && !prompt->is_null())
        string_argument(args, "prompt_id", 200);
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
    const std::string action = string_argument(args, "action", 16);
    if (action != "undo" && action != "redo")
        throw ToolError("invalid_arguments", "history action must be undo, redo or list.");
    check_edit(head, args, true);
    require_doc(head);
    DocumentKind& kind = kind_of(head);
    const int steps = static_cast<int>(int_argument(args, "steps", 1, 50, 1));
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

}  // namespace talvenor::core
