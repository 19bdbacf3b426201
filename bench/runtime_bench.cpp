// Writer speed: one "set" of an object's text on a 1024 x 768 document from
// the tools/call line to the replaced session file, against rendering and
// PNG-encoding that preview alone; and the cold start of the launcher to a
// ready handshake.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>

#include "base/process.h"
#include "base/uuid.h"
#include "mcp_server.h"
#include "project_store.h"
#include "vector_scene.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

static void BM_RenderAndEncodePreview(benchmark::State& state) {
    VectorScene scene = starter_scene(1024, 768, "Benchmark");
    int i = 0;
    for (auto _ : state) {
        scene.find("note")->text = "text " + std::to_string(++i);
        layout(scene);
        benchmark::DoNotOptimize(render_png(scene));
    }
}
BENCHMARK(BM_RenderAndEncodePreview)->Unit(benchmark::kMillisecond);

static void BM_SetTextToSessionFile(benchmark::State& state) {
    QTemporaryDir dir;
    ProjectStore store(dir.path());
    WriterRole role;
    role.sid = new_uuid4().toStdString();
    role.owner = true;
    auto lock = store.claim_ownership(role.sid);
    Writer writer(store, role);
    writer.open_session();
    McpServer server(writer, std::nullopt, Json::array());
    writer.call("doc", Json{{"action", "new"}, {"width", 1024}, {"height", 768}});
    long long rev = 1;
    int i = 0;
    for (auto _ : state) {
        const Json edit{{"sid", role.sid}, {"doc", writer.call("inspect", Json::object())["doc"]["id"]}, {"base_rev", rev},
                        {"request_id", new_uuid4().toStdString()}};
        const std::string line = dump_compact(Json{{"jsonrpc", "2.0"}, {"id", ++i}, {"method", "tools/call"},
            {"params", Json{{"name", "apply"}, {"arguments", Json{{"ops", Json::array({Json{{"op", "set"}, {"id", "note"}, {"text", "text " + std::to_string(i)}}})}, {"edit", edit}}}}}});
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = server.handle_line(line);
        const auto t1 = std::chrono::steady_clock::now();
        if (reply.find("\\\"ok\\\":true") == std::string::npos) state.SkipWithError("change refused");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        ++rev;
    }
}
BENCHMARK(BM_SetTextToSessionFile)->UseManualTime()->Unit(benchmark::kMillisecond);

static void BM_ColdStartToHandshake(benchmark::State& state) {
    const QString build = qEnvironmentVariable("TALVENOR_BUILD_DIR", QStringLiteral(TALVENOR_BUILD_DIR_DEFAULT));
    for (auto _ : state) {
        QTemporaryDir dir;
        ChildProcess child;
        const auto t0 = std::chrono::steady_clock::now();
        child.start(find_on_path("node"), {build + "/talvenor/src/cli.ts", "mcp", "--root", dir.path()});
        child.write_stdin(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{}}})" "\n");
        char c = 0;
        while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') {
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        child.close_stdin();
        child.wait_for(std::chrono::seconds(10));
    }
}
BENCHMARK(BM_ColdStartToHandshake)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
