// The 500 ms refresh of an open tab when nothing changed, against the floor of
// one stat of the session file: an idle tab must cost next to nothing. And a
// text edit from Apply to the new revision on screen, against the writer's
// own time for the same change asked for directly.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include "controller/controller.h"
#include "raw_mcp.h"
#include "ui/main_window.h"

using namespace talvenor;

namespace {

// A project made by the real writer, whose writer has then ended: the tab only
// shows it, so no process of ours is involved in the measured refreshes.
struct Project {
    QTemporaryDir dir;
    QString session;
    Project() {
        {
            test::RawMcp mcp(dir.path());
            mcp.initialize("bench");
            mcp.tool("doc", Json{{"action", "new"}, {"width", 800}, {"height", 600}});
        }
        session = dir.path() + "/.talvenor/native/session.json";
    }
};

Project& project() {
    static Project p;
    return p;
}

void BM_IdleRefresh(benchmark::State& state) {
    MainWindow window;
    Controller controller(&window, project().session);
    if (!window._state.sid) return state.SkipWithError("the session did not open");
    for (auto _ : state) controller.refresh(false);
}
BENCHMARK(BM_IdleRefresh)->Unit(benchmark::kMicrosecond);

void BM_StatSessionFile(benchmark::State& state) {
    const QByteArray path = project().session.toLocal8Bit();
    struct stat st {};
    for (auto _ : state) {
        benchmark::DoNotOptimize(::stat(path.constData(), &st));
        benchmark::DoNotOptimize(st.st_mtim);
    }
}
BENCHMARK(BM_StatSessionFile)->Unit(benchmark::kMicrosecond);

std::int64_t rev_of(const MainWindow& page) {
    const Json rev = page._state.doc.value("rev", Json());
    return rev.is_number_integer() ? rev.get<std::int64_t>() : -1;
}

std::string first_text_object(const Json& items) {
    for (const Json& item : items)
        if (item.value("text", Json()).is_string()) return item["id"].get<std::string>();
    return {};
}

template <class Done>
bool wait_for(Done done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_EditToScreen(benchmark::State& state) {
    QTemporaryDir dir;
    MainWindow window;
    Controller controller(&window);
    controller.create_project(dir.path() + "/p", QStringLiteral("Bench"));
    if (!wait_for([&] { return window._state.editable && window._state.sid.has_value(); }))
        return state.SkipWithError("the project did not open");
    const std::string id = first_text_object(window._state.items);
    if (id.empty()) return state.SkipWithError("no text object");
    int n = 0;
    for (auto _ : state) {
        const std::int64_t before = rev_of(window);
        const auto edit = controller._current_edit();
        controller.edit(Json{{"id", id}, {"text", "edit " + std::to_string(++n)}, {"edit", *edit}});
        if (!wait_for([&] { return rev_of(window) > before && !window._busy; }))
            return state.SkipWithError("the edit did not reach the screen");
    }
}
BENCHMARK(BM_EditToScreen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WriterEditAlone(benchmark::State& state) {
    QTemporaryDir dir;
    test::RawMcp mcp(dir.path());
    mcp.initialize("bench");
    const Json created = mcp.tool("doc", Json{{"action", "new"}, {"width", 1024}, {"height", 768}});
    (void)created;
    const Json inspected = mcp.tool("inspect", Json::object());
    std::string id;
    for (const char* key : {"items", "objects"})
        if (inspected.contains(key)) id = first_text_object(inspected[key]);
    if (id.empty()) id = "title";
    int n = 0;
    for (auto _ : state) {
        Json op{{"op", "set"}, {"id", id}, {"text", "edit " + std::to_string(++n)}};
        const Json r = mcp.tool("apply", Json{{"ops", Json::array({op})}, {"edit", mcp.edit()}});
        if (!r.value("ok", false)) return state.SkipWithError(r.dump().c_str());
    }
}
BENCHMARK(BM_WriterEditAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Run from the build tree: the writer lives next to the benchmarks.
    if (qEnvironmentVariableIsEmpty("TALVENOR_BUILD_DIR"))
        qputenv("TALVENOR_BUILD_DIR", (QCoreApplication::applicationDirPath() + "/..").toUtf8());
    qputenv("TALVENOR_RUNTIME", qgetenv("TALVENOR_BUILD_DIR") + "/talvenor");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
