// Writer speed: one "set" of an object's text on a 1024 x 768 document from
// the tools/call line to the replaced session file, against rendering and
// PNG-encoding that preview alone (and their ratio measured in one run); an
// edit on a document at every limit; whether an edit's cost grows over 1,200
// consecutive edits of every kind, with and without a recording running; and
// the cold start of the launcher to a ready handshake.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <vector>

#include "base/process.h"
#include "base/uuid.h"
#include "mcp_server.h"
#include "project_store.h"
#include "vector_scene.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// A writer that owns a fresh project in a temporary folder, driven through
// the same line handler as a client's messages.
struct BenchWriter {
    // Members are destroyed in reverse order: the server goes before the writer it was built on,
    // then the lock and the store, and the folder is removed last. Keep this order when adding
    // members.
    QTemporaryDir dir;
    std::optional<ProjectStore> store;
    WriterRole role;
    // Held as a member so that the claim on the session lasts as long as the writer does.
    std::optional<FileLock> lock;
    std::optional<Writer> writer;
    std::optional<McpServer> server;
    // The revision the next edit names as its base. It must follow the document exactly, so edits
    // should go through apply(), which advances it.
    long long rev = 1;
    int id = 0;

    BenchWriter(int width, int height)
        : BenchWriter(Json{{"action", "new"}, {"width", width}, {"height", height}}) {}
    // A writer whose first document is made by a doc "new" call with these arguments.
    explicit BenchWriter(const Json& newArgs) {
        // The steps depend on each other: the session id is set before ownership is claimed with
        // it, and the session is opened before the server is built and the first document made.
        store.emplace(dir.path());
        role.sid = new_uuid4().toStdString();
        role.owner = true;
        lock = store->claim_ownership(role.sid);
        writer.emplace(*store, role);
        writer->open_session();
        server.emplace(*writer, std::nullopt, Json::array());
        // Goes straight to the writer instead of through a message line, since setup is not timed.
        writer->call("doc", newArgs);
    }
    std::string doc_id() {
        return writer->call("doc", Json{{"action", "status"}})["doc"]["id"].get<std::string>();
    }
    // One apply as a tools/call line; returns its duration in seconds.
    double apply(const Json& ops, const std::string& docId) { return apply("ops", ops, docId); }
    // The key picks the argument that carries the operations, such as "ops" or "pixel_ops", so one
    // method serves every kind of document. Only handle_line is timed; building the message and
    // checking the reply stay outside.
    double apply(const std::string& opsKey, const Json& ops, const std::string& docId) {
        // Each call gets a fresh request_id, so no two edits present themselves as the same
        // request.
        const Json edit{{"sid", role.sid},
                        {"doc", docId},
                        {"base_rev", rev},
                        {"request_id", new_uuid4().toStdString()}};
        const std::string line = dump_compact(
            Json{{"jsonrpc", "2.0"},
                 {"id", ++id},
                 {"method", "tools/call"},
                 {"params",
                  Json{{"name", "apply"}, {"arguments", Json{{opsKey, ops}, {"edit", edit}}}}}});
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = server->handle_line(line);
        const auto t1 = std::chrono::steady_clock::now();
        // The tool's result is JSON text inside a JSON string, so its quotes arrive escaped, and
        // the search must include the backslashes.
        if (reply.find("\\\"ok\\\":true") == std::string::npos)
            throw std::runtime_error("change refused: " + reply.substr(0, 300));
        // Advanced only after an accepted call, and by one however many operations the call
        // carried. A refused change throws first and leaves the count as it was.
        ++rev;
        return std::chrono::duration<double>(t1 - t0).count();
    }
};

// Wraps the single operation in an array, the form in which apply() passes operations on.
Json set_text(const std::string& id, const std::string& text) {
    return Json::array({Json{{"op", "set"}, {"id", id}, {"text", text}}});
}

// Takes a copy because it sorts. For an even count it returns the upper of the two middle values:
// with 20 values, index 10, the eleventh smallest. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

