// inspect with the picture (--vision on) against producing the same PNG
// alone, at the largest documents: a 128 x 128 pixel document of 8 layers and
// 16 frames (the contract's 2,097,152 cells), an 8192 x 8192 vector canvas of
// about 2000 objects, a song of 65,536 notes, ten minutes of stereo audio. The
// baseline is the work the picture cannot avoid: for a pixel frame,
// compositing, enlarging and encoding it; for the other kinds, reading the
// preview, checking its SHA-256, decoding it and, when it is larger than
// 1024, scaling and encoding it.
// Reported: the median of each and their ratio (the aim is at most 1.5).
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "base/sha256.h"
#include "base/uuid.h"
#include "mcp_server.h"
#include "pixel_render.h"
#include "project_store.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. The input must not be empty. For
// an even count it gives the upper of the two middle values: with 20 samples, index 10, the
// eleventh smallest.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Member order matters: the writer is built on the store and the server on the writer, and
// destruction runs in reverse, so the server goes first and the folder last. The optionals let the
// constructor body build them step by step.
struct SeeingWriter {
    QTemporaryDir dir;
    std::optional<ProjectStore> store;
    WriterRole role;
    std::optional<FileLock> lock;
    std::optional<Writer> writer;
    std::optional<McpServer> server;
    int id = 0;

    SeeingWriter() {
        store.emplace(dir.path());
        role.sid = new_uuid4().toStdString();
        role.owner = true;
        role.vision = true;
        // The lock is kept as a member so that ownership lasts as long as the writer that relies
        // on it. It is claimed before the session is opened, under the same sid as the role.
        lock = store->claim_ownership(role.sid);
        writer.emplace(*store, role);
        writer->open_session();
        server.emplace(*writer, std::nullopt, Json::array());
    }
    // Asks the writer for its current edit context each time instead of keeping one, because every
    // apply changes the document. Each edit also gets its own request id.
    Json edit() {
        Json e = writer->call("doc", Json{{"action", "status"}})["edit_context"];
        e.erase("shared");
        e["request_id"] = new_uuid4().toStdString();
        return e;
    }
    // For setup calls, which go straight to the writer and are not timed. Images left by the call
    // are taken and dropped so they do not stay in the writer for a later measured call. A reply
    // without "ok" counts as refused.
    Json must(const std::string& tool, const Json& args) {
        Json r = writer->call(tool, args);
        writer->take_images();
        if (!r.value("ok", false)) throw std::runtime_error(tool + " refused: " + r.dump());
        return r;
    }
    // One tools/call line with its reply, as a client sees it.
    std::string call(const std::string& tool, const Json& args) {
        return server->handle_line(
            dump_compact(Json{{"jsonrpc", "2.0"},
                              {"id", ++id},
                              {"method", "tools/call"},
                              {"params", Json{{"name", tool}, {"arguments", args}}}}));
    }
    // Looks the path up in the head on each call, so it follows the document's current revision.
    // The read is capped at 1 GiB.
    QByteArray preview() {
        const Json head = store->load_head();
        const Json& ref = head["current"]["png"];
        return store->read_relative(ref["path"].get<std::string>(), 1 << 30);
    }
};

// Both vectors must hold at least one sample. Medians of 0.030 s and 0.024 s, for example, are
// reported as 30 ms, 24 ms and a ratio of 1.25.
void report(benchmark::State& state, const std::vector<double>& inspect,
            const std::vector<double>& alone) {
    state.counters["inspect_p50_ms"] = median(inspect) * 1000;
    state.counters["png_alone_p50_ms"] = median(alone) * 1000;
    state.counters["inspect_over_png"] = median(inspect) / median(alone);
}

// The two sides alternate within each iteration, so a slow spell of the machine tends to touch
// both. The setup must be finished before this is called.
void run(benchmark::State& state, SeeingWriter& w, const std::function<void()>& alone) {
    std::vector<double> inspects, alones;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const std::string reply = w.call("inspect", Json{{"lod", "summary"}});
        inspects.push_back(seconds_since(t0));
        // Without a picture in the reply the ratio would compare a text answer with image work, so
        // the run stops. The check sits between the two timings and is charged to neither.
        if (reply.find("\"type\":\"image\"") == std::string::npos)
            throw std::runtime_error("no picture: " + reply.substr(0, 300));
        t0 = Clock::now();
        alone();
        alones.push_back(seconds_since(t0));
        // Only the inspect time becomes the benchmark's own time, which is why the registrations
        // use UseManualTime. The baseline shows up in the counters alone.
        state.SetIterationTime(inspects.back());
    }
    report(state, inspects, alones);
}

