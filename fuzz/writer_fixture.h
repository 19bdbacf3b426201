// A writer that owns a fresh scratch project, as a client's first call finds it.
#pragma once

#include <QGuiApplication>
#include <memory>

#include "fuzz_support.h"
#include "project_store.h"
#include "temp_project.h"
#include "tool_error.h"
#include "writer.h"

namespace talvenor::fuzz {

inline void gui_app(const char* name) {
    static int argc = 1;
    static char* argv[] = {const_cast<char*>(name), nullptr};
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication instance(argc, argv);
}

struct OwnedProject {
    explicit OwnedProject(const char* what)
        : root(scratch_folder(what)), store(root), ownership(store.claim_ownership(sid())) {
        require(bool(ownership), "a fresh project can be owned");
        core::WriterRole role;
        role.sid = sid();
        role.owner = true;
        writer = std::make_unique<core::Writer>(store, role);
        writer->open_session();
    }
    ~OwnedProject() {
        writer->close_session();
        writer.reset();
        ownership.reset();
        QDir(root).removeRecursively();
    }
    // The project can still be read: its status is answered, or refused for a
    // reason other than damage.
    void require_usable() {
        try {
            writer->call("doc", Json{{"action", "status"}});
        } catch (const ::talvenor::core::ToolError& e) {
            require(e.code() != "store_damaged" && e.code() != "store_error",
                    "the project stays readable");
        }
    }
    // The edit context a careful client would send next, with its own request id.
    Json edit(const std::string& requestId) {
        Json context = writer->call("doc", Json{{"action", "status"}}).at("edit_context");
        context["request_id"] = requestId;
        return context;
    }
    static std::string sid() { return "00000000-0000-4000-8000-000000000001"; }

    QString root;
    core::ProjectStore store;
    std::optional<core::FileLock> ownership;
    std::unique_ptr<core::Writer> writer;
};

}  // namespace talvenor::fuzz
