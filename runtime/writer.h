// The writer's tools: documents, changes with edit safety and idempotent
// request ids, per-actor history, inspection, exports, bundles and the AI
// write gate. Every change runs under the project's mutation lock on the
// latest committed state, so owner and attached processes never lose a change.
#pragma once

#include <string>

#include "base/json.h"
#include "project_store.h"

namespace talvenor::core {

struct WriterRole {
    std::string sid;        // the session this process serves
    bool owner = false;     // holds the writer lock
    std::string actor = "agent";  // "human" for the desktop app, else "agent"
    std::string client = "";      // clientInfo.name of the connected client
    std::string engine;     // production engine path given at start, if any
};

class Writer {
public:
    Writer(ProjectStore& store, WriterRole role) : store_(store), role_(std::move(role)) {}

    WriterRole& role() { return role_; }

    // Owner start and end: the session becomes "active" under the new sid, and
    // "closed" when the owner leaves.
    void open_session();
    void close_session();

    // Runs one tool; returns its result object (with "ok": true) or throws ToolError.
    Json call(const std::string& tool, const Json& args);

private:
    Json doc_tool(const Json& args);
    Json status(const Json& state) const;
    Json new_document(Json& state, const Json& args);
    Json apply(Json& state, const Json& args);
    Json history(Json& state, const Json& args);
    Json inspect(const Json& state, const Json& args) const;
    Json export_file(Json& state, const Json& args);
    Json bundle_save(Json& state, const Json& args);
    Json bundle_load(Json& state, const Json& args);
    Json ai_gate(Json& state, const Json& args, bool pause);

    // Runs a change under the mutation lock with the idempotency table.
    template <typename F>
    Json change(const std::string& tool, const Json& args, F&& body);

    ProjectStore& store_;
    WriterRole role_;
    StagedArtifacts staged_;  // the artifacts of the change in progress
};

// The edit context a result carries: the base the next change must name.
Json edit_context_of(const Json& state);

}  // namespace talvenor::core
