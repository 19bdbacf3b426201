// The writer's kinds against the work they cannot avoid, each ratio measured
// in one run: a pixel apply of 256 set_pixels from request to replaced
// session file against the model's own preview, composite and PNG encode; a
// mix of 8 stereo tracks of 5 minutes against sox mixing the same files; a
// MIDI export of 65,536 notes against validating and serialising the
// document.
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <vector>

#include "audio_codec.h"
#include "base/uuid.h"
#include "mcp_server.h"
#include "midi_codec.h"
#include "music/music_contract.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"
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

// Counts the time this thread spends running. Waits for the disk are left out, and so is work done
// on other threads.
double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// Takes a copy, so the caller's samples keep their order. With an even count it picks the upper of
// the two middle values: of 20 samples, the eleventh. The list must not be empty.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A complete writer in this process, working on a project in a temporary directory. Each member is
// built from the ones above it, and destruction runs the other way: server, writer, lock and store
// go before the directory is deleted. Keep that order when adding members.
struct OwnedWriter {
    QTemporaryDir dir;
    std::optional<ProjectStore> store;
    WriterRole role;
    std::optional<FileLock> lock;
    std::optional<Writer> writer;
    std::optional<McpServer> server;
    int id = 0;
    double last_cpu = 0;  // the calling thread's CPU time of the last call

    OwnedWriter() {
        store.emplace(dir.path());
        role.sid = new_uuid4().toStdString();
        role.owner = true;
        // Ownership is claimed under the same sid that the writer's role carries, and before the
        // session is opened. The lock is a member so that it is held as long as the writer lives.
        lock = store->claim_ownership(role.sid);
        writer.emplace(*store, role);
        writer->open_session();
        server.emplace(*writer, std::nullopt, Json::array());
    }
    // Asks for the status afresh, so the context matches the revision left by the previous call,
    // and adds a new request id each time. It goes straight to the writer rather than through
    // call(), so it leaves last_cpu alone.
    Json edit() {
        Json e = writer->call("doc", Json{{"action", "status"}})["edit_context"];
        e.erase("shared");
        e["request_id"] = new_uuid4().toStdString();
        return e;
    }
    // One tools/call line; returns its duration in seconds.
    double call(const std::string& tool, const Json& args) {
        // The request is serialised before the clocks start; the time covers parsing the line,
        // doing the work and building the reply.
        const std::string line =
            dump_compact(Json{{"jsonrpc", "2.0"},
                              {"id", ++id},
                              {"method", "tools/call"},
                              {"params", Json{{"name", tool}, {"arguments", args}}}});
        // The wall clock is read first and last, so the span of the CPU measurement lies inside
        // that of the wall time.
        const auto t0 = Clock::now();
        const double c0 = thread_cpu_seconds();
        const std::string reply = server->handle_line(line);
        last_cpu = thread_cpu_seconds() - c0;
        const double s = seconds_since(t0);
        // The tool's result is JSON text inside a JSON string, so its quotes arrive escaped and
        // the search is for the escaped form. A refusal throws, or a quick error would be counted
        // as a fast apply.
        if (reply.find("\\\"ok\\\":true") == std::string::npos)
            throw std::runtime_error("refused: " + reply.substr(0, 300));
        return s;
    }
};

// 256 single-pixel set_pixels operations spread over the canvas.
Json pixel_ops(int side, int round) {
    Json ops = Json::array();
    for (int i = 0; i < 256; ++i) {
        // 97 shares no factor with 128 x 128, so the 256 cells of a round are distinct. With side
        // 128, round 1 and i 200, p is 19431 % 16384 = 3047, which is x 103, y 23, on layer1 with
        // index 7. The index stays within 1 to 15.
        const int p = (i * 97 + round * 31) % (side * side);
        ops.push_back(Json{
            {"op", "set_pixels"},
            {"frame_id", "frame1"},
            {"layer_id", "layer" + std::to_string(1 + i % 8)},
            {"pixels", Json::array({Json{
                           {"x", p % side}, {"y", p / side}, {"index", 1 + (i + round) % 15}}})}});
    }
    return ops;
}

}  // namespace

