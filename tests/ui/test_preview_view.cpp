// The canvas preview on its own: what it decodes, how it zooms and fits, and
// the pixels it puts on screen around and through the preview image.
#include <QBuffer>
#include <QGraphicsPixmapItem>
#include <QGraphicsRectItem>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <QtTest>

#include "shell/appearance.h"
#include "ui/preview_view.h"

using namespace talvenor;

namespace {
// A PNG of the given size; the left half is `left`, the right half `right`.
QByteArray png(QSize size, QColor left, QColor right = {}) {
    // RGB32 keeps no alpha, so ARGB32 is chosen as soon as one of the colours is see-through. An
    // invalid `right`, the default, leaves the whole image in `left`.
    QImage image(size, left.alpha() < 255 || (right.isValid() && right.alpha() < 255)
                           ? QImage::Format_ARGB32
                           : QImage::Format_RGB32);
    image.fill(left);
    if (right.isValid()) {
        QPainter p(&image);
        // Source mode overwrites pixels together with their alpha. With the default blending,
        // painting a transparent colour would change nothing and `left` would remain in the right
        // half.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        // The right half takes the rest of an odd width: 5 pixels split into 2 on the left and 3
        // on the right.
        p.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()),
                   right);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Reads the expected colour from the theme's own tokens, so the tests hold no colour values that
// could drift from the theme.
QColor canvas_colour(const QString& theme) {
    return QColor(theme_tokens(theme).value(QStringLiteral("canvas")));
}

// Compares channel by channel and ignores alpha. With the default tolerance a red of 252 still
// matches 255, and 251 does not.
bool near(QColor a, QColor b, int tolerance = 3) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

// Sends one wheel event at the middle of the widget. `dy` is the angle delta, where 120 is one
// notch of an ordinary mouse wheel and a positive value means up. sendEvent delivers at once, so
// callers can check the result on the next line.
void wheel(QWidget* target, int dy, Qt::KeyboardModifiers modifiers) {
    const QPointF at(target->width() / 2.0, target->height() / 2.0);
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, dy), Qt::NoButton, modifiers,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}
}  // namespace

