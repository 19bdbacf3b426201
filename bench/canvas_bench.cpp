// A drag on the vector canvas repaints the preview, the draft's outlines, the
// selection and its handles at every pointer step. The floor is the preview
// view moving its one selection outline and repainting: a drag step should
// cost at most twice that.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include "shell/appearance.h"
#include "ui/preview_view.h"
#include "ui/vector_canvas.h"

using namespace talvenor;

namespace {
constexpr int kWidth = 1920, kHeight = 1080, kObjects = 500;
const QSize kViewport(1280, 800);

// Encoded once and kept, so both benchmarks load the same picture and neither times the encoding.
const QByteArray& preview_png() {
    static const QByteArray png = [] {
        QImage image(kWidth, kHeight, QImage::Format_RGB32);
        QPainter p(&image);
        p.fillRect(image.rect(), QColor("#f4f1ea"));
        // Taking the remainder by the canvas size less the box size keeps each box inside. Object
        // 499 lands at x 18463 % 1840 = 63 and y 26447 % 1020 = 947.
        for (int i = 0; i < kObjects; ++i)
            p.fillRect((i * 37) % (kWidth - 80), (i * 53) % (kHeight - 60), 80, 60,
                       QColor::fromHsv((i * 7) % 360, 120, 220));
        // The painter must let go of the image before it is saved.
        p.end();
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
        return bytes;
    }();
    return png;
}

// Uses the same position formulas as preview_png, so the item boxes lie on the painted rectangles.
// Change both together, along with the press point in BM_CanvasDragStep.
Json scene_items() {
    Json items = Json::array();
    for (int i = 0; i < kObjects; ++i)
        items.push_back(Json{
            {"id", "o" + std::to_string(i)},
            {"kind", "rect"},
            {"text", ""},
            {"fill", "#4c6ef5"},
            {"bbox", Json::array({(i * 37) % (kWidth - 80), (i * 53) % (kHeight - 60), 80, 60})},
            {"text_truncated", false}});
    return items;
}

const Json kCanvas = Json::array({kWidth, kHeight});

// A move has no button of its own, so the first button argument is NoButton; the held LeftButton
// in the second makes it a drag. sendEvent returns after the event has been handled.
void move(QWidget* viewport, const QPoint& p) {
    QMouseEvent event(QEvent::MouseMove, p, viewport->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                      {});
    QApplication::sendEvent(viewport, &event);
}

void BM_CanvasDragStep(benchmark::State& state) {
    VectorCanvas canvas;
    canvas.resize(kViewport);
    canvas.show();
    if (!canvas.set_image(preview_png(), true, kCanvas))
        return state.SkipWithError("the preview did not load");
    canvas.set_items(scene_items(), Json{{"sid", "s"}, {"doc", "d"}, {"base_rev", 1}}, true);
    // A draft that already holds moved boxes, so their outlines are drawn too.
    for (int i = 0; i < 20; ++i) {
        // Picks o0, o10 and so on up to o190. Key events go to the canvas itself, mouse events to
        // its viewport.
        canvas.select_only(QString("o%1").arg(i * 10));
        QKeyEvent key(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &key);
    }
    // The last object painted, so no other rectangle covers it, and not one of the twenty nudged
    // above.
    canvas.select_only("o499");
    QApplication::processEvents();
    QWidget* vp = canvas.viewport();
    // The centre of o499, (103, 977) in scene coordinates, turned into viewport coordinates for
    // the mouse events.
    const QPoint from = canvas.mapFromScene(
        QPointF((499 * 37) % (kWidth - 80) + 40, (499 * 53) % (kHeight - 60) + 30));
    // Pressed once, before the timed loop, and not released in it, so the iterations are steps of
    // one long drag.
    QMouseEvent press(QEvent::MouseButtonPress, from, vp->mapToGlobal(from), Qt::LeftButton,
                      Qt::LeftButton, {});
    QApplication::sendEvent(vp, &press);
    int step = 0;
    for (auto _ : state) {
        // The offsets run through 40 columns and 25 rows and repeat after 200 steps. Neighbouring
        // steps differ, so the pointer moves each time.
        move(vp, from + QPoint(step % 40, step % 25));
        ++step;
        // repaint draws at once, where update would only queue the painting and leave it out of
        // the step's time.
        vp->repaint();
    }
}
BENCHMARK(BM_CanvasDragStep)->Unit(benchmark::kMillisecond);

void BM_OutlineMoveStep(benchmark::State& state) {
    PreviewView view;
    view.resize(kViewport);
    view.show();
    if (!view.set_image(preview_png(), true, kCanvas))
        return state.SkipWithError("the preview did not load");
    QApplication::processEvents();
    int step = 0;
    for (auto _ : state) {
        // The same 40 by 25 cycle as the drag, so both benchmarks move by equal amounts.
        const double x = 100 + step % 40, y = 100 + step % 25;
        ++step;
        view.highlight(Json::array({x, y, x + 80, y + 60}));
        view.viewport()->repaint();
    }
}
BENCHMARK(BM_OutlineMoveStep)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Must be set before the QApplication is constructed, because the platform plugin is chosen
    // there.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    apply_theme(&app, QStringLiteral("paper"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
