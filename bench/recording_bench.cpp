// Export speed. BM_ExportAgainstRawEncode runs, in one process, the export of a
// recording with 20 distinct 1920 × 1080 snapshots (30 fps, 600 frames) and
// the same FFmpeg encoding the same 600 raw RGBA frames read from a file with
// the same arguments; the counter "ratio" is export time / raw encode time.
#include <benchmark/benchmark.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "base/process.h"
#include "base/safe_file.h"
#include "base/sha256.h"
#include "recording/composition.h"
#include "recording/files/export_parts.h"
#include "recording/files/recording_export.h"
#include "recording/files/recording_files.h"

using namespace talvenor;

namespace {

// These set the number of events, the manifest's canvas and its duration (20 × 1000 = 20,000 ms).
// The size of the exported video comes from ExportOptions instead, so changing them here does not
// change the output frame.
constexpr int kSnapshots = 20;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// A canvas-like snapshot: gradient ground, boxes and text that differ per index.
QImage snapshot(int index) {
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    QPainter p(&image);
    QLinearGradient ground(0, 0, kWidth, kHeight);
    // Hues step by 17 degrees, so the last index gives 19 × 17 = 323, still below 360. No two
    // snapshots share a starting hue, which helps keep their hashes distinct.
    ground.setColorAt(0, QColor::fromHsv((index * 17) % 360, 60, 240));
    ground.setColorAt(1, QColor::fromHsv((index * 17 + 120) % 360, 80, 200));
    p.fillRect(image.rect(), ground);
    // Snapshot n carries n + 1 boxes, so later ones have more to encode. The last box starts at 80
    // + 19 × 85 = 1695 and is clipped at the right edge of the 1920 pixel image.
    for (int k = 0; k <= index; ++k) {
        p.setBrush(QColor::fromHsv((k * 53) % 360, 180, 220));
        p.drawRoundedRect(QRectF(80 + k * 85, 120 + (k % 5) * 170, 300, 200), 24, 24);
    }
    p.setFont(QFont("DejaVu Sans", 48));
    p.drawText(QPointF(100, 1000), QString("Scene revision %1").arg(index));
    return image;
}

// A project folder holding one stopped recording of 20 seconds with one new
// snapshot per second.
class BenchRecording {
  public:
    BenchRecording() {
        const QString folder = dir.path() + "/rec";
        QDir().mkpath(folder + "/media");
        Json events = Json::array();
        for (int i = 0; i < kSnapshots; ++i) {
            QByteArray png;
            {
                // The buffer writes straight into png, and the scope ends its life before the
                // bytes are hashed and saved.
                QBuffer buffer(&png);
                buffer.open(QIODevice::WriteOnly);
                snapshot(i).save(&buffer, "PNG");
            }
            // The hash covers the encoded PNG bytes, not the pixels. It names the media file and
            // is repeated in the event's sha256 and path, so all three must be changed together.
            const std::string sha = sha256_hex(png);
            QFile file(folder + "/media/" + QString::fromStdString(sha) + ".png");
            file.open(QIODevice::WriteOnly);
            file.write(png);
            // Snapshot i takes effect at i seconds: the last one starts at 19,000 ms and is left
            // one second before the recording ends at 20,000 ms.
            Json frame = {{"sha256", sha},
                          {"path", "media/" + sha + ".png"},
                          {"effective_ms", i * 1000},
                          {"commit_elapsed_ms", i * 1000},
                          {"bytes", png.size()},
                          {"w", kWidth},
                          {"h", kHeight}};
            events.push_back({{"seq", i + 1},
                              {"elapsed_ms", i * 1000},
                              {"type", i == 0 ? "baseline" : "frame"},
                              {"doc", "doc"},
                              {"rev", i},
                              {"actor", "agent"},
                              {"wall_time", "2024-01-01T00:00:00Z"},
                              {"frame", frame}});
        }
        Json manifest = {{"kind", "talvenor.recording"},
                         {"v", 1},
                         {"clock", "monotonic-session"},
                         {"status", "stopped"},
                         {"recording_id", "bench"},
                         {"sid", "sid"},
                         {"doc", "doc"},
                         {"canvas", {kWidth, kHeight}},
                         {"duration_ms", kSnapshots * 1000},
                         {"frame_policy", "committed-full-canvas"},
                         {"capture_max_side", 4096},
                         {"started_at", "2024-01-01T00:00:00Z"},
                         {"source_seq_start", 0},
                         {"source_seq_end", 0},
                         {"events", events},
                         {"prompts", Json::array()}};
        QFile file(folder + "/manifest.json");
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(dump_compact(manifest)));
        // Closing flushes the manifest to disk. The file object is still in scope when
        // load_recording reads the path, so without this the loader could find a truncated file.
        file.close();
        recording = load_recording(dir.path(), "rec/manifest.json");
    }

