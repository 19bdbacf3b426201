// Piano roll costs on a song at the note limit (65,536 notes): painting one
// 1280 × 800 viewport against the floor of filling only the visible notes'
// rectangles, and a click's hit test against a walk over every note.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <random>

#include "music/editor/piano_roll.h"

using namespace talvenor;

namespace {

constexpr int kNotes = 65536;
constexpr int kViewW = 1280, kViewH = 800;

// Sixteen tracks of 4,096 notes, or one track of all 65,536: notes every
// 120 ticks per track, pitches spread over the keyboard, durations 60 to 960.
std::shared_ptr<const MusicDocument> song(int tracks) {
    MusicDocument doc = new_music_document();
    doc.tracks.clear();
    std::mt19937 rng(11);
    const int perTrack = kNotes / tracks;
    for (int t = 0; t < tracks; ++t) {
        MusicTrack track;
        track.id = "t" + std::to_string(t);
        track.name = track.id;
        track.channel = t % 16;
        for (int i = 0; i < perTrack; ++i) {
            MusicNote n;
            n.id = track.id + "n" + std::to_string(i);
            n.tick = std::int64_t(i) * 120 * 16 / tracks;
            n.pitch = 24 + std::int64_t(rng() % 80);
            n.duration = 60 + std::int64_t(rng() % 16) * 60;
            n.velocity = 90;
            track.notes.push_back(n);
        }
        std::sort(track.notes.begin(), track.notes.end(),
                  [](const MusicNote& a, const MusicNote& b) {
                      return std::tie(a.tick, a.pitch, a.id) < std::tie(b.tick, b.pitch, b.id);
                  });
        doc.tracks.push_back(std::move(track));
    }
    doc.length_ticks = std::int64_t(kNotes / tracks) * 120 * 16 / tracks + 2000;
    return std::make_shared<const MusicDocument>(std::move(doc));
}

// The viewport in the middle of the song, around middle C.
QRect viewport() {
    return QRect(30000, PianoRoll::row_top(60) - kViewH / 2, kViewW, kViewH);
}

void BM_PaintRollViewport(benchmark::State& state) {
    PianoRoll roll;
    roll.set_document(song(16), std::string("t0"));
    roll.horizontal_offset = viewport().left();
    QImage image(kViewW, kViewH, QImage::Format_ARGB32_Premultiplied);
    const QRect view = viewport();
    for (auto _ : state) {
        roll.render(&image, QPoint(), QRegion(view), QWidget::RenderFlags());
        benchmark::DoNotOptimize(image.bits());
    }
}
BENCHMARK(BM_PaintRollViewport)->Unit(benchmark::kMicrosecond);

// The floor: a widget of the same size painted through the same render call,
// whose paint clears the viewport with one fillRect and then fills each
// visible note's rectangle, the notes found by the same kind of search
// (binary search on ticks, running maximum of ends).
class FloorWidget : public QWidget {
  public:
    explicit FloorWidget(std::shared_ptr<const MusicDocument> doc) : doc_(std::move(doc)) {
        roll_.set_document(doc_, std::string("t0"));
        setFixedSize(roll_.size());
        index_.resize(doc_->tracks.size());
        for (std::size_t i = 0; i < index_.size(); ++i) index_[i].build(doc_->tracks[i]);
    }
    std::int64_t painted = 0;

  protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        const QRect view = event->rect();
        p.fillRect(view, QColor(0x15, 0x20, 0x28));
        const double scale = roll_.pixels_per_tick();
        const auto from = std::int64_t((view.left() - PianoRoll::KEYS - 4) / scale);
        const auto to = std::int64_t((view.right() - PianoRoll::KEYS) / scale);
        for (std::size_t ti = 0; ti < doc_->tracks.size(); ++ti) {
            const auto [first, last] = index_[ti].window(from, to);
            const QColor colour = ti == 0 ? QColor(0x58, 0xba, 0xca) : QColor(0x48, 0x61, 0x6d);
            for (std::size_t i = first; i < last; ++i) {
                const QRectF r = roll_.note_rect(doc_->tracks[ti].notes[i]);
                if (!r.intersects(view)) continue;
                p.fillRect(r, colour);
                ++painted;
            }
        }
    }

  private:
    std::shared_ptr<const MusicDocument> doc_;
    PianoRoll roll_;  // geometry only
    std::vector<NoteIndex> index_;
};

void BM_PaintVisibleFillRect(benchmark::State& state) {
    FloorWidget floor(song(16));
    QImage image(kViewW, kViewH, QImage::Format_ARGB32_Premultiplied);
    const QRect view = viewport();
    for (auto _ : state) {
        floor.render(&image, QPoint(), QRegion(view), QWidget::RenderFlags());
        benchmark::DoNotOptimize(image.bits());
    }
    state.counters["notes_per_paint"] =
        benchmark::Counter(double(floor.painted) / double(state.iterations()));
}
BENCHMARK(BM_PaintVisibleFillRect)->Unit(benchmark::kMicrosecond);

// Points in the middle of the song, over notes and between them.
std::vector<QPointF> clicks(const PianoRoll& roll) {
    std::vector<QPointF> points;
    std::mt19937 rng(5);
    for (int i = 0; i < 256; ++i)
        points.emplace_back(
            PianoRoll::KEYS + 10000 + double(rng() % 200000) * roll.pixels_per_tick(),
            PianoRoll::row_top(24 + int(rng() % 80)) + 8);
    return points;
}

template <bool Indexed>
void hit_test(benchmark::State& state) {
    PianoRoll roll;
    roll.set_document(song(1), std::string("t0"));
    const auto points = clicks(roll);
    std::size_t i = 0;
    for (auto _ : state) {
        const QPointF& p = points[i++ % points.size()];
        benchmark::DoNotOptimize(Indexed ? roll.note_at(p) : roll.note_at_linear(p));
    }
}
void BM_HitTestSearch(benchmark::State& state) {
    hit_test<true>(state);
}
void BM_HitTestLinear(benchmark::State& state) {
    hit_test<false>(state);
}
BENCHMARK(BM_HitTestSearch)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HitTestLinear)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