// These tests call PreviewView directly and judge it by its getters, its zoom signal and grabbed
// pixels. The theme is the one state they share, because it belongs to the whole application.
class PreviewViewTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void initTestCase() { apply_theme(qApp, QStringLiteral("paper")); }
    // Runs after every test function and data row, also after a failed one, so a test that stops
    // in another theme cannot change the colours the next one expects.
    void cleanup() { apply_theme(qApp, QStringLiteral("paper")); }

    // Identical input is never decoded again; the repeat only refits or re-reports.
    void repeated_input_decodes_once_data() {
        QTest::addColumn<bool>("sameCanvas");
        QTest::addColumn<bool>("autoFit");
        QTest::addColumn<int>("decodes");
        QTest::addColumn<int>("zoomSignals");
        QTest::newRow("same, fitted") << true << true << 1 << 1;
        QTest::newRow("same, zoomed by hand") << true << false << 1 << 1;
        // The bytes are the same but the canvas is not, so the image counts as new input and is
        // decoded a second time.
        QTest::newRow("other canvas") << false << true << 2 << 1;
    }
    void repeated_input_decodes_once() {
        QFETCH(bool, sameCanvas);
        QFETCH(bool, autoFit);
        QFETCH(int, decodes);
        QFETCH(int, zoomSignals);
        PreviewView view;
        view.resize(400, 300);
        const QByteArray data = png({64, 48}, Qt::red);
        QVERIFY(view.set_image(data, true, Json::array({640, 480})));
        // Zooming by hand ends the fitted state, so the repeat has to keep this zoom instead of
        // fitting again.
        if (!autoFit) view.zoom_by(2.0);
        const double zoomBefore = view.zoom();
        // Created after the first load and the manual zoom, so it counts only what the repeated
        // set_image emits.
        QSignalSpy zooms(&view, &PreviewView::zoom_changed);
        // The second argument changes from true to false in every row, and the rows with the same
        // canvas show that this alone does not cause a decode. Json() is null, meaning no canvas
        // size is given.
        QVERIFY(view.set_image(data, false, sameCanvas ? Json::array({640, 480}) : Json()));
        QCOMPARE(view.decode_count(), decodes);
        QCOMPARE(zooms.size(), zoomSignals);
        // The signal is sent although the zoom did not change; it must report the same value as
        // before.
        if (!autoFit) QCOMPARE(zooms.at(0).at(0).toDouble(), zoomBefore);
    }

    void canvas_units_data() {
        QTest::addColumn<QSize>("pixels");
        QTest::addColumn<QString>("canvas");
        QTest::addColumn<QRectF>("sceneRect");
        // The scene takes its units from the canvas, so a 512 by 384 preview still spans 1024 by
        // 768.
        QTest::newRow("half-size preview")
            << QSize(512, 384) << "[1024, 768]" << QRectF(0, 0, 1024, 768);
        // A canvas with a zero side has no usable scale, so the pixel size of the preview is used
        // instead. The two rows below fall back in the same way.
        QTest::newRow("zero width canvas")
            << QSize(512, 384) << "[0, 768]" << QRectF(0, 0, 512, 384);
        QTest::newRow("not a pair")
            << QSize(512, 384) << "[1024, 768, 1]" << QRectF(0, 0, 512, 384);
        // One text element spoils the pair; "1024" is not converted to a number.
        QTest::newRow("not numbers")
            << QSize(512, 384) << R"(["1024", 768])" << QRectF(0, 0, 512, 384);
    }
    void canvas_units() {
        QFETCH(QSize, pixels);
        QFETCH(QString, canvas);
        QFETCH(QRectF, sceneRect);
        PreviewView view;
        QVERIFY(view.set_image(png(pixels, Qt::blue), true, Json::parse(canvas.toStdString())));
        QCOMPARE(view.sceneRect(), sceneRect);
        // A box as large as the scene must give an outline of just that size. This shows that
        // boxes are taken in canvas units and not scaled by the preview's own resolution.
        view.highlight(Json::array({0, 0, sceneRect.width(), sceneRect.height()}));
        QVERIFY(view.outline() && view.outline()->isVisible());
        QCOMPARE(view.outline()->rect(), sceneRect);
    }

    void zoom_stays_in_bounds_data() {
        QTest::addColumn<double>("start");
        QTest::addColumn<double>("multiplier");
        QTest::addColumn<double>("expected");
        // The zoom range is 0.05 to 16. Here 15 × 1.25 would be 18.75 and is cut to 16; in the
        // next row 0.06 × 0.8 would be 0.048 and is raised to 0.05.
        QTest::newRow("up to the ceiling") << 15.0 << 1.25 << 16.0;
        QTest::newRow("down to the floor") << 0.06 << 0.8 << 0.05;
        QTest::newRow("inside") << 1.0 << 1.25 << 1.25;
    }
    void zoom_stays_in_bounds() {
        QFETCH(double, start);
        QFETCH(double, multiplier);
        QFETCH(double, expected);
        PreviewView view;
        QVERIFY(view.set_image(png({32, 32}, Qt::green)));
        // Sets the zoom to exactly 1, so that multiplying by `start` lands on `start` whatever the
        // fitted zoom was.
        view.actual_size();
        view.zoom_by(start);
        QSignalSpy zooms(&view, &PreviewView::zoom_changed);
        view.zoom_by(multiplier);
        QCOMPARE(view.zoom(), expected);
        QCOMPARE(zooms.size(), 1);
        // Listeners must get the zoom after limiting, not the product that was asked for.
        QCOMPARE(zooms.at(0).at(0).toDouble(), expected);
    }

    void wheel_zooms_only_with_control_data() {
        QTest::addColumn<int>("dy");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<double>("expected");
        QTest::newRow("control up") << 120 << int(Qt::ControlModifier) << 1.2;
        // Down divides by the factor that up multiplies with, so one notch each way returns to the
        // same zoom.
        QTest::newRow("control down") << -120 << int(Qt::ControlModifier) << 1.0 / 1.2;
        QTest::newRow("meta up") << 120 << int(Qt::MetaModifier) << 1.2;
        // With no vertical angle there is no direction to zoom in, so the factor must stay 1 and
        // not fall into the "down" case.
        QTest::newRow("control, no vertical angle") << 0 << int(Qt::ControlModifier) << 1.0;
        QTest::newRow("plain wheel scrolls") << -120 << int(Qt::NoModifier) << 1.0;
    }
    void wheel_zooms_only_with_control() {
        QFETCH(int, dy);
        QFETCH(int, modifiers);
        QFETCH(double, expected);
        PreviewView view;
        view.resize(200, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // At actual size the 2000 pixel image is far larger than the 200 pixel view, so the scroll
        // bar has room to move for the plain wheel.
        QVERIFY(view.set_image(png({2000, 2000}, Qt::green)));
        view.actual_size();
        // Read after actual_size, since changing the zoom can move the scroll position by itself.
        const int scrolled = view.verticalScrollBar()->value();
        wheel(view.viewport(), dy, Qt::KeyboardModifiers(modifiers));
        // The zoom is the product of floating-point factors, so it is compared within a small
        // tolerance.
        QVERIFY(qAbs(view.zoom() - expected) < 1e-9);
        // Only the plain wheel moves the view.
        QCOMPARE(view.verticalScrollBar()->value() != scrolled, modifiers == Qt::NoModifier);
    }

    void nothing_happens_without_an_image() {
        PreviewView view;
        QSignalSpy zooms(&view, &PreviewView::zoom_changed);
        // A failed first load returns false and leaves the view empty. Each call after it must
        // then do nothing: no zoom change, no signal, no outline.
        QVERIFY(!view.set_image(QByteArray("not a png")));
        view.zoom_by(2.0);
        view.actual_size();
        wheel(view.viewport(), 120, Qt::ControlModifier);
        view.highlight(Json::array({0, 0, 10, 10}));
        QCOMPARE(view.zoom(), 1.0);
        QCOMPARE(zooms.size(), 0);
        QVERIFY(!view.outline());
        QVERIFY(!view.has_image());
    }

    void invalid_data_clears_the_scene() {
        PreviewView view;
        QVERIFY(view.set_image(png({40, 40}, Qt::red), true, Json::array({400, 400})));
        // Makes sure an outline exists before the bad load, so that its removal can be tested.
        view.highlight(Json::array({1, 1, 5, 5}));
        QSignalSpy zooms(&view, &PreviewView::zoom_changed);
        // The data starts like a PNG and then breaks off, so looking at the first bytes is not
        // enough to accept it.
        QVERIFY(!view.set_image(QByteArray("\x89PNG broken")));
        QVERIFY(!view.has_image());
        // The scene owns its items, so once they are gone the view must hand out null and not the
        // old pointer.
        QVERIFY(!view.outline());
        QVERIFY(view.scene()->items().isEmpty());
        QVERIFY(view.sceneRect().isEmpty());
        QCOMPARE(zooms.size(), 0);
    }

    // After "actual size" the user's zoom stays put; after "fit" every resize refits.
    void fit_follows_resizing() {
        PreviewView view;
        view.resize(400, 300);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.set_image(png({100, 100}, Qt::red), true, Json::array({1000, 1000})));
        const double fitted = view.zoom();
        // The canvas with its margin of 16 on each side is 1032 units high, and the view is at
        // most 300 pixels high, so the fit cannot exceed 300 / 1032, about 0.29.
        QVERIFY(fitted < 0.3);
        view.actual_size();
        // The larger window would allow a larger fit, so a zoom that is still 1.0 shows that
        // resizing did not refit.
        view.resize(800, 700);
        QCOMPARE(view.zoom(), 1.0);
        view.fit_canvas();
        const double refitted = view.zoom();
        QVERIFY(refitted > fitted);
        // No call to fit_canvas follows this resize; the smaller zoom must come from the view
        // following its size on its own.
        view.resize(300, 200);
        QVERIFY(view.zoom() < refitted);
        // The whole canvas and its margin are in view.
        const QRect shown = view.mapFromScene(QRectF(-16, -16, 1032, 1032)).boundingRect();
        // mapFromScene rounds to whole pixels, so one pixel of slack is allowed on each side.
        QVERIFY(view.viewport()->rect().adjusted(-1, -1, 1, 1).contains(shown));
    }

    void bad_boxes_hide_the_outline_data() {
        QTest::addColumn<QString>("bbox");
        QTest::newRow("x1 before x0") << "[10, 0, 5, 10]";
        QTest::newRow("y1 before y0") << "[0, 10, 10, 5]";
        QTest::newRow("a string") << R"([0, 0, "ten", 10])";
        QTest::newRow("three numbers") << "[0, 0, 10]";
        QTest::newRow("not a list") << "null";
    }
    void bad_boxes_hide_the_outline() {
        QFETCH(QString, bbox);
        PreviewView view;
        QVERIFY(view.set_image(png({40, 40}, Qt::red)));
        // A good box comes first because it creates the outline item that the bad box must then
        // hide.
        view.highlight(Json::array({1, 1, 5, 5}));
        QGraphicsRectItem* outline = view.outline();
        QVERIFY(outline && outline->isVisible());
        view.highlight(Json::parse(bbox.toStdString()));
        // The bad box must keep the same item and only hide it, so the pointer taken above stays
        // valid and the item can be shown again.
        QCOMPARE(view.outline(), outline);
        QVERIFY(!outline->isVisible());
        view.highlight(Json::array({0, 0, 0, 0}));  // an empty box is still a box
        QVERIFY(outline->isVisible());
    }

    // What reaches the screen: the canvas colour in the margin around the
    // preview, the preview itself, and the canvas colour through its
    // transparent pixels; at every zoom and after a pan.
    void painted_pixels_data() {
        QTest::addColumn<QColor>("left");
        QTest::addColumn<QColor>("right");
        QTest::addColumn<QString>("step");
        const QColor clear(0, 0, 0, 0);
        QTest::newRow("opaque, fitted") << QColor(Qt::red) << QColor(Qt::blue) << "fit";
        QTest::newRow("opaque, zoomed in") << QColor(Qt::red) << QColor(Qt::blue) << "zoom";
        QTest::newRow("opaque, panned") << QColor(Qt::red) << QColor(Qt::blue) << "pan";
        QTest::newRow("transparent half, fitted") << QColor(Qt::red) << clear << "fit";
        QTest::newRow("transparent half, zoomed in") << QColor(Qt::red) << clear << "zoom";
    }
    void painted_pixels() {
        QFETCH(QColor, left);
        QFETCH(QColor, right);
        QFETCH(QString, step);
        PreviewView view;
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // The 200 by 100 image covers a canvas of 400 by 200, so each image pixel is 2 units wide
        // and the two colours meet at x = 200. The probes below are sorted by that line.
        QVERIFY(view.set_image(png({200, 100}, left, right), true, Json::array({400, 200})));
        if (step == "zoom") {
            // The factor multiplies the fitted zoom. Centring on the middle of the canvas then
            // keeps the colour border in view, with probes on both sides.
            view.zoom_by(3.0);
            view.centerOn(200, 100);
        } else if (step == "pan") {
            view.zoom_by(2.0);
            view.centerOn(0, 0);  // the top-left margin comes into view
            QApplication::processEvents();
            view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->value() + 30);
        }
        // Grabs the viewport and not the whole view, because mapFromScene gives viewport
        // coordinates and the frame would shift each probe.
        const QImage shot = view.viewport()->grab().toImage();
        const QColor canvas = canvas_colour(QStringLiteral("paper"));
        auto pixel_at = [&](QPointF scenePoint) {
            const QPoint at = view.mapFromScene(scenePoint);
            return QColor(shot.pixel(at));
        };
        // Zoomed or panned, some probes lie off screen and cannot be read. The inset of 2 pixels
        // also leaves out points right at the edge.
        auto visible = [&](QPointF scenePoint) {
            return view.viewport()
                ->rect()
                .adjusted(2, 2, -2, -2)
                .contains(view.mapFromScene(scenePoint));
        };
        // Counts the probes really compared. Without the minimum at the end, a view that showed
        // none of them would pass.
        int checked = 0;
        for (const QPointF& p :
             {QPointF(100, 100), QPointF(180, 60), QPointF(190, 90), QPointF(20, 150)})
            if (visible(p)) {
                QVERIFY2(near(pixel_at(p), left), qPrintable(pixel_at(p).name()));
                ++checked;
            }
        // A fully transparent half must show the canvas colour behind it, so that becomes the
        // expected colour.
        const QColor through = right.alpha() == 0 ? canvas : right;
        for (const QPointF& p :
             {QPointF(300, 100), QPointF(220, 60), QPointF(210, 110), QPointF(380, 150)})
            if (visible(p)) {
                QVERIFY2(near(pixel_at(p), through), qPrintable(pixel_at(p).name()));
                ++checked;
            }
        // These points lie outside the canvas but within the 16 unit margin: to the left, above,
        // and past the bottom right corner.
        for (const QPointF& p : {QPointF(-8, 100), QPointF(200, -8), QPointF(408, 210)})
            if (visible(p)) {
                QVERIFY2(near(pixel_at(p), canvas), qPrintable(pixel_at(p).name()));
                ++checked;
            }
        QVERIFY2(checked >= 3, "the probes must land on screen");
    }

    // Switching themes repaints the canvas colour and the outline colour.
    void theme_change_recolours() {
        PreviewView view;
        view.resize(300, 200);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(view.set_image(png({100, 50}, Qt::white), true, Json::array({100, 50})));
        view.highlight(Json::array({10, 10, 40, 40}));
        // The test starts in "paper", so going to "midnight" and back makes both steps a real
        // change of theme.
        for (const QString theme : {QStringLiteral("midnight"), QStringLiteral("paper")}) {
            apply_theme(qApp, theme);
            // Lets the events caused by the theme change run before the view is grabbed.
            QApplication::processEvents();
            const QImage shot = view.viewport()->grab().toImage();
            // The point 8 units left of the image lies in the margin, where nothing but the canvas
            // colour is painted.
            QVERIFY2(near(QColor(shot.pixel(view.mapFromScene(-8, 25))), canvas_colour(theme)),
                     qPrintable(theme));
            QCOMPARE(view.outline()->pen().color(),
                     QColor(theme_tokens(theme).value(QStringLiteral("selection_outline"))));
            // A cosmetic pen keeps its width in screen pixels at any zoom. A new pen made for the
            // new colour has to be set cosmetic again.
            QVERIFY(view.outline()->pen().isCosmetic());
        }
    }
};

// Creates the QApplication that apply_theme and the grabs rely on, then runs the slots.
QTEST_MAIN(PreviewViewTest)
#include "test_preview_view.moc"