    // Declared before the recording, so it is destroyed after it. The folder must last as long as
    // this object because benchmarks load the manifest from it again.
    QTemporaryDir dir;
    RecordingPtr recording;
};

// Built on the first call and shared by all benchmarks in the process. That call has to come after
// main has created the application, since drawing the snapshots uses fonts, and it is kept outside
// the timed spans.
BenchRecording& bench_recording() {
    static BenchRecording r;
    return r;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_ComposeFrame1080p(benchmark::State& state) {
    const Recording& r = *bench_recording().recording;
    // 5500 ms lies between the events at 5000 and 6000 ms, so the warm-up and the timed calls need
    // the same snapshot.
    compose_frame(r, 5500);  // decode once: the export reuses cached snapshots
    for (auto _ : state) benchmark::DoNotOptimize(compose_frame(r, 5500));
}
BENCHMARK(BM_ComposeFrame1080p)->Unit(benchmark::kMillisecond);

void BM_DecodeSnapshot1080p(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        // A newly loaded recording holds no decoded images, so the timed line pays for a real
        // decode in every iteration. Loading the manifest itself is left out by the pause.
        const RecordingPtr fresh =
            load_recording(bench_recording().dir.path(), "rec/manifest.json");
        state.ResumeTiming();
        benchmark::DoNotOptimize(fresh->image(fresh->frames[7]));
    }
}
BENCHMARK(BM_DecodeSnapshot1080p)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ExportAgainstRawEncode(benchmark::State& state) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    qputenv("TALVENOR_FFMPEG", ffmpeg.toUtf8());
    const Recording& r = *bench_recording().recording;
    QTemporaryDir out;
    ExportOptions o;  // 1920 × 1080, 30 fps, libx264
    const EncoderInfo encoder = encoder_info();

    // The same 600 frames the export pipes, written once to a file.
    const Timeline timeline =
        build_timeline(r, o.speed, o.minimum_prompt_hold_ms, o.include_prompts);
    // Rounded up so that a trailing partial frame still gets a picture: 20,000 ms at 30 fps gives
    // exactly 600, while 20,010 ms would give 601.
    const auto count = static_cast<std::int64_t>(std::ceil(timeline.duration_ms * o.fps / 1000.0));
    const QString raw = out.path() + "/frames.rgba";
    {
        // At 1920 × 1080 × 4 = 8,294,400 bytes a frame, 600 frames take about 5 GB in the
        // temporary directory.
        UniqueFd fd = create_exclusive(raw);
        QString lastKey;
        QImage frame;
        for (std::int64_t i = 0; i < count; ++i) {
            // The last frame is sampled at the very end of the recording. By the ordinary rule,
            // frame 599 would fall at about 19,967 ms on the timeline.
            const double at = i == count - 1 ? double(r.duration_ms)
                                             : timeline.source_time(double(i) * 1000.0 / o.fps);
            const Sample s = r.sample(at);
            // Composes again only when the snapshot changes, and otherwise writes the same pixels
            // once more. This holds because the recording has no prompts; content that varied
            // within one snapshot would need a wider key.
            if (s.frame->sha256 != lastKey) {
                frame = compose_frame(r, at, o.width, o.height, o.include_prompts, o.locale);
                lastKey = s.frame->sha256;
            }
            write_all(fd.get(), reinterpret_cast<const char*>(frame.constBits()),
                      std::size_t(frame.sizeInBytes()));
        }
    }

    double exportSeconds = 0, rawSeconds = 0;
    int rounds = 0;
    for (auto _ : state) {
        // Raw encode: identical arguments, input from the file.
        QStringList args = encoder_arguments(o, encoder.codec, out.path() + "/raw.mp4");
        // Relies on encoder_arguments naming "pipe:0" as its input. If that spelling changes,
        // indexOf returns -1 and the index is invalid.
        args[args.indexOf("pipe:0")] = raw;
        auto start = std::chrono::steady_clock::now();
        {
            auto p = std::make_unique<ChildProcess>();
            p->start(encoder.path, args, ChildInput::Null, ChildOutput::Discard,
                     ChildOutput::Discard);
            // An empty status means the ten minutes ran out. A timeout and a non-zero exit both
            // mark the benchmark as failed.
            const auto status = p->wait_for(std::chrono::minutes(10));
            if (!status || *status != 0) state.SkipWithError("raw encode failed");
        }
        rawSeconds += seconds_since(start);

        // The export, composing from a recording whose snapshots are not yet decoded.
        const RecordingPtr fresh =
            load_recording(bench_recording().dir.path(), "rec/manifest.json");
        // Restarted after the load, so reading the manifest does not count towards the export.
        start = std::chrono::steady_clock::now();
        export_video(*fresh, out.path() + QString("/export-%1.mp4").arg(rounds), o);
        const double took = seconds_since(start);
        exportSeconds += took;
        ++rounds;
        // Only the export is reported as the iteration's time; the raw encode shows up in the
        // counters alone.
        state.SetIterationTime(took);
    }
    state.counters["frames"] = double(count);
    state.counters["export_s"] = exportSeconds / rounds;
    state.counters["raw_encode_s"] = rawSeconds / rounds;
    // Dividing the sums equals dividing the averages, as both cover the same rounds: 24 s against
    // 20 s over two rounds gives 1.2.
    state.counters["ratio"] = exportSeconds / rawSeconds;
}
BENCHMARK(BM_ExportAgainstRawEncode)->Unit(benchmark::kSecond)->Iterations(2)->UseManualTime();