// The largest side the pixel contract allows is 128, so the document is
// 128 x 128 with 8 layers.
static void BM_PixelApplyAgainstPreview(benchmark::State& state) {
    constexpr int kSide = 128;
    OwnedWriter w;
    w.call("doc", Json{{"action", "new"}, {"mode", "pixel"}, {"width", kSide}, {"height", kSide}});
    Json layers = Json::array();
    // Starts at 2 because the new document is taken to have layer1 already; pixel_ops addresses
    // layer1 to layer8.
    for (int l = 2; l <= 8; ++l)
        layers.push_back(Json{{"op", "layer_add"}, {"layer_id", "layer" + std::to_string(l)}});
    w.call("apply", Json{{"pixel_ops", layers}, {"edit", w.edit()}});
    // Read back after the layers were added, so the local model starts from the writer's own
    // state. Each iteration then applies the same operations to both, which keeps them in step.
    PixelDocument model =
        validate_pixel_document(w.writer->call("inspect", Json{{"lod", "full"}})["document"]);
    std::vector<double> applies, applyCpu, previews;
    int round = 0;
    for (auto _ : state) {
        const Json ops = pixel_ops(kSide, ++round);
        // Built before call() starts its clocks, so the status request inside edit() is not timed.
        const Json args{{"pixel_ops", ops}, {"edit", w.edit()}};
        const double apply = w.call("apply", args);
        applyCpu.push_back(w.last_cpu);
        const auto t0 = Clock::now();
        // The result replaces the model, since the next round must build on this one as the writer
        // does.
        model = apply_preview(model, ops);
        benchmark::DoNotOptimize(encode_png(composite_image(model)));
        previews.push_back(seconds_since(t0));
        applies.push_back(apply);
        // The reported time is the apply alone; the model's time appears only in the counters.
        state.SetIterationTime(apply);
    }
    state.counters["apply_p50_ms"] = median(applies) * 1000;
    state.counters["model_p50_ms"] = median(previews) * 1000;
    // A ratio of the two medians, not the median of the ratios of single rounds.
    state.counters["apply_over_model"] = median(applies) / median(previews);
    // The same apply without its waits for the disk: what the writer itself
    // spends, apart from the flushes that make the revision survive a crash.
    state.counters["apply_cpu_p50_ms"] = median(applyCpu) * 1000;
    state.counters["apply_cpu_over_model"] = median(applyCpu) / median(previews);
}
BENCHMARK(BM_PixelApplyAgainstPreview)
    ->UseManualTime()
    ->Iterations(20)
    ->Unit(benchmark::kMillisecond);

