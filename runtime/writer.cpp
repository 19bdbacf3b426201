/*
 * Carries a tool call from its name and arguments to a handler, and keeps the project head in step
 * with the session's start, its end and its client connections. A call is matched to a row of one
 * static table; the row says which preparation runs first, whether the pause gate applies, and
 * whether the handler runs under a plain lock, through the change path or on its own. The session
 * methods each take the mutation lock, load the head, edit it and commit it before the lock is
 * released. All but the opening one first compare the head's sid with this writer's, so a writer
 * whose session was replaced leaves the newer one alone.
 */
#include "writer.h"

#include <unistd.h>

#include "inputs.h"
#include "recordings.h"
#include "tool_error.h"
#include "writer_parts.h"

namespace talvenor::core {

namespace {

// The tools whose action is read, and refused unless it is text of at most
// this many characters, before anything else; input only compares its action
// here and judges it once the gate and the edit context have passed.
struct ActionRead {
    std::string_view tool;
    std::size_t limit;
};
// A tool with actions that is not listed here, such as input, gets the lenient reading in
// route_of, where a missing action is not refused at once.
constexpr ActionRead kActionReads[] = {{"doc", 32}, {"history", 16}};

}  // namespace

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
    // The staged list is a member shared with other changes, so it is emptied first to keep
    // earlier entries out of this commit, and again afterwards so the next change starts with
    // none.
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
    // Returning here leaves connected_ false, so a later unregister_client does nothing either.
    if (head["sid"] != role_.sid || head["status"] != "active") return;
    register_input_client(head, role_.actor, role_.client_key);
    mark_connection(head, role_.actor, role_.client_key, ::getpid(), true,
                    Json{{"client", role_.client},
                         {"vision", role_.vision},
                         {"role", role_.owner ? "owner" : "attached"},
                         {"since", now_text()}});
    // Set before the commit, so that unregister_client still tries to take the client off the list
    // if the commit throws.
    connected_ = true;
    store_.commit(head);
}

void Writer::unregister_client() {
    // The flag is cleared as it is read, so a second call returns without taking the lock, and a
    // removal that fails is not tried again.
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
    // A local list, so files an interrupted change left in staged_ are not committed along with
    // the closing.
    StagedArtifacts staged;
    Recordings(store_, staged).end_with_session(head);
    store_.commit(head, staged);
}

// The first row of a tool decides whether it has actions at all: an empty action there makes
// route_of return that row at once. Otherwise the order within a tool does not matter, since an
// exact action wins over "*" wherever it stands.
const std::vector<WriterRoute>& Writer::routes() {
    using A = Access;
    static const std::vector<WriterRoute> table{
        {"doc", "status", A::Read, false,
         [](Writer& w, Json& head, WriterCall&) {
             w.store_.repair_session(head);
             return w.status(head);
         }},
        {"doc", "new", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.new_document(head, c.args); }},
        {"doc", "open", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.open_document(head, c.args); }},
        {"doc", "bundle_save", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.bundle_save(head, c.args); }},
        {"doc", "bundle_load", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.bundle_load(head, *c.bundle); },
         [](Writer& w, WriterCall& c) {
             // Fills the bundle that this row's run dereferences, so it must come first. It also
             // precedes the pause gate: a paused agent's bundle is read before the call is
             // refused, and an unreadable path fails before the project is locked.
             c.bundle = load_bundle(w.store_,
                                    QString::fromStdString(string_argument(c.args, "path", 4096)));
         }},
        {"doc", "ai_pause", A::Change, false,
         [](Writer& w, Json& head, WriterCall& c) { return w.ai_gate(head, c.args, true); }},
        {"doc", "ai_resume", A::Change, false,
         [](Writer& w, Json& head, WriterCall& c) { return w.ai_gate(head, c.args, false); }},
        {"doc", "recording_start", A::Change, false,
         [](Writer& w, Json& head, WriterCall& c) { return w.recording(head, c.args, c.action); }},
        {"doc", "recording_stop", A::Change, false,
         [](Writer& w, Json& head, WriterCall& c) { return w.recording(head, c.args, c.action); }},
        {"doc", "prompt_register", A::Change, false,
         [](Writer& w, Json& head, WriterCall& c) { return w.recording(head, c.args, c.action); }},
        {"apply", "", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.apply(head, c.args); }},
        {"history", "undo", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.history(head, c.args); }},
        {"history", "redo", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.history(head, c.args); }},
        {"history", "list", A::Read, false,
         [](Writer& w, Json& head, WriterCall&) { return w.history_list(head); }},
        {"history", "*", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.history(head, c.args); }},
        {"inspect", "", A::Read, false,
         [](Writer& w, Json& head, WriterCall& c) { return w.inspect(head, c.args); }},
        {"export", "", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.export_file(head, c.args); }},
        {"input", "import", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.change_inputs(head, c.args); }},
        {"input", "select", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.change_inputs(head, c.args); }},
        {"input", "read", A::Own, false,
         [](Writer& w, Json&, WriterCall& c) { return w.read_context(c.args); }},
        {"input", "*", A::Change, true,
         [](Writer& w, Json& head, WriterCall& c) { return w.change_inputs(head, c.args); }},
    };
    return table;
}