// The preview read, checked, scaled to the bound and encoded.
void preview_alone(SeeingWriter& w) {
    const QByteArray bytes = w.preview();
    benchmark::DoNotOptimize(sha256_hex(bytes));
    QImage image;
    // Decoding is needed even for a preview that fits, since its size is read from the image. The
    // aspect ratio is kept when scaling: 2048 x 1024 would become 1024 x 512.
    image.loadFromData(bytes, "PNG");
    // A preview that fits is sent as it is; only a larger one is scaled and encoded.
    if (std::max(image.width(), image.height()) > 1024)
        benchmark::DoNotOptimize(
            encode_png(image.scaled(1024, 1024, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

}  // namespace

static void BM_VisionPixel(benchmark::State& state) {
    SeeingWriter w;
    w.must("doc", Json{{"action", "new"}, {"mode", "pixel"}, {"width", 128}, {"height", 128}});
    Json ops = Json::array();
    // Counting starts at 2 because a new pixel document already has layer1 and frame1, which the
    // operations below use without adding them.
    for (int l = 2; l <= 8; ++l)
        ops.push_back(Json{{"op", "layer_add"}, {"layer_id", "layer" + std::to_string(l)}});
    for (int f = 2; f <= 16; ++f)
        ops.push_back(Json{{"op", "frame_duplicate"},
                           {"frame_id", "frame1"},
                           {"new_frame_id", "frame" + std::to_string(f)}});
    // One line per layer, each in its own colour index. The ends stay inside the 128 rows: layer 1
    // runs from y 9 to 118, layer 8 from y 72 to 55.
    for (int l = 1; l <= 8; ++l)
        ops.push_back(Json{{"op", "line"},
                           {"frame_id", "frame1"},
                           {"layer_id", "layer" + std::to_string(l)},
                           {"x0", 0},
                           {"y0", l * 9},
                           {"x1", 127},
                           {"y1", 127 - l * 9},
                           {"index", l}});
    w.must("apply", Json{{"pixel_ops", ops}, {"edit", w.edit()}});
    // Fetched and validated once before timing, so the baseline starts from a ready document and
    // pays only for the picture.
    const PixelDocument doc =
        validate_pixel_document(w.must("inspect", Json{{"lod", "full"}})["document"]);
    // 1024 is exactly 8 times 128, so the fast transformation turns each pixel into an 8 x 8
    // block. The document is square, so ignoring the aspect ratio distorts nothing.
    run(state, w, [&] {
        QImage image;
        image.loadFromData(render_pixel_png(doc), "PNG");
        benchmark::DoNotOptimize(
            encode_png(image.scaled(1024, 1024, Qt::IgnoreAspectRatio, Qt::FastTransformation)));
    });
}
BENCHMARK(BM_VisionPixel)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

static void BM_VisionVector(benchmark::State& state) {
    SeeingWriter w;
    w.must("doc", Json{{"action", "new"}, {"width", 8192}, {"height", 8192}});
    // Eight batches of 248 make 1984 objects. Each batch is a separate apply and so needs a fresh
    // edit context.
    for (int batch = 0; batch < 8; ++batch) {
        Json ops = Json::array();
        for (int i = 0; i < 248; ++i) {
            // k runs on across batches, which spreads the boxes and cycles the three kinds. For k
            // = 100 the kind is "rect" at 1700, 5300. Positions stay below 8000, so a box 180 wide
            // and 60 high still fits in 8192.
            const int k = batch * 248 + i;
            ops.push_back(Json{{"op", "add"},
                               {"kind", k % 3 == 0 ? "text" : (k % 3 == 1 ? "rect" : "ellipse")},
                               {"text", "Object " + std::to_string(k)},
                               {"bbox", Json::array({(k * 97) % 8000, (k * 53) % 8000, 180, 60})}});
        }
        w.must("apply", Json{{"ops", ops}, {"edit", w.edit()}});
    }
    run(state, w, [&] { preview_alone(w); });
}
BENCHMARK(BM_VisionVector)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

static void BM_VisionMusic(benchmark::State& state) {
    SeeingWriter w;
    w.must("doc", Json{{"action", "new"}, {"mode", "music"}, {"length_ticks", 16384 * 480}});
    // 65,536 notes in four tracks, each added whole in one operation.
    Json ops = Json::array();
    for (int t = 0; t < 4; ++t) {
        Json notes = Json::array();
        for (int i = 0; i < 16384; ++i) {
            // n is unique over all tracks, so note ids never repeat. Tracks are shifted by 120
            // ticks and notes last 100, so no two overlap. The last one ends at 7,864,300, just
            // inside the length of 7,864,320. Pitch stays within 36 to 95 and velocity within 64
            // to 123, both valid in MIDI.
            const int n = t * 16384 + i;
            notes.push_back(Json{{"id", "n" + std::to_string(n)},
                                 {"tick", i * 480 + t * 120},
                                 {"duration", 100},
                                 {"pitch", 36 + (n * 7) % 60},
                                 {"velocity", 64 + n % 60}});
        }
        ops.push_back(Json{{"op", "track_add"},
                           {"track", Json{{"id", "t" + std::to_string(t)},
                                          {"name", "Track " + std::to_string(t)},
                                          {"channel", t},
                                          {"program", 0},
                                          {"mute", false},
                                          {"solo", false},
                                          {"notes", notes}}}});
    }
    w.must("apply", Json{{"music_ops", ops}, {"edit", w.edit()}});
    run(state, w, [&] { preview_alone(w); });
}
BENCHMARK(BM_VisionMusic)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

static void BM_VisionAudio(benchmark::State& state) {
    SeeingWriter w;
    // 28,800,000 samples are ten minutes at 48 kHz. No clips are added, so the document is
    // measured as created.
    w.must(
        "doc",
        Json{{"action", "new"}, {"mode", "audio"}, {"length_samples", 28800000}, {"channels", 2}});
    run(state, w, [&] { preview_alone(w); });
}
BENCHMARK(BM_VisionAudio)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    // Must be set before the application object exists, because Qt picks its platform plugin then.
    // With offscreen no display is needed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt is shown only the program name, so the benchmark flags remain for benchmark::Initialize.
    // QGuiApplication keeps a reference to this variable, so it has to outlive app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