// Unlike the render half of BM_SetAgainstRender, this time includes layout as well as drawing and
// encoding.
static void BM_RenderAndEncodePreview(benchmark::State& state) {
    VectorScene scene = starter_scene(1024, 768, "Benchmark");
    int i = 0;
    for (auto _ : state) {
        // A new text on every pass, so no pass repeats the picture of the one before.
        scene.find("note")->text = "text " + std::to_string(++i);
        layout(scene);
        benchmark::DoNotOptimize(render_png(scene));
    }
}
BENCHMARK(BM_RenderAndEncodePreview)->Unit(benchmark::kMillisecond);

// Goes through the same setup steps as BenchWriter, written out here. Asking the writer for the
// document id and building the message happen on every pass but before the clock starts.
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
        const Json edit{{"sid", role.sid},
                        {"doc", writer.call("inspect", Json::object())["doc"]["id"]},
                        {"base_rev", rev},
                        {"request_id", new_uuid4().toStdString()}};
        const std::string line = dump_compact(
            Json{{"jsonrpc", "2.0"},
                 {"id", ++i},
                 {"method", "tools/call"},
                 {"params",
                  Json{{"name", "apply"},
                       {"arguments",
                        Json{{"ops", Json::array({Json{{"op", "set"},
                                                       {"id", "note"},
                                                       {"text", "text " + std::to_string(i)}}})},
                             {"edit", edit}}}}}});
        const auto t0 = std::chrono::steady_clock::now();
        const std::string reply = server.handle_line(line);
        const auto t1 = std::chrono::steady_clock::now();
        if (reply.find("\\\"ok\\\":true") == std::string::npos)
            state.SkipWithError("change refused");
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // The next pass sends this as base_rev, so it has to move with each edit.
        ++rev;
    }
}
// Manual time makes the framework count the value given to SetIterationTime, which leaves out the
// preparation in each pass.
BENCHMARK(BM_SetTextToSessionFile)->UseManualTime()->Unit(benchmark::kMillisecond);

// The ratio the writer is held to: a plain set on a small document against
// rendering and PNG-encoding its preview, both measured in this one run.
static void BM_SetAgainstRender(benchmark::State& state) {
    BenchWriter w(1024, 768);
    const std::string docId = w.doc_id();
    VectorScene scene = starter_scene(1024, 768, "Benchmark");
    std::vector<double> sets, renders;
    int i = 0;
    for (auto _ : state) {
        const double set = w.apply(set_text("note", "text " + std::to_string(++i)), docId);
        // The scene gets the same text as the edit just applied, so both sides handle the same
        // content.
        scene.find("note")->text = "text " + std::to_string(i);
        // Laid out before the clock starts, so the render sample covers render_png alone.
        layout(scene);
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(render_png(scene));
        const double render =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        sets.push_back(set);
        renders.push_back(render);
        state.SetIterationTime(set);
    }
    state.counters["set_p50_ms"] = median(sets) * 1000;
    state.counters["render_p50_ms"] = median(renders) * 1000;
    // A ratio of two medians, not a median of ratios, so a few slow passes on either side hardly
    // move it.
    state.counters["set_over_render"] = median(sets) / median(renders);
}
// A fixed count gives both medians 60 samples.
BENCHMARK(BM_SetAgainstRender)->UseManualTime()->Iterations(60)->Unit(benchmark::kMillisecond);

