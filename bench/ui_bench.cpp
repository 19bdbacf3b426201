// Page rendering costs: a keyed refresh of an unchanged 2,000-row list against
// a full rebuild of the same rows, set_state of a 2,000-object record, and
// repainting a very large preview after a zoom or pan step.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QWidget>

#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "store/state_record.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"

using namespace talvenor;

namespace {
constexpr int kRows = 2000;

QString row_text(int i) {
    return QStringLiteral("obj%1").arg(i);
}

void fill(ButtonRows& rows, std::vector<ButtonRow*>& byIndex) {
    for (int i = 0; i < kRows; ++i) {
        auto* row = new ButtonRow;
        row->setText(0, row_text(i));
        row->setText(1, QStringLiteral("text"));
        rows.addItem(row);
        byIndex.push_back(row);
    }
}

void BM_KeyedRefreshUnchanged(benchmark::State& state) {
    ButtonRows rows;
    std::vector<ButtonRow*> byIndex;
    fill(rows, byIndex);
    for (auto _ : state) {
        const QSignalBlocker block(rows);
        for (int i = 0; i < kRows; ++i) {
            ButtonRow* row = byIndex[i];
            const QString text = row_text(i);
            if (row->text(0) != text) row->setText(0, text);
            if (rows.row(row) != i) rows.insertItem(i, row);
        }
    }
}
BENCHMARK(BM_KeyedRefreshUnchanged)->Unit(benchmark::kMillisecond);

void BM_FullRebuild(benchmark::State& state) {
    for (auto _ : state) {
        ButtonRows rows;
        std::vector<ButtonRow*> byIndex;
        fill(rows, byIndex);
    }
}
BENCHMARK(BM_FullRebuild)->Unit(benchmark::kMillisecond);

StateRecord big_record(int revision) {
    StateRecord r;
    r.title = QStringLiteral("Bench");
    r.root = QStringLiteral("/tmp/bench");
    r.sid = QStringLiteral("sid");
    r.status = QStringLiteral("active");
    r.mode = QStringLiteral("vector");
    r.editable = true;
    r.snapshot_ready = true;
    r.doc = Json{{"id", "d1"}, {"rev", revision}, {"canvas", Json::array({1024, 768})}};
    for (int i = 0; i < kRows; ++i)
        r.items.push_back(Json{{"id", row_text(i).toStdString()},
                               {"kind", "text"},
                               {"text", "hello"},
                               {"fill", "#112233"},
                               {"bbox", Json::array({0, 0, 10, 10})},
                               {"text_truncated", false}});
    for (int i = 1; i <= 200; ++i) r.revisions.push_back(Json{{"rev", i}, {"summary", "change"}});
    return r;
}

void BM_SetStateUnchanged(benchmark::State& state) {
    MainWindow page;
    const StateRecord record = big_record(200);
    page.set_state(record);
    for (auto _ : state) page.set_state(record);
}
BENCHMARK(BM_SetStateUnchanged)->Unit(benchmark::kMillisecond);

void BM_SetStateFirst(benchmark::State& state) {
    const StateRecord record = big_record(200);
    for (auto _ : state) {
        MainWindow page;
        page.set_state(record);
    }
}
BENCHMARK(BM_SetStateFirst)->Unit(benchmark::kMillisecond)->Iterations(3);

// An 8192 x 8192 preview in a 1280 x 800 view: one repaint after a zoom step
// or a pan step, against drawing the same visible part of the pixmap directly.
constexpr int kSide = 8192;
const QSize kViewport(1280, 800);

const QByteArray& big_png() {
    static const QByteArray png = [] {
        QImage image(kSide, kSide, QImage::Format_RGB32);
        for (int y = 0; y < kSide; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < kSide; ++x) line[x] = qRgb(x & 255, y & 255, (x ^ y) & 255);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG", 90);
        return bytes;
    }();
    return png;
}

// The application handles its posted events between frames; without this the
// queue grows over the run and every post pays for scanning it.
void drain_posted_events() {
    QCoreApplication::sendPostedEvents();
}

struct ShownPreview {
    PreviewView view;
    bool loaded = false;
    ShownPreview() {
        view.resize(kViewport);
        view.show();
        loaded = view.set_image(big_png(), true);
        view.actual_size();
        QApplication::processEvents();
    }
};

void BM_PreviewZoomRepaint(benchmark::State& state) {
    ShownPreview p;
    if (!p.loaded) return state.SkipWithError("the preview did not load");
    bool in = true;
    for (auto _ : state) {
        p.view.zoom_by(in ? 1.25 : 0.8);
        in = !in;
        p.view.viewport()->repaint();
        drain_posted_events();
    }
}
BENCHMARK(BM_PreviewZoomRepaint)->Unit(benchmark::kMillisecond);

void BM_PreviewPanRepaint(benchmark::State& state) {
    ShownPreview p;
    if (!p.loaded) return state.SkipWithError("the preview did not load");
    QScrollBar* bar = p.view.horizontalScrollBar();
    bar->setValue(bar->maximum() / 2);
    int step = 40;
    for (auto _ : state) {
        bar->setValue(bar->value() + step);
        step = -step;
        p.view.viewport()->repaint();
        drain_posted_events();
    }
}
BENCHMARK(BM_PreviewPanRepaint)->Unit(benchmark::kMillisecond);

// The floor: the visible part of the pixmap drawn straight onto a viewport-sized
// surface, scaled smoothly as the view draws it.
void BM_VisiblePartDirect(benchmark::State& state) {
    QPixmap pixmap;
    pixmap.loadFromData(big_png(), "PNG");
    QImage surface(kViewport, QImage::Format_ARGB32_Premultiplied);
    bool in = true;
    for (auto _ : state) {
        const double zoom = in ? 1.25 : 1.0;
        in = !in;
        QPainter painter(&surface);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF source(2000, 2000, kViewport.width() / zoom, kViewport.height() / zoom);
        painter.drawPixmap(QRectF(QPointF(0, 0), QSizeF(kViewport)), pixmap, source);
    }
}
BENCHMARK(BM_VisiblePartDirect)->Unit(benchmark::kMillisecond);

// The same direct draw done by a plain widget of the view's size, repainted the
// way the view is: what any widget pays for a repaint through the window
// system's backing store, on top of the drawing itself.
class DirectWidget : public QWidget {
  public:
    QPixmap pixmap;
    double zoom = 1.0;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const QRectF source(2000, 2000, width() / zoom, height() / zoom);
        painter.drawPixmap(QRectF(rect()), pixmap, source);
    }
};

void BM_VisiblePartWidget(benchmark::State& state) {
    DirectWidget widget;
    widget.pixmap.loadFromData(big_png(), "PNG");
    widget.resize(kViewport);
    widget.show();
    QApplication::processEvents();
    bool in = true;
    for (auto _ : state) {
        widget.zoom = in ? 1.25 : 1.0;
        in = !in;
        widget.repaint();
        drain_posted_events();
    }
}
BENCHMARK(BM_VisiblePartWidget)->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QImageReader::setAllocationLimit(256);       // as the app sets it
    apply_theme(&app, QStringLiteral("paper"));  // the scroll bars are styled as in the app
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