// Time from setting the cancel flag (on another thread, as the interface
// does) until export_video has returned with FFmpeg killed and reaped.
void BM_CancelLatency(benchmark::State& state) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) {
        state.SkipWithError("ffmpeg is not installed");
        return;
    }
    qputenv("TALVENOR_FFMPEG", ffmpeg.toUtf8());
    const Recording& r = *bench_recording().recording;
    QTemporaryDir out;
    int round = 0;
    for (auto _ : state) {
        // The two atomics are shared while both threads run. The plain variables cancelled and
        // returned are written by the worker and read only after join, which makes those writes
        // visible here.
        std::atomic_bool cancel{false};
        std::atomic<double> reached{0};
        bool cancelled = false;
        std::chrono::steady_clock::time_point returned;
        std::thread worker([&] {
            try {
                export_video(
                    r, out.path() + QString("/c%1.mp4").arg(round), ExportOptions{},
                    [&](double p) { reached = p; }, &cancel);
            } catch (const ExportCancelled&) {
                cancelled = true;
            } catch (const RecordingError&) {
            }
            // Taken on the worker as soon as the export has been left, so the cost of ending and
            // joining the thread is not counted.
            returned = std::chrono::steady_clock::now();
        });
        while (reached < 0.2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Read before the flag is raised, so the worker cannot react ahead of the starting time.
        const auto set = std::chrono::steady_clock::now();
        cancel = true;
        worker.join();
        // Catches an export that finished, or failed with a RecordingError, before it noticed the
        // flag; its time would not be a cancel latency.
        if (!cancelled) state.SkipWithError("export was not cancelled");
        state.SetIterationTime(std::chrono::duration<double>(returned - set).count());
        ++round;
    }
}
BENCHMARK(BM_CancelLatency)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
    // Has to exist before any benchmark runs, because painting text into the snapshots needs a
    // QGuiApplication.
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