// For example, history with "foo" passes the limit of 16, matches no exact row and gets the "*"
// row, whose handler judges it; doc with "foo" has no such row and ends in invalid_arguments. For
// apply, the action stays empty whatever the arguments say.
const WriterRoute& Writer::route_of(const std::string& tool, const Json& args,
                                    std::string& action) {
    const std::vector<WriterRoute>& table = routes();
    const auto first = std::find_if(table.begin(), table.end(),
                                    [&](const WriterRoute& r) { return r.tool == tool; });
    if (first == table.end())
        throw ToolError("unknown_tool", "There is no tool named " + tool + ".");
    if (first->action.empty()) return *first;
    const auto read = std::find_if(std::begin(kActionReads), std::end(kActionReads),
                                   [&](const ActionRead& r) { return r.tool == tool; });
    if (read != std::end(kActionReads)) {
        action = string_argument(args, "action", read->limit);
    } else {
        // A missing or non-text action becomes empty, which equals no input row's action and so
        // falls to the "*" row.
        const Json* given = member(args, "action");
        action = given && given->is_string() ? given->get<std::string>() : std::string();
    }
    // Only remembered during the scan, because an exact match may still follow.
    const WriterRoute* any = nullptr;
    for (const WriterRoute& r : table) {
        if (r.tool != tool) continue;
        if (r.action == action) return r;
        if (r.action == "*") any = &r;
    }
    if (any) return *any;
    if (tool == "doc" && action == "viewer")
        throw ToolError("unsupported_action",
                        "This writer has no viewer; the desktop app shows the session.");
    throw ToolError("invalid_arguments", "Unknown " + tool + " action: " + action + ".");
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
    // Holds references to tool and args, so it must not outlive this call; route_of fills in its
    // empty action next.
    WriterCall call{tool, {}, args, std::nullopt};
    const WriterRoute& route = route_of(tool, args, call.action);
    if (route.prepare) route.prepare(*this, call);
    switch (route.access) {
        case Access::Read: {
            // Held until the handler has returned, so no other change can commit while the result
            // is being built from this head.
            auto lock = store_.lock_mutations();
            Json head = store_.load_head();
            if (route.gated) refuse_if_paused(head);
            return route.run(*this, head, call);
        }
        case Access::Change:
            // The gate is judged on the head that change() hands over, the same one the handler
            // then edits, not on a copy loaded earlier.
            return change(tool, args, [&](Json& head) {
                if (route.gated) refuse_if_paused(head);
                return route.run(*this, head, call);
            });
        case Access::Own:
            break;
    }
    // A row that locks by itself reads no head here, so it cannot be gated.
    Json none;
    // The null head only satisfies the signature; the input read row ignores it and passes on the
    // arguments alone.
    return route.run(*this, none, call);
}

}  // namespace talvenor::core