// One unrelated set on a document at every limit: 2,000 objects, each with a
// 10,000-character text, on an 8192 x 8192 canvas.
static void BM_EditAtEveryLimit(benchmark::State& state) {
    BenchWriter w(kMaxCanvasSide, kMaxCanvasSide);
    const std::string docId = w.doc_id();
    std::string longText;
    // Each word carries the current length modulo 97, giving "word0 word6 word12 " and so on. The
    // last word may overshoot, and the resize then cuts the text to the exact limit.
    while (longText.size() < kMaxTextLength)
        longText += "word" + std::to_string(longText.size() % 97) + " ";
    longText.resize(kMaxTextLength);
    Json adds = Json::array();
    // Four places are left out of the count because the new document already has objects of its
    // own, such as the "note" edited below.
    for (std::size_t n = 0; n < kMaxObjects - 4; ++n) {
        // Forty boxes to a row, 200 apart across and 160 down, so 190 x 150 boxes never overlap: n
        // = 41 lands at (200, 160). With 2,000 objects the last row is 49, at y = 7840, still
        // inside the canvas.
        const double x = static_cast<double>((n % 40) * 200),
                     y = static_cast<double>((n / 40) * 160);
        adds.push_back(Json{{"op", "add"},
                            {"kind", "text"},
                            {"id", "t" + std::to_string(n)},
                            {"text", longText},
                            {"bbox", Json::array({x, y, 190, 150})}});
        // Sends a batch when it reaches the limit for one call, and also at the loop's last index,
        // kMaxObjects - 5. Without the second test a partly filled last batch would be lost.
        if (adds.size() == kMaxOpsPerApply || n == kMaxObjects - 5) {
            w.apply(adds, docId);
            adds = Json::array();
        }
    }
    int i = 0;
    std::vector<double> edits;
    for (auto _ : state) {
        // Touches only the short note, so the long texts matter just through what the writer does
        // for the document as a whole.
        edits.push_back(w.apply(set_text("note", "edit " + std::to_string(++i)), docId));
        state.SetIterationTime(edits.back());
    }
    // What one edit is held to: one render of this preview, and the parts of
    // the edit that grow with the document.
    VectorScene scene;
    scene.width = scene.height = kMaxCanvasSide;
    // The scene is rebuilt from the writer's own objects, so the parts timed below work on the
    // document that was edited. Its size is set by hand because only the objects are taken from
    // the reply.
    scene.objects = objects_from_json(w.writer->call("inspect", Json{{"lod", "full"}})["objects"]);
    // Runs its argument once and returns milliseconds, so these counters are single samples, while
    // edit_p50_ms is a median.
    auto time = [](auto&& f) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() * 1000;
    };
    state.counters["edit_p50_ms"] = median(edits) * 1000;
    state.counters["render_preview_ms"] =
        time([&] { benchmark::DoNotOptimize(render_png(scene, kMaxPreviewSide)); });
    state.counters["render_full_png_ms"] =
        time([&] { benchmark::DoNotOptimize(render_png(scene)); });
    state.counters["render_svg_ms"] = time([&] { benchmark::DoNotOptimize(render_svg(scene)); });
    state.counters["scene_json_ms"] = time([&] {
        benchmark::DoNotOptimize(dump_compact(Json{{"objects", objects_to_json(scene.objects)}}));
    });
}
// Filling the document happens once, ahead of the three timed edits; their median is the middle
// one.
BENCHMARK(BM_EditAtEveryLimit)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 1,200 consecutive edits in one run: the median of the last 20 against the
// median of the first 20, for each kind of document, with and without a
// recording of it running. Every edit changes the same small part of the
// document back and forth, so only what the history adds can make the last
// edits dearer than the first.
struct HistoryKind {
    const char* label;
    Json new_args;
    const char* ops_key;
    // A plain function pointer, so the lambdas in the table must not capture anything. The
    // argument is the number of the edit, counted from 0.
    Json (*edit)(int i);
};

// The position in this table is the benchmark's "kind" argument: 0 vector, 1 pixel, 2 music, 3
// audio. A new row also needs its index in the ArgsProduct list below.
const HistoryKind kHistoryKinds[] = {
    {"vector", Json{{"action", "new"}, {"width", 1024}, {"height", 768}}, "ops",
     [](int i) { return set_text(i % 2 ? "note" : "title", "edit " + std::to_string(i)); }},
    {"pixel", Json{{"action", "new"}, {"mode", "pixel"}, {"width", 64}, {"height", 64}},
     "pixel_ops",
     [](int i) {
         return Json::array({Json{
             {"op", "set_pixels"},
             {"frame_id", "frame1"},
             {"layer_id", "layer1"},
             {"pixels", Json::array({Json{{"x", i % 64}, {"y", 7}, {"index", 1 + i % 2}}})}}});
     }},
    {"music", Json{{"action", "new"}, {"mode", "music"}}, "music_ops",
     [](int i) {
         // Sets pitch 60 on even edits and 61 on odd ones. The note "bench" must already exist;
         // BM_EditCostOverHistory adds it first.
         return Json::array({Json{{"op", "note_update"},
                                  {"track_id", "track1"},
                                  {"note_id", "bench"},
                                  {"changes", Json{{"pitch", 60 + i % 2}}}}});
     }},
    {"audio", Json{{"action", "new"}, {"mode", "audio"}}, "audio_ops",
     [](int i) {
         // The gain switches between two values, while the name carries the edit number and so
         // differs every time.
         return Json::array({Json{{"op", "track_update"},
                                  {"track_id", "track_1"},
                                  {"changes", Json{{"gain", i % 2 ? 0.5 : 1.0},
                                                   {"name", "Edit " + std::to_string(i)}}}}});
     }},
};

