// Painting a 1280 x 800 view of the audio timeline (8 tracks of 16 clips over
// ten minutes, every clip with a 4096-bin waveform) against the floor of the
// same work: drawing the visible peak columns of each clip as one
// precomputed set of lines. Run with QT_QPA_PLATFORM=offscreen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <cmath>

#include "audio/editor/audio_timeline.h"

using namespace talvenor;

namespace {

// The waveforms are keyed by asset id, so each clip finds its peaks through its asset_id.
struct Scene {
    std::shared_ptr<const AudioDocument> doc;
    AudioSourceWaveforms waves;
};

Scene make_scene() {
    const std::string sha(64, 'b');
    Json assets = Json::array();
    Json tracks = Json::array();
    // One sixteenth of the longest timeline allowed. Sixteen clips laid end to end fill a track,
    // and the integer division rounds down, so the last clip cannot pass length_samples.
    const std::int64_t clipLength = audio::MAX_SAMPLES / 16;
    for (int t = 0; t < 8; ++t) {
        const std::string asset = "a" + std::to_string(t);
        // Keeps the hash at 64 characters while giving each asset its own. The one-character
        // suffix works for up to ten tracks: track 3 gets 63 times b and then 3.
        const std::string hash = sha.substr(0, 63) + char('0' + t);
        // The byte count is a 44-byte WAV header plus 4 bytes a frame, two channels of 16-bit
        // samples.
        assets.push_back({{"id", asset},
                          {"name", asset + ".wav"},
                          {"sha256", hash},
                          {"path", ".talvenor/assets/" + hash + ".wav"},
                          {"bytes", 44 + clipLength * 4},
                          {"frames", clipLength},
                          {"channels", 2},
                          {"sample_rate", 48000}});
        Json clips = Json::array();
        for (int c = 0; c < 16; ++c)
            clips.push_back({{"id", "c" + std::to_string(t) + "_" + std::to_string(c)},
                             {"asset_id", asset},
                             {"source_start", 0},
                             {"length", clipLength},
                             {"timeline_start", c * clipLength},
                             {"gain", 0.8},
                             {"fade_in", 48000},
                             {"fade_out", 96000},
                             {"mute", false}});
        tracks.push_back({{"id", "t" + std::to_string(t)},
                          {"name", "Track " + std::to_string(t)},
                          {"gain", 1},
                          {"mute", false},
                          {"solo", false},
                          {"clips", clips}});
    }
    Scene s;
    s.doc = std::make_shared<const AudioDocument>(
        validate_audio_document(Json{{"kind", "talvenor.audio"},
                                     {"v", 1},
                                     {"sample_rate", 48000},
                                     {"channels", 2},
                                     {"length_samples", audio::MAX_SAMPLES},
                                     {"assets", assets},
                                     {"tracks", tracks}}));
    for (const AudioAsset& a : s.doc->assets) {
        AudioWaveform w{a.frames, 2, 4096, {}};
        for (int c = 0; c < 2; ++c) {
            AudioWaveform::Peaks p;
            for (int b = 0; b < 4096; ++b) {
                // The second channel is the same curve shifted by one radian. At bin 0, channel 0
                // is 0 and channel 1 is about 0.67, stored as min -0.67, max 0.67 and rms 0.34.
                const double v = 0.8 * std::fabs(std::sin(b * 0.05 + c));
                p.min.push_back(-v);
                p.max.push_back(v);
                p.rms.push_back(v / 2);
            }
            w.peaks.push_back(std::move(p));
        }
        s.waves[a.id] = std::move(w);
    }
    return s;
}

// Members are built in declaration order, so the scene is ready before the constructor body uses
// it. The scroll area takes ownership of the timeline in setWidget, which is why nothing here
// deletes it.
struct View {
    Scene scene = make_scene();
    QScrollArea scroll;
    AudioTimeline* timeline = new AudioTimeline;
    QImage image{1280, 800, QImage::Format_RGB32};
    View() {
        scroll.setWidget(timeline);
        scroll.setWidgetResizable(false);
        // Two pixels more than the image each way, room for a one-pixel frame on both sides.
        scroll.resize(1280 + 2, 800 + 2);
        timeline->zoom = 8;
        timeline->set_document(scene.doc, scene.waves, std::nullopt, std::nullopt);
        scroll.show();
        // A scroll bar clamps its value to its range, so this comes after the document has been
        // set and the area shown. The timeline's own offset is then set to the same 1000.
        scroll.horizontalScrollBar()->setValue(1000);
        timeline->horizontal_offset = 1000;
        // Runs the pending layout and paint events now, so that they do not fall into the first
        // timed loop.
        QApplication::processEvents();
    }
    // In the timeline's own coordinates, so its left edge follows the scroll position. The region
    // is empty while the widget is hidden.
    QRect visible() const { return timeline->visibleRegion().boundingRect(); }
};

// Built on first use, which must be after main has created the QApplication, and shared by both
// benchmarks so that they draw the same scene.
View& view() {
    static View v;
    return v;
}

void BM_PaintTimeline(benchmark::State& state) {
    View& v = view();
    const QRect r = v.visible();
    for (auto _ : state) {
        v.timeline->render(&v.image, QPoint(), QRegion(r));
        benchmark::DoNotOptimize(v.image.constBits());
    }
    state.counters["visible_px"] = double(r.width()) * r.height();
}
BENCHMARK(BM_PaintTimeline)->Unit(benchmark::kMicrosecond);

// The same visible columns of every visible clip, computed once, drawn as lines.
void BM_PrecomputedPeaks(benchmark::State& state) {
    View& v = view();
    const QRect r = v.visible();
    std::vector<std::vector<QLine>> lines;
    const AudioDocument& d = *v.scene.doc;
    for (std::size_t i = 0; i < d.tracks.size(); ++i)
        for (const AudioClip& c : d.tracks[i].clips) {
            const QRectF box = v.timeline->clip_rect(c, int(i));
            if (!box.intersects(QRectF(r))) continue;
            std::vector<QLine> clipLines;
            // Cuts the clip to the columns in view, both ends included. With a view starting at x
            // 1000, a box from 900 to 1500 gives columns 1000 to 1500, so 501 lines a channel.
            const int from = int(std::max(box.left(), double(r.left())));
            const int to = int(std::min(box.right(), double(r.right())));
            for (int ch = 0; ch < 2; ++ch)
                for (int x = from; x <= to; ++x) {
                    // The channel centres lie 36 and 67 pixels below the top of the box. The lines
                    // have a fixed length and ignore the peak values, since only the cost of
                    // drawing them counts.
                    const int centre = int(box.top()) + 36 + ch * 31;
                    clipLines.emplace_back(x, centre - 10, x, centre + 10);
                }
            lines.push_back(std::move(clipLines));
        }
    for (auto _ : state) {
        QPainter p(&v.image);
        p.fillRect(QRect(QPoint(), r.size()), QColor(0x14232e));
        // The lines are in timeline coordinates; this moves the top left of the view to the
        // image's origin. The fill above already uses image coordinates, so it has to come first.
        p.translate(-r.topLeft());
        p.setPen(QColor(0x83d2db));
        for (const auto& l : lines) p.drawLines(l.data(), int(l.size()));
        benchmark::DoNotOptimize(v.image.constBits());
    }
    state.counters["clips"] = double(lines.size());
}
BENCHMARK(BM_PrecomputedPeaks)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
