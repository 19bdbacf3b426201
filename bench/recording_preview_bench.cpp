// Seeking the recording preview. BM_PreviewSeekAgainstCompose visits the same
// spread of times of a 500-snapshot recording twice in one run: once by moving
// the preview's slider and waiting for the picture, once by composing the
// frame at that time alone, each on its own freshly loaded recording so both
// decode the same snapshots. The counter "ratio" is seek time / compose time.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QPainter>
#include <QSlider>
#include <QTemporaryDir>
#include <chrono>

#include "base/sha256.h"
#include "recording/composition.h"
#include "recording/files/recording_files.h"
#include "recording/panel/recording_preview.h"
#include "recording/timeline.h"

using namespace talvenor;

namespace {

// Builds one synthetic recording on disk, then loads it twice per iteration, so the preview widget
// and the bare composition never share a loaded copy. BenchRecording draws its pictures with
// snapshot_png, stores each under its hash and writes the manifest last, which load() reads back.
// The benchmark pumps the event loop itself and learns that a seek is done when the preview's
// image changes. QApplication must exist before any benchmark runs, because the preview is a
// widget.
constexpr int kSnapshots = 500;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kVisits = 40;

// Both hues repeat after 360 snapshots, but the rectangle has moved by then: index 0 puts it at x
// = 40 and index 360 at 40 + 10 * 20 = 240. No two of the 500 pictures match, so each gets a hash
// and a media file of its own.
QByteArray snapshot_png(int index) {
    QImage image(kWidth, kHeight, QImage::Format_RGBA8888);
    image.fill(QColor::fromHsv((index * 7) % 360, 90, 230));
    QPainter p(&image);
    p.setBrush(QColor::fromHsv((index * 31) % 360, 180, 200));
    // Evaluated left to right: index 49 gives x = 40 + 49 * 20 = 1020. The rectangle then ends at
    // 1320 and is clipped at the picture's right edge of 1280.
    p.drawRoundedRect(QRectF(40 + index % 50 * 20, 60 + index % 30 * 15, 300, 200), 20, 20);
    p.setFont(QFont("DejaVu Sans", 40));
    p.drawText(QPointF(60, 680), QString("Revision %1").arg(index));
    // Finishes the drawing before the image is saved.
    p.end();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// A stopped recording of 500 snapshots, one every 200 ms, with a prompt every 25.
struct BenchRecording {
    // One seq counter numbers frames and prompts together, in time order. The folder member is
    // ready before this body runs, although it is declared below.
    BenchRecording() {
        const QString folder = dir.path() + "/rec";
        QDir().mkpath(folder + "/media");
        Json events = Json::array();
        Json prompts = Json::array();
        int seq = 0;
        for (int i = 0; i < kSnapshots; ++i) {
            const QByteArray png = snapshot_png(i);
            // The hash of the PNG bytes names the media file and is repeated in the manifest's
            // sha256 and path, so the three must come from the same bytes.
            const std::string sha = sha256_hex(png);
            QFile file(folder + "/media/" + QString::fromStdString(sha) + ".png");
            file.open(QIODevice::WriteOnly);
            file.write(png);
            const Json frame = {{"sha256", sha},
                                {"path", "media/" + sha + ".png"},
                                {"effective_ms", i * 200},
                                {"commit_elapsed_ms", i * 200},
                                {"bytes", png.size()},
                                {"w", kWidth},
                                {"h", kHeight}};
            events.push_back({{"seq", ++seq},
                              {"elapsed_ms", i * 200},
                              {"type", i == 0 ? "baseline" : "frame"},
                              {"doc", "doc"},
                              {"rev", i},
                              {"actor", "agent"},
                              {"wall_time", "2024-01-01T00:00:00Z"},
                              {"frame", frame}});
            // Holds for i = 12, 37, ... 487, which makes 20 prompts. The 50 ms offset keeps events
            // sorted: prompt p12 falls at 2450 ms, between frame 12 at 2400 and frame 13 at 2600.
            if (i % 25 == 12) {
                const std::string id = "p" + std::to_string(i);
                const Json common = {{"prompt_id", id},
                                     {"source", "app"},
                                     {"actor", "human"},
                                     {"client_id", "human:app"},
                                     {"elapsed_ms", i * 200 + 50},
                                     {"wall_time", "2024-01-01T00:00:00Z"}};
                Json prompt = common;
                prompt["text"] = "Prompt number " + std::to_string(i) + ": adjust the layout";
                prompts.push_back(prompt);
                // The event carries only the prompt's id; the text stands in the prompts list
                // under the same prompt_id.
                Json event = {{"seq", ++seq},
                              {"elapsed_ms", i * 200 + 50},
                              {"type", "prompt"},
                              {"doc", "doc"},
                              {"rev", i},
                              {"prompt_id", id},
                              {"actor", "human"},
                              {"client_id", "human:app"},
                              {"wall_time", "2024-01-01T00:00:00Z"}};
                events.push_back(event);
            }
        }
        // The duration is 500 * 200 = 100,000 ms, one step past the last frame at 99,800. After
        // 500 frames and 20 prompts, seq ends at 520.
        const Json manifest = {{"kind", "talvenor.recording"},
                               {"v", 1},
                               {"clock", "monotonic-session"},
                               {"status", "stopped"},
                               {"recording_id", "bench"},
                               {"sid", "sid"},
                               {"doc", "doc"},
                               {"canvas", {kWidth, kHeight}},
                               {"duration_ms", kSnapshots * 200},
                               {"frame_policy", "committed-full-canvas"},
                               {"capture_max_side", 4096},
                               {"started_at", "2024-01-01T00:00:00Z"},
                               {"source_seq_start", 0},
                               {"source_seq_end", seq},
                               {"events", events},
                               {"prompts", prompts}};
        // The file is flushed and closed when the constructor returns, so load() finds a complete
        // manifest.
        QFile file(folder + "/manifest.json");
        file.open(QIODevice::WriteOnly);
        file.write(QByteArray::fromStdString(dump_compact(manifest)));
    }
    RecordingPtr load() const { return load_recording(dir.path(), "rec/manifest.json"); }
    QTemporaryDir dir;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PreviewSeekAgainstCompose(benchmark::State& state) {
    // Static, so the 500 pictures are drawn and encoded once, outside the measured stretches, and
    // reused if the function is entered again.
    static BenchRecording bench;
    double seekSeconds = 0, composeSeconds = 0;
    for (auto _ : state) {
        const RecordingPtr forPreview = bench.load();
        const RecordingPtr alone = bench.load();
        RecordingPreview preview;
        preview.set_recording(forPreview);
        preview.show();
        auto* slider = preview.findChild<QSlider*>();
        // Turns a slider position into a recording time for compose_frame, so both halves of a
        // visit aim at the same moment.
        const Timeline timeline = build_timeline(*alone, 1.0, 0, true);
        // Let the first frame (shown on opening) finish before measuring.
        while (preview.last_image().isNull()) QApplication::processEvents(QEventLoop::AllEvents, 5);
        // Starts at 1 because 0 would give position 0, where a slider starts by default, and
        // setting an unchanged value emits no signal to bring a new picture. With a maximum of
        // 100,000, visits 12 and 13 would land at 95,028 and 2,947.
        for (int k = 1; k <= kVisits; ++k) {
            // A spread of times, jumping back and forth across the recording.
            const int output = int((k * 7919LL) % slider->maximum());
            // Taken before the slider moves: the wait below ends when the key differs, which a
            // null check could not show, as a picture is already there.
            const qint64 shown = preview.last_image().cacheKey();
            auto start = std::chrono::steady_clock::now();
            slider->setValue(output);
            while (preview.last_image().cacheKey() == shown)
                QApplication::processEvents(QEventLoop::AllEvents, 1);
            seekSeconds += seconds_since(start);

            // Composed right after its seek, so slow spells of the machine tend to touch both sums
            // alike.
            start = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize(
                compose_frame(*alone, timeline.source_time(output), RecordingPreview::kFrameWidth,
                              RecordingPreview::kFrameHeight, true, get_language()));
            composeSeconds += seconds_since(start);
        }
    }
    // Averages over single visits: 3 iterations of 40 make 120. The ratio needs no such divisor
    // because it would cancel out.
    state.counters["seek_ms"] = seekSeconds * 1000 / (state.iterations() * kVisits);
    state.counters["compose_ms"] = composeSeconds * 1000 / (state.iterations() * kVisits);
    state.counters["ratio"] = seekSeconds / composeSeconds;
}
// The framework's own time also covers loading and opening the preview, so the counters are the
// figures to compare.
BENCHMARK(BM_PreviewSeekAgainstCompose)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Must come before the QApplication, which picks its platform plugin while it is constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