static void BM_EditCostOverHistory(benchmark::State& state) {
    const HistoryKind& kind = kHistoryKinds[state.range(0)];
    const bool recording = state.range(1) != 0;
    state.SetLabel(std::string(kind.label) + (recording ? ", recording" : ""));
    for (auto _ : state) {
        // A fresh project on every pass, so the history starts from a new document.
        BenchWriter w(kind.new_args);
        const std::string docId = w.doc_id();
        // The music edits update a note, so one is added first. Going through apply() keeps the
        // revision in step: the first timed edit is then based on revision 2.
        if (std::string(kind.ops_key) == "music_ops")
            w.apply(kind.ops_key,
                    Json::array({Json{{"op", "note_add"},
                                      {"track_id", "track1"},
                                      {"note", Json{{"id", "bench"},
                                                    {"tick", 0},
                                                    {"duration", 480},
                                                    {"pitch", 60},
                                                    {"velocity", 90}}}}}),
                    docId);
        // Started after the setup edit, so the recording covers just the edits that are measured.
        if (recording) w.writer->call("doc", Json{{"action", "recording_start"}});
        std::vector<double> times;
        for (int i = 0; i < 1200; ++i) times.push_back(w.apply(kind.ops_key, kind.edit(i), docId));
        // The braces build a vector from two iterators, so the first 20 times are copied and the
        // full list keeps its order for the last 20.
        const double first = median({times.begin(), times.begin() + 20});
        const double last = median({times.end() - 20, times.end()});
        state.counters["first20_p50_ms"] = first * 1000;
        state.counters["last20_p50_ms"] = last * 1000;
        state.counters["last_over_first"] = last / first;
        state.SetIterationTime(last);
    }
}
// Four kinds, each with and without a recording, make eight runs. One iteration is enough because
// it already holds 1,200 edits, and the time reported is the median of the last 20.
BENCHMARK(BM_EditCostOverHistory)
    ->ArgNames({"kind", "recording"})
    ->ArgsProduct({{0, 1, 2, 3}, {0, 1}})
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

static void BM_ColdStartToHandshake(benchmark::State& state) {
    // The environment variable wins over the path fixed at build time.
    const QString build =
        qEnvironmentVariable("TALVENOR_BUILD_DIR", QStringLiteral(TALVENOR_BUILD_DIR_DEFAULT));
    for (auto _ : state) {
        QTemporaryDir dir;
        ChildProcess child;
        // Started before the search for node, so that lookup counts towards the cold start.
        const auto t0 = std::chrono::steady_clock::now();
        child.start(find_on_path("node"),
                    {build + "/talvenor/src/cli.ts", "mcp", "--root", dir.path()});
        // Written at once, without waiting for the child to be ready: the pipe keeps the line
        // until it is read. The newline ends the message.
        child.write_stdin(
            R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26","capabilities":{}}})"
            "\n");
        char c = 0;
        // Reads byte by byte up to the first newline, so the clock stops at the end of the first
        // reply line. The loop also ends when read reports end of output or an error, so a child
        // that exits early does not block it.
        while (::read(child.stdout_fd(), &c, 1) == 1 && c != '\n') {
        }
        const auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        // Closing its input tells the child that no more messages will come. The wait of up to ten
        // seconds lies outside the measured time.
        child.close_stdin();
        child.wait_for(std::chrono::seconds(10));
    }
}
BENCHMARK(BM_ColdStartToHandshake)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt gets a count of its own, so it sees just the program name and leaves the benchmark flags
    // alone. It keeps a reference to this variable, which must therefore outlive the application
    // object.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