// 8 tracks of 5 minutes of stereo: the writer's mix to its WAV against sox -m
// mixing the same eight files into one.
static void BM_AudioMixAgainstSox(benchmark::State& state) {
    // 14,400,000 frames, which makes 28,800,000 interleaved samples a track.
    constexpr std::int64_t kFrames = 48000LL * 300;
    QTemporaryDir dir;
    AudioDocument doc = new_audio_document();
    doc.length_samples = kFrames;
    doc.tracks.clear();
    std::map<std::string, PcmAudio> assets;
    QStringList files;
    for (int t = 0; t < 8; ++t) {
        PcmAudio pcm;
        pcm.channels = 2;
        pcm.frames = kFrames;
        pcm.samples.resize(std::size_t(kFrames * 2));
        for (std::int64_t f = 0; f < kFrames; ++f) {
            // Each track has its own frequency. At 0.1 apiece, eight tracks at unit gain sum to
            // 0.8 at most and stay below full scale.
            const float v = float(0.1 * std::sin(double(f) * (0.01 + 0.003 * t)));
            pcm.samples[std::size_t(2 * f)] = v;
            pcm.samples[std::size_t(2 * f + 1)] = -v;
        }
        // The same bytes go to the file for sox and, decoded again, to the mixer, so both sides
        // start from samples already rounded to 16 bits.
        const QByteArray wav = encode_wav_pcm16(pcm);
        const QString file = dir.filePath(QString("t%1.wav").arg(t));
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(wav);
        // Writes out what is buffered, so that sox later reads the complete file.
        out.close();
        files << file;
        const std::string id = "a" + std::to_string(t);
        doc.assets.push_back(AudioAsset{id, id, std::string(64, '0'),
                                        ".talvenor/assets/" + std::string(64, '0') + ".wav",
                                        wav.size(), kFrames, 2});
        AudioClip clip;
        clip.id = "c" + std::to_string(t);
        clip.asset_id = id;
        clip.length = kFrames;
        AudioTrack track;
        track.id = "t" + std::to_string(t);
        track.clips.push_back(clip);
        doc.tracks.push_back(track);
        assets.emplace(id, decode_wav(wav));
    }
    // Holds pointers into assets, so that map must outlive the loop and keep its entries. It is
    // filled only once the last asset is in place.
    AssetSamples samples;
    for (const auto& [id, pcm] : assets) samples[id] = &pcm;
    std::vector<double> mixes, soxes;
    for (auto _ : state) {
        // The writer's whole mix: what a new document or a revision whose
        // previous mix is gone renders.
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(mix_wav(doc, samples));
        mixes.push_back(seconds_since(t0));
        // This time also covers starting the process, reading eight files and writing the result,
        // while the mix above works from decoded samples in memory.
        t0 = Clock::now();
        QProcess sox;
        sox.start("sox", QStringList{"-m"} + files + QStringList{dir.filePath("sox.wav")});
        if (!sox.waitForFinished(600000) || sox.exitCode() != 0) state.SkipWithError("sox failed");
        soxes.push_back(seconds_since(t0));
        state.SetIterationTime(mixes.back());
    }
    state.counters["mix_p50_ms"] = median(mixes) * 1000;
    state.counters["sox_p50_ms"] = median(soxes) * 1000;
    state.counters["mix_over_sox"] = median(mixes) / median(soxes);
}
BENCHMARK(BM_AudioMixAgainstSox)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// 65,536 notes over 16 tracks: the MIDI export against validating and
// serialising the same document.
static void BM_MusicExportAgainstValidate(benchmark::State& state) {
    MusicDocument doc = new_music_document();
    // 492,000 ticks. The last note starts at 4095 x 120 = 491,400 and ends at 491,500, inside the
    // document.
    doc.length_ticks = 4096 * 120 + 480;
    doc.tracks.clear();
    for (int t = 0; t < 16; ++t) {
        MusicTrack track;
        track.id = "t" + std::to_string(t);
        track.name = "Track " + std::to_string(t);
        // Track 9 shares channel 0, which leaves channel 9, the percussion channel of General
        // MIDI, unused. At any tick the pitches of tracks 0 and 9 differ, so their notes do not
        // collide on the shared channel.
        track.channel = t == 9 ? 0 : t;
        for (int n = 0; n < 4096; ++n) {
            MusicNote note;
            note.id = "n" + std::to_string(t) + "_" + std::to_string(n);
            // A note every 120 ticks that lasts 100 leaves a gap of 20, so notes of one track
            // never overlap.
            note.tick = n * 120;
            note.duration = 100;
            // Pitches stay within 36 to 95: track 2, note 10 gives 36 + 72 % 60 = 48.
            note.pitch = 36 + (n * 7 + t) % 60;
            note.velocity = 64 + n % 60;
            track.notes.push_back(note);
        }
        doc.tracks.push_back(std::move(track));
    }
    validate_music_document(doc);
    std::vector<double> exports, validates;
    for (auto _ : state) {
        auto t0 = Clock::now();
        benchmark::DoNotOptimize(write_midi(doc));
        exports.push_back(seconds_since(t0));
        t0 = Clock::now();
        // Covers the whole round trip: model to JSON, validation back into a model, then JSON
        // again and its text.
        benchmark::DoNotOptimize(dump_compact(to_json(validate_music_document(to_json(doc)))));
        validates.push_back(seconds_since(t0));
        state.SetIterationTime(exports.back());
    }
    state.counters["export_p50_ms"] = median(exports) * 1000;
    state.counters["validate_p50_ms"] = median(validates) * 1000;
    state.counters["export_over_validate"] = median(exports) / median(validates);
}
BENCHMARK(BM_MusicExportAgainstValidate)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt removes the arguments it knows from the count it is given. With a count of its own, set
    // to 1, it sees just the program name, and the benchmark flags stay whole. QGuiApplication
    // keeps a reference to this variable, so it must outlive app.
    int qtArgc = 1;
    QGuiApplication app(qtArgc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
