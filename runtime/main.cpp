// talvenor-core: the writer behind the launcher cli.ts. Sub-commands: mcp,
// tools manifest, aliases, engine fetch.
#include <pthread.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "aliases.h"
#include "base/json.h"
#include "base/uuid.h"
#include "engine_fetch.h"
#include "inputs.h"
#include "mcp_server.h"
#include "project_store.h"
#include "tool_catalog.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

const char* kUsage =
    "usage: talvenor-core mcp --root <folder> [--viewer-backend native] [--viewer-open never] "
    "[--profile full]\n"
    "                         [--vision off|on] [--attach-session <sid> | --engine <path>]\n"
    "       talvenor-core tools manifest\n"
    "       talvenor-core aliases list|reset|add <name>|remove <name> [--json]\n"
    "       talvenor-core engine fetch --yes [--json]\n";

int usage_error(const std::string& message) {
    std::fprintf(stderr, "talvenor-core: %s\n%s", message.c_str(), kUsage);
    return 2;
}

// The writer must never outlive its launcher: when the parent goes, the
// kernel sends SIGTERM, which closes the session like any other shutdown.
// How long an SVG input may take to draw before it is refused: within the
// ten seconds a client commonly waits for any answer.
constexpr int kSvgDrawingMs = 8000;

void follow_parent() {
    const pid_t parent = ::getppid();
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) std::_Exit(0);  // the parent died before the signal was armed
}

struct McpOptions {
    QString root;
    QString attach;
    QString engine;
    bool vision = false;
    bool join = false;
};

int run_mcp(const QStringList& args) {
    McpOptions o;
    const QMap<QString, QStringList> choices{{"--viewer-backend", {"native", "none"}},
                                             {"--viewer-open", {"never", "auto"}},
                                             {"--profile", {"full", "core"}},
                                             {"--vision", {"off", "on"}}};
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--join") {  // the one option without a value
            o.join = true;
            continue;
        }
        if (i + 1 >= args.size()) return usage_error("missing value for " + a.toStdString());
        const QString v = args[++i];
        if (a == "--root")
            o.root = v;
        else if (a == "--attach-session")
            o.attach = v;
        else if (a == "--engine")
            o.engine = v;
        else if (choices.contains(a)) {
            if (!choices[a].contains(v))
                return usage_error("unsupported value " + v.toStdString() + " for " +
                                   a.toStdString());
            if (a == "--vision") o.vision = v == "on";
        } else
            return usage_error("unknown option " + a.toStdString());
    }
    if (o.root.isEmpty()) return usage_error("--root is required");
    if (!o.attach.isEmpty() && !o.engine.isEmpty())
        return usage_error("--attach-session and --engine exclude each other");
    if (o.join && !o.attach.isEmpty())
        return usage_error("--join and --attach-session exclude each other");

    // Signals are taken by one thread (below) so a change in progress can finish first.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    // A file-size limit makes a write fail with EFBIG, reported like a full disk, instead of ending
    // the writer.
    std::signal(SIGXFSZ, SIG_IGN);

    std::optional<ProjectStore> store;
    try {
        store.emplace(o.root);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "talvenor-core: %s\n", e.what());
        return 1;
    }
    WriterRole role;
    role.engine = o.engine.toStdString();
    role.vision = o.vision;
    std::optional<FileLock> ownership;
    std::optional<ToolError> startupError;
    if (o.join) {
        // Join the live session when a writer holds the project, own it
        // otherwise. An owner that leaves between the two looks is looked
        // for again, so a client configured once connects whatever the state.
        for (int attempt = 0; attempt < 20 && !ownership && role.sid.empty(); ++attempt) {
            const std::string sid = new_uuid4().toStdString();
            ownership = store->claim_ownership(sid);
            if (ownership) {
                role.sid = sid;
                role.owner = true;
            } else if (const auto live = store->live_owner_sid(); live && !live->empty()) {
                role.sid = *live;
                role.joined = true;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (role.sid.empty())
            startupError =
                ToolError("project_busy", "Another writer holds this project but names no session.",
                          Json{{"sid", nullptr}});
    } else if (o.attach.isEmpty()) {
        role.sid = new_uuid4().toStdString();
        role.owner = true;
        ownership = store->claim_ownership(role.sid);
        if (!ownership) {
            const auto live = store->live_owner_sid().value_or("");
            startupError = ToolError(
                "project_busy", "Another writer owns this project; attach to its session instead.",
                Json{{"sid", live}, {"writer_sid", live}});
        }
    } else {
        role.sid = o.attach.toStdString();
        const auto live = store->live_owner_sid();
        if (!live || *live != role.sid)
            startupError =
                ToolError("document_changed",
                          live ? "The project's live writer serves another session."
                               : "The session is no longer live; open the project again.",
                          Json{{"sid", live ? Json(*live) : Json(nullptr)}});
    }
    Writer writer(*store, role);
    if (ownership && !startupError) {
        // A full disk (or any other write failure) is answered at the
        // handshake, so the client can say why instead of seeing the writer vanish.
        try {
            writer.open_session();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "talvenor-core: cannot open the session: %s\n", e.what());
            startupError = ToolError(
                "store_error", std::string("The writer cannot write to the project: ") + e.what());
        }
    }

    std::mutex work;
    std::thread([&writer, &work, owner = bool(ownership), failed = bool(startupError)] {
        sigset_t wanted;
        sigemptyset(&wanted);
        sigaddset(&wanted, SIGTERM);
        sigaddset(&wanted, SIGINT);
        sigaddset(&wanted, SIGHUP);
        int sig = 0;
        sigwait(&wanted, &sig);
        work.lock();  // the change in progress completes; none starts after it
        try {
            writer.unregister_client();
        } catch (...) {
        }
        if (owner && !failed) {
            try {
                writer.close_session();
            } catch (...) {
            }
        }
        std::_Exit(0);
    }).detach();

    McpServer server(writer, startupError, effective_invocation_names());
    server.run(0, 1, work);
    std::lock_guard lock(work);
    try {
        writer.unregister_client();
    } catch (const std::exception&) {
    }
    if (ownership && !startupError) {
        try {
            writer.close_session();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "talvenor-core: cannot close the session: %s\n", e.what());
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    follow_parent();
    const QString command = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    if (command == "mcp") {
        // Previews are painted without a display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);
        QStringList args;
        for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
        set_svg_drawing(QCoreApplication::applicationFilePath(), kSvgDrawingMs);
        return run_mcp(args);
    }
    if (command == "draw-svg") {
        // The writer's signal mask is inherited across exec; this child must
        // end with it, not when its drawing is done.
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_UNBLOCK, &all, nullptr);
        qputenv("QT_QPA_PLATFORM", "offscreen");
        int qtArgc = 1;
        QGuiApplication app(qtArgc, argv);
        return run_svg_drawing_child();
    }
    int qtArgc = 1;
    QCoreApplication app(qtArgc, argv);
    QStringList args;
    for (int i = 2; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    if (command == "tools") {
        if (args != QStringList{"manifest"}) return usage_error("expected: tools manifest");
        const std::string out = dump_pretty(tools_manifest(effective_invocation_names())) + "\n";
        std::fwrite(out.data(), 1, out.size(), stdout);
        return 0;
    }
    if (command == "aliases") return run_aliases_command(args);
    if (command == "engine") return run_engine_command(args);
    if (command == "--help" || command == "-h") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    return usage_error(command.isEmpty() ? "no command given"
                                         : "unknown command " + command.toStdString());
}
