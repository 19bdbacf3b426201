// The writer's tools: documents, changes with edit safety and idempotent
// request ids, per-actor history, inspection, exports, bundles and the AI
// write gate. Every change runs under the project's mutation lock on the
// latest committed state, so owner and attached processes never lose a change.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "bundles.h"
#include "kinds/document_kind.h"
#include "project_store.h"
#include "recordings.h"

namespace talvenor::core {

struct WriterRole {
    std::string sid;              // the session this process serves
    bool owner = false;           // holds the writer lock
    std::string actor = "agent";  // "human" only when the client claims it explicitly at initialize
    std::string client = "";      // clientInfo.name of the connected client
    // Whose undo history this connection works on: the actor and the client's
    // name, so a client that reconnects finds its own steps again.
    std::string client_key = "agent:";
    std::string engine;   // production engine path given at start, if any
    bool vision = false;  // --vision on: inspect returns the picture as image content
    // --join found a live writer: this process serves its session until the
    // owner ends, and then answers every call with "session_ended".
    bool joined = false;
};

class Writer;

// One tool call on its way through the dispatch table.
struct WriterCall {
    const std::string& tool;
    std::string action;  // empty for a tool without actions
    const Json& args;
    std::optional<LoadedBundle> bundle;  // read before the project is locked
};

// How a row of the dispatch table reaches the project.
enum class Access {
    Read,    // under the mutation lock, on the latest head; commits nothing
    Change,  // through change(): edit context, request records, one commit
    Own,     // the handler locks and commits by itself
};

// One row of the dispatch table. action is "" for a tool without actions,
// and "*" for every action no other row of the tool names (those rows judge
// the action themselves, after the gate and the edit context).
struct WriterRoute {
    std::string_view tool;
    std::string_view action;
    Access access;
    bool gated;  // an agent is refused while the person has paused AI editing
    Json (*run)(Writer& writer, Json& head, WriterCall& call);
    // Work done before the project is locked, so only the commit waits for
    // other changes.
    void (*prepare)(Writer& writer, WriterCall& call) = nullptr;
};

class Writer {
  public:
    Writer(ProjectStore& store, WriterRole role) : store_(store), role_(std::move(role)) {}

    WriterRole& role() { return role_; }

    // PNG pictures the last call returned, for the server to send as image
    // content after its text item; taking them empties the list.
    std::vector<QByteArray> take_images() { return std::exchange(images_, {}); }
    // After the response of an input read was written (or failed to be), its
    // delivery record says so; nothing when no delivery is pending.
    void finish_delivery(bool written);

    // Owner start and end: the session becomes "active" under the new sid, and
    // "closed" when the owner leaves.
    void open_session();
    void close_session();
    // Lists the connected client among those an AI context may name.
    void register_client();
    // The connection ends: the client is no longer listed as connected.
    void unregister_client();

    // Runs one tool; returns its result object (with "ok": true) or throws ToolError.
    Json call(const std::string& tool, const Json& args);

    // Every tool and action the writer answers, and how.
    static const std::vector<WriterRoute>& routes();

  private:
    // The row that answers a call; refuses an unknown tool or doc action.
    static const WriterRoute& route_of(const std::string& tool, const Json& args,
                                       std::string& action);
    // Refuses an agent's call while the person has paused AI editing.
    void refuse_if_paused(const Json& head) const;
    Json status(const Json& head);
    Json new_document(Json& head, const Json& args);
    Json open_document(Json& head, const Json& args);
    Json apply(Json& head, const Json& args);
    Json history(Json& head, const Json& args);
    Json history_list(const Json& head);
    Json inspect(const Json& head, const Json& args);
    // Renders or reads the picture of the shown revision, keeps it for the
    // server and returns its description.
    Json attach_picture(const Json& head, const Json& args);
    // input read: the confirmed AI context for the client it names.
    Json read_context(const Json& args);
    // input import and select: the project's image inputs and AI context.
    Json change_inputs(Json& head, const Json& args);
    Json export_file(Json& head, const Json& args);
    Json bundle_save(Json& head, const Json& args);
    Json bundle_load(Json& head, LoadedBundle& bundle);
    Json ai_gate(Json& head, const Json& args, bool pause);
    Json recording(Json& head, const Json& args, const std::string& action);
    RecordingActor recorder() const;

    // Runs a change under the mutation lock with the request records.
    Json change(const std::string& tool, const Json& args, const std::function<Json(Json&)>& body);

    Json start_document(Json& head, DocumentKind& kind, Created created, Json state);

    // The current document, read from its source artifact only when another
    // process (or another document) committed since it was cached.
    DocumentPtr document_of(const Json& head);
    KindContext context(Json& state);
    // Records a new revision of the current document: its artifacts, its
    // change record (when given) and its entry; the document becomes the
    // cache once the change is committed.
    void commit_revision(Json& head, DocumentPtr document, long long rev,
                         const std::string& summary, const Json& changes = nullptr,
                         bool recordSources = false);
    Json load_history(const std::string& clientKey);

    struct CachedDocument {
        std::string doc;
        long long rev = -1;
        std::string sha256;
        DocumentPtr document;
    };

    ProjectStore& store_;
    WriterRole role_;
    StagedArtifacts staged_;  // the files of the change in progress
    LogAppends logs_;         // its log lines
    std::optional<CachedDocument> cache_, pending_cache_;
    std::vector<QByteArray> images_;
    std::string pending_delivery_;
    bool connected_ = false;  // delivery id of the input read being answered
    std::string request_in_progress_;
    std::string journal_type_ = "apply";  // what the change in progress is, for recordings
};

// The edit context a result carries: the base the next change must name.
Json edit_context_of(const Json& state);

}  // namespace talvenor::core
