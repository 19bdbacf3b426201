// The pixel editor driven like a user: real mouse and key events on the real
// widgets, checked against the operations they must produce and against the
// model's own preview and compositing.
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QtTest>

#include "pixel/editor/pixel_canvas.h"
#include "pixel/editor/pixel_editor.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"
#include "shell/button_rows.h"

using namespace talvenor;

namespace {

// A w × h document with `colours` palette entries, `layers` layers and
// `frames` frames; layer 0 of every frame carries a small pattern so fills
// and moves have something to work on.
std::shared_ptr<const PixelDocument> document(int w = 8, int h = 8, int colours = 4, int layers = 2,
                                              int frames = 2) {
    // Entry 0 is the transparent colour that transparent_index below points to. The other entries
    // get distinct, fully opaque colours, so a pixel painted with the wrong index shows up as a
    // wrong colour.
    Json palette = Json::array({"#00000000"});
    for (int i = 1; i < colours; ++i) {
        // Ten bytes hold exactly one entry: the hash, eight hexadecimal digits and the closing
        // NUL.
        char text[10];
        // Each channel steps by its own factor and wraps at 256. Entry 1 becomes 37, 91, 53,
        // written #255b35ff, and entry 2 becomes 74, 182, 106, written #4ab66aff.
        std::snprintf(text, sizeof text, "#%02x%02x%02xff", (i * 37) % 256, (i * 91) % 256,
                      (i * 53) % 256);
        palette.push_back(text);
    }
    // Layers are listed from the bottom up, as the layer up and layer down rows of panel_actions
    // show, so l0 lies under l1.
    Json layerList = Json::array();
    for (int l = 0; l < layers; ++l)
        layerList.push_back(Json{{"id", "l" + std::to_string(l)},
                                 {"name", "Layer " + std::to_string(l)},
                                 {"visible", true}});
    Json frameList = Json::array();
    // Each frame gets its own duration, 100 ms for f0, 110 ms for f1 and so on, so a test can tell
    // from the duration box or the list text which frame it is looking at.
    for (int f = 0; f < frames; ++f) {
        Json cels = Json::object();
        for (int l = 0; l < layers; ++l) {
            Json cel = Json::array();
            // Cells run row by row, so cell p sits at column p % w and row p / w. On an 8 × 8
            // canvas p = 10 is column 2, row 1, inside the top left quarter, and gets index 2.
            // With two colours or fewer there is no index 2, and every cell stays 0.
            for (int p = 0; p < w * h; ++p)
                cel.push_back(l == 0 && colours > 2 && (p % w) < w / 2 && (p / w) < h / 2 ? 2 : 0);
            cels["l" + std::to_string(l)] = cel;
        }
        frameList.push_back(
            Json{{"id", "f" + std::to_string(f)}, {"duration_ms", 100 + f * 10}, {"cels", cels}});
    }
    const Json doc{{"kind", "talvenor.pixel"},
                   {"v", 1},
                   {"canvas", Json::array({w, h})},
                   {"palette", palette},
                   {"transparent_index", 0},
                   {"layers", layerList},
                   {"frames", frameList}};
    // The document goes through the model's own validation, so a fixture outside the format's
    // limits cannot slip into a test unnoticed. The result is shared as const because the editor
    // and the test hold the same object, and the test later uses it as the untouched reference.
    return std::make_shared<const PixelDocument>(validate_pixel_document(doc));
}

// The edit context that goes with a document state: session, document and the revision the state
// was read at. The editor hands it back through draft_context() and in the edit part of a
// submitted payload, without the "shared" entry.
Json context(int rev, const char* doc = "d1", const char* sid = "s1") {
    return Json{{"sid", sid}, {"doc", doc}, {"base_rev", rev}, {"shared", true}};
}

// Middle of a cell in canvas coordinates, at the current zoom. At 16 px a cell, cell (3, 4) gives
// (56, 72). The middle keeps clear of the cell borders, where a grid line may be drawn and a
// rounding slip would hit the neighbour.
QPoint centre(const PixelCanvas* c, int x, int y) {
    const int z = c->zoom();
    return QPoint(x * z + z / 2, y * z + z / 2);
}

// Finds a descendant of the given type by object name. Object names are therefore part of what
// these tests rely on: renaming a widget in the editor breaks them.
template <typename T>
T* child(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QLatin1String(name));
    // qFatal ends the whole run, so callers may use the returned pointer without a null check.
    if (!w) qFatal("missing widget %s", name);
    return w;
}

// Clicks a widget the way a person would, at a point where it reacts, after checking that it
// accepts clicks at all.
void click(QWidget* w) {
    // On failure this macro returns from the helper only. The test is marked as failed and no
    // click is sent, but the calling test function goes on with its next line.
    QVERIFY2(w->isEnabled(), qPrintable(w->objectName() + " must be enabled"));
    QCoreApplication::processEvents();  // rows just made get their geometry
    // A check box takes clicks on its box and label only, at its left.
    const QPoint at = qobject_cast<QCheckBox*>(w) ? QPoint(8, w->height() / 2) : w->rect().center();
    // The click position is given explicitly because the default, the middle of the widget, can
    // lie right of a check box's label and would then toggle nothing.
    QTest::mouseClick(w, Qt::LeftButton, {}, at);
}

// A drag over cells: press on the first, move through the middle ones,
// release on the last (a release point of (-1, -1) releases off the canvas).
void drag(PixelCanvas* c, const QVector<QPoint>& cells) {
    // The list needs at least one cell. A plain click is written as the same cell twice, which
    // gives a press, a move within the cell and a release.
    QTest::mousePress(c, Qt::LeftButton, {}, centre(c, cells.first().x(), cells.first().y()));
    // Only the cells between first and last are visited here; the last one is handled below,
    // because it may stand for a release off the canvas.
    for (int i = 1; i + 1 < cells.size(); ++i)
        QTest::mouseMove(c, centre(c, cells[i].x(), cells[i].y()));
    // For an off-canvas release the point is 40 px right of the widget, which is x = 168 for the
    // 128 px wide canvas. No move is sent there, so the release alone has to end the gesture.
    const QPoint last = cells.last();
    const QPoint at =
        last == QPoint(-1, -1) ? QPoint(c->width() + 40, 5) : centre(c, last.x(), last.y());
    if (last != QPoint(-1, -1)) QTest::mouseMove(c, at);
    QTest::mouseRelease(c, Qt::LeftButton, {}, at);
}

// A shown, active editor with a document loaded at revision 3 under the key "key3". Each test
// makes its own, so drafts, selections and tool choices do not leak from one test to the next;
// what is stored in QSettings and the language do outlive it.
struct Fixture {
    std::unique_ptr<PixelEditor> editor = std::make_unique<PixelEditor>();
    // The document the editor was given, kept as the reference: expected pictures are computed by
    // applying the draft's operations to it with apply_preview.
    std::shared_ptr<const PixelDocument> base;
    explicit Fixture(std::shared_ptr<const PixelDocument> doc = document()) : base(doc) {
        // A fixed window size gives the panels and the canvas view the same room in every test.
        editor->resize(1100, 760);
        editor->show();
        // Active, as for a person, so clicks move focus as they do in the app.
        QApplication::setActiveWindow(editor.get());
        // Window activation is asynchronous, so the constructor waits for it; focus and key events
        // sent earlier could go nowhere. If it fails, the macro returns from the constructor and
        // the editor stays without a document.
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        editor->set_pixel_state(base, context(3), true, QStringLiteral("key3"));
        // The document opens fitted to the view; the cases below are measured
        // at 16 px a cell, the zoom a person would pick in the box.
        editor->findChild<QSpinBox*>(QStringLiteral("pixelZoom"))->setValue(16);
    }
    // Asks the editor each time, so the fixture holds no second pointer to the canvas that could
    // go stale.
    PixelCanvas* canvas() const { return editor->canvas(); }
};

// Operation records written with single quotes, to keep the tables readable.
Json parse(QString text) {
    // Every single quote is turned into a double quote, so a value in the tables must not contain
    // an apostrophe. The text may be one operation object or a whole array.
    return Json::parse(text.replace(QLatin1Char('\''), QLatin1Char('"')).toStdString());
}

}  // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per row. A failing QVERIFY or QCOMPARE leaves the
// slot at once, so code after it does not run.
class PixelEditorTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Runs once before all tests. Many checks compare visible English texts, so the language must
    // not depend on the machine the tests run on.
    void initTestCase() { set_language("en"); }

    // Rows pair a gesture with the one operation it must add. All run on frame f0 and layer l0
    // with palette index 1, the editor's selection right after a document is loaded. An empty
    // expectation means that no operation may result.
    void gesture_makes_operation_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("filled");
        QTest::addColumn<QVector<QPoint>>("cells");
        QTest::addColumn<QString>("expected");
        const auto P = [](int x, int y) { return QPoint(x, y); };
        // Press and release in one cell still make a stroke, with one pixel in it.
        QTest::newRow("pencil click paints one pixel")
            << "pencil" << false << QVector<QPoint>{P(3, 4), P(3, 4)}
            << "{'op':'set_pixels','frame_id':'f0','layer_id':'l0','pixels':[{'x':3,'y':4,'index':"
               "1}]}";
        // The mouse reports only the cells (1,1), (4,2) and (1,1) again. The stroke fills the gaps
        // with a straight line, giving (2,1) and (3,2), and the way back adds nothing, so the
        // pixels stay in the order of their first visit.
        QTest::newRow("pencil drag back over visited cells does not repeat them")
            << "pencil" << false << QVector<QPoint>{P(1, 1), P(4, 2), P(1, 1)}
            << "{'op':'set_pixels','frame_id':'f0','layer_id':'l0','pixels':[{'x':1,'y':1,'index':"
               "1},{'x':2,'y':1,'index':1},{'x':3,'y':2,'index':1},{'x':4,'y':2,'index':1}]}";
        // The release point lies far right at the height of row 0. If it counted, the stroke would
        // grow towards it; instead the pixels end at (5,2).
        QTest::newRow("pencil released off the canvas ends at the last cell inside")
            << "pencil" << false << QVector<QPoint>{P(2, 2), P(5, 2), P(-1, -1)}
            << "{'op':'set_pixels','frame_id':'f0','layer_id':'l0','pixels':[{'x':2,'y':2,'index':"
               "1},{'x':3,'y':2,'index':1},{'x':4,'y':2,'index':1},{'x':5,'y':2,'index':1}]}";
        // Erasing is an ordinary set_pixels with the transparent index, whichever palette entry is
        // selected. The cell (1,0) is filled in between the two reported ones.
        QTest::newRow("eraser writes index 0")
            << "eraser" << false << QVector<QPoint>{P(0, 0), P(2, 0)}
            << "{'op':'set_pixels','frame_id':'f0','layer_id':'l0','pixels':[{'x':0,'y':0,'index':"
               "0},{'x':1,'y':0,'index':0},{'x':2,'y':0,'index':0}]}";
        // The detour over (6,6) leaves no trace: a line depends only on the press cell and the
        // release cell.
        QTest::newRow("line from start to end")
            << "line" << false << QVector<QPoint>{P(0, 0), P(6, 6), P(3, 1)}
            << "{'op':'line','frame_id':'f0','layer_id':'l0','x0':0,'y0':0,'x1':3,'y1':1,'index':"
               "1}";
        // The corners (5,5) and (2,3) are both part of the rectangle, so the origin is the smaller
        // of each coordinate, the width is 5 - 2 + 1 = 4 and the height 5 - 3 + 1 = 3.
        QTest::newRow("rectangle dragged up and left is normalised")
            << "rect" << false << QVector<QPoint>{P(5, 5), P(2, 3)}
            << "{'op':'rect','frame_id':'f0','layer_id':'l0','x':2,'y':3,'width':4,'height':3,'"
               "index':1,'filled':false}";
        // A rectangle within one cell has width and height 1, not 0, because both corners are
        // included.
        QTest::newRow("filled rectangle") << "rect" << true << QVector<QPoint>{P(1, 1), P(1, 1)}
                                          << "{'op':'rect','frame_id':'f0','layer_id':'l0','x':1,'"
                                             "y':1,'width':1,'height':1,'index':1,'filled':true}";
        // The press is at (1,1), inside the pattern, and the release at (6,6), outside it, so the
        // two cells would give different fills.
        QTest::newRow("fill uses the release cell")
            << "fill" << false << QVector<QPoint>{P(1, 1), P(6, 6)}
            << "{'op':'fill','frame_id':'f0','layer_id':'l0','x':6,'y':6,'index':1}";
        // A selection belongs to the view, not the document, so the gesture must leave the draft
        // empty.
        QTest::newRow("select makes no operation")
            << "select" << false << QVector<QPoint>{P(5, 5), P(2, 3)} << "";
    }

    void gesture_makes_operation() {
        QFETCH(QString, tool);
        QFETCH(bool, filled);
        QFETCH(QVector<QPoint>, cells);
        QFETCH(QString, expected);
        Fixture f;
        // The pencil is the tool a new editor starts with. The pencil rows then click a button
        // that is already checked, which must leave it checked and the tool unchanged.
        QCOMPARE(child<QPushButton>(f.editor.get(), "pixelTool_pencil")->isChecked(), true);
        click(child<QPushButton>(f.editor.get(), qPrintable("pixelTool_" + tool)));
        QCOMPARE(f.canvas()->tool(), tool);
        // The switch starts off, so one click is what turns filled rectangles on.
        if (filled) click(child<QCheckBox>(f.editor.get(), "pixelFilledRect"));
        // The spy is created after the tool clicks, so it counts only what the drag itself starts.
        QSignalSpy started(f.canvas(), &PixelCanvas::gesture_started);
        drag(f.canvas(), cells);
        QCOMPARE(started.count(), 1);
        QVERIFY(!f.canvas()->gesture_in_progress());

        const Json ops = f.editor->draft_operations();
        // The selecting row ends here: no operation and no draft, but a normalised rectangle on
        // the canvas and its size in the label. The drag from (5,5) to (2,3) gives origin (2,3)
        // and size 4 × 3.
        if (expected.isEmpty()) {
            QCOMPARE(ops, Json::array());
            QVERIFY(!f.editor->has_draft());
            QCOMPARE(f.canvas()->selection(), std::optional<QRect>(QRect(2, 3, 4, 3)));
            QCOMPARE(child<QLabel>(f.editor.get(), "pixelSelection")->text(),
                     QStringLiteral("Selection X2 Y3 · 4×3"));
            return;
        }
        // The expectation is wrapped in an array, so this also proves that the gesture added
        // exactly one operation.
        QCOMPARE(ops.dump(), Json::array({parse(expected)}).dump());
        // The local preview is the model's preview of exactly these operations.
        const PixelDocument previewed = apply_preview(*f.base, ops);
        // Checks the document first and the picture after it, so a failure tells whether the
        // operation was applied wrongly or only drawn wrongly.
        QVERIFY(*f.editor->working_document() == previewed);
        QCOMPARE(*f.canvas()->image(), composite_image(previewed, "f0"));
        QVERIFY(f.editor->can_submit());
    }

    // The zooms are picked around the rules the test recomputes: checker squares are never smaller
    // than 4 px, and the grid appears from 6 px a cell.
    void canvas_paints_blocks_without_filtering_data() {
        QTest::addColumn<int>("zoom");
        QTest::addColumn<bool>("grid");
        QTest::newRow("zoom 1, checkers of four cells") << 1 << false;
        // The switch is on but a cell is only 5 px wide, so every pixel must look as if the grid
        // were off.
        QTest::newRow("zoom 5 with the grid on draws no grid") << 5 << true;
        QTest::newRow("zoom 6 draws the grid") << 6 << true;
        QTest::newRow("zoom 16 without grid") << 16 << false;
    }

    // Grabs the canvas and compares every screen pixel with a colour worked out independently from
    // the composite image. Any smoothing while scaling would mix neighbouring cells and fail at
    // their borders.
    void canvas_paints_blocks_without_filtering() {
        QFETCH(int, zoom);
        QFETCH(bool, grid);
        Fixture f;
        auto* box = child<QSpinBox>(f.editor.get(), "pixelZoom");
        box->setValue(zoom);
        // The grid switch is taken to be on at the start, so one click turns it off for the rows
        // without a grid.
        if (!grid) click(child<QCheckBox>(f.editor.get(), "pixelGrid"));
        QCOMPARE(f.canvas()->size(), QSize(8 * zoom, 8 * zoom));
        // RGB32 drops the alpha channel, so the later comparison is about visible colour only.
        const QImage shot = f.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        // The composite has one image pixel per cell; dividing a screen position by the zoom finds
        // the cell it belongs to.
        const QImage image = composite_image(*f.base, "f0");
        // Side of a checker square in screen pixels: 4 at zoom 1, 10 at zoom 5, 12 at zoom 6 and
        // 32 at zoom 16.
        const int side = std::max(4, 2 * zoom);
        for (int y = 0; y < shot.height(); ++y)
            for (int x = 0; x < shot.width(); ++x) {
                const QColor cell = image.pixelColor(x / zoom, y / zoom);
                // Opaque cells show their own colour, transparent ones the checkers. At zoom 5 the
                // pixel (32, 3) lies in the transparent cell (6, 0); 32 / 10 + 3 / 10 is 3, which
                // is odd, so the darker grey is expected.
                QColor want = cell.alpha()                  ? cell
                              : ((x / side + y / side) % 2) ? QColor("#b9c0c6")
                                                            : QColor("#e4e8eb");
                // Grid lines take the first pixel column and the first pixel row of each cell: at
                // zoom 6 these are positions 0, 6, 12 and so on.
                const bool onGrid = grid && zoom >= 6 && (x % zoom == 0 || y % zoom == 0);
                if (onGrid) {
                    // Only a difference from the plain cell is demanded, so the grid's colour can
                    // change without touching this test.
                    QVERIFY2(shot.pixelColor(x, y) != want,
                             qPrintable(QString("grid missing at %1,%2").arg(x).arg(y)));
                    continue;
                }
                QVERIFY2(shot.pixelColor(x, y).rgb() == want.rgb(),
                         qPrintable(QString("pixel %1,%2 is %3, want %4")
                                        .arg(x)
                                        .arg(y)
                                        .arg(shot.pixelColor(x, y).name(), want.name())));
            }
    }

    // Maps canvas positions to cells at 16 px a cell, where the 8 × 8 document covers positions 0
    // up to but not including 128.
    void hit_testing() {
        Fixture f;
        PixelCanvas* c = f.canvas();
        QCOMPARE(c->cell_at(QPointF(0, 0)), std::optional<QPoint>(QPoint(0, 0)));
        // The border belongs to the next cell: 15.9 is still column 0, while 16.0 is already row
        // 1.
        QCOMPARE(c->cell_at(QPointF(15.9, 16.0)), std::optional<QPoint>(QPoint(0, 1)));
        QCOMPARE(c->cell_at(QPointF(127, 127)), std::optional<QPoint>(QPoint(7, 7)));
        // 128 is the first position past the last column. It must give no cell rather than be
        // clamped to column 7, or strokes leaving the canvas would run along its edge.
        QCOMPARE(c->cell_at(QPointF(128, 3)), std::nullopt);
        QCOMPARE(c->cell_at(QPointF(-16, 3)), std::nullopt);
        QSignalSpy hover(c, &PixelCanvas::hover_cell);
        // A move without a button reports the cell under the mouse once, and the label shows it
        // with coordinates counted from zero.
        QTest::mouseMove(c, centre(c, 6, 2));
        QCOMPARE(hover.count(), 1);
        QCOMPARE(child<QLabel>(f.editor.get(), "pixelHover")->text(), QStringLiteral("X 6 · Y 2"));
        // Nothing to hit without a document, and no gesture starts.
        f.editor->set_pixel_state(nullptr, Json(), false, std::nullopt);
        // Without a document there is no size to derive, so the canvas takes a fixed one. The
        // position (5, 5) lies within the widget and still hits nothing.
        QCOMPARE(c->size(), QSize(320, 320));
        QCOMPARE(c->cell_at(QPointF(5, 5)), std::nullopt);
    }

    void zoom_actions_data() {
        QTest::addColumn<int>("start");
        QTest::addColumn<double>("factor");
        QTest::addColumn<int>("expected");
        QTest::newRow("16 × 1.25") << 16 << 1.25 << 20;
        // 2 × 1.25 is 2.5. Rounding halves to even gives 2, whereas rounding halves up would give
        // 3.
        QTest::newRow("2 × 1.25 rounds half to even") << 2 << 1.25 << 2;
        QTest::newRow("3 × 0.8") << 3 << 0.8 << 2;
        // 30 × 1.25 is 37.5, above the largest zoom of 32.
        QTest::newRow("clamped at 32") << 30 << 1.25 << 32;
        QTest::newRow("clamped at 1") << 1 << 0.8 << 1;
    }

    void zoom_actions() {
        QFETCH(int, start);
        QFETCH(double, factor);
        QFETCH(int, expected);
        Fixture f;
        child<QSpinBox>(f.editor.get(), "pixelZoom")->setValue(start);
        // The factor applies to the current zoom, so the start value must be set first. The result
        // is read back from the canvas, which shows that it arrived there and not only in the box.
        f.editor->zoom_by(factor);
        QCOMPARE(f.canvas()->zoom(), expected);
    }

    // Checks both view commands. The expected fit is the largest whole zoom at which all 8 columns
    // and 8 rows are visible, kept between 1 and 32.
    void fit_and_actual_size() {
        Fixture f;
        f.editor->actual_size();
        QCOMPARE(f.canvas()->zoom(), 1);
        f.editor->fit_canvas();
        // Read after the fit, so the size is that of the view as it finally stands. A viewport of
        // 600 × 400 would give min(75, 50) = 50, limited to 32.
        const QSize viewport =
            child<QScrollArea>(f.editor.get(), "pixelCanvasScroll")->viewport()->size();
        QCOMPARE(f.canvas()->zoom(),
                 std::clamp(std::min(viewport.width() / 8, viewport.height() / 8), 1, 32));
    }

    // Follows one draft through its whole life: stroke, submission, waiting, the new revision,
    // completion. The order of the last two matters, and the test after next covers the opposite
    // one.
    void apply_sends_the_draft_once_and_completes() {
        Fixture f;
        drag(f.canvas(), {QPoint(1, 1), QPoint(1, 1)});
        QSignalSpy sent(f.editor.get(), &DocumentEditor::edit_requested);
        auto* apply = child<QPushButton>(f.editor.get(), "primaryButton");
        click(apply);
        QCOMPARE(sent.count(), 1);
        // The signal's first argument is the payload: the operations under "pixel_ops" and the
        // context plus a request id under "edit".
        const Json payload = sent.at(0).at(0).value<Json>();
        // The draft stays in place while the request is under way, so it can still be compared
        // with what was sent.
        QCOMPARE(payload["pixel_ops"], f.editor->draft_operations());
        QCOMPARE(payload["edit"]["base_rev"], Json(3));
        QCOMPARE(payload["edit"]["sid"], Json("s1"));
        // "shared" is part of the context given to the editor but not of the edit request.
        QVERIFY(!payload["edit"].contains("shared"));
        const QString id = QString::fromStdString(payload["edit"]["request_id"].get<std::string>());
        // 36 characters is the length of a UUID in its usual text form, 32 hexadecimal digits and
        // 4 hyphens.
        QCOMPARE(id.size(), 36);
        // Pending: nothing is resent, edited or discarded.
        QVERIFY(!apply->isEnabled());
        f.editor->submit_draft();
        // submit_draft was called directly, past the disabled button, so the editor itself has to
        // refuse a second submission while one is pending.
        QCOMPARE(sent.count(), 1);
        QVERIFY(!f.canvas()->editable());
        QVERIFY(!child<QPushButton>(f.editor.get(), "pixelDiscardButton")->isEnabled());
        QVERIFY(child<QLabel>(f.editor.get(), "pixelStatus")->text().startsWith("Waiting"));

        // Another request's completion is not ours.
        QVERIFY(!f.editor->complete(QStringLiteral("00000000-0000-4000-8000-000000000000")));
        QVERIFY(f.editor->has_draft());
        // The writer's new revision arrives, then the completion.
        const auto applied =
            std::make_shared<const PixelDocument>(apply_preview(*f.base, payload["pixel_ops"]));
        // The state is the draft already applied, but the editor cannot know yet that the change
        // was its own. Revision 4 against a draft based on 3 therefore counts as a conflict until
        // the completion with the matching id arrives.
        f.editor->set_pixel_state(applied, context(4), true, QStringLiteral("key4"));
        QVERIFY(f.editor->conflicted());
        // The matching id drops the draft and with it the conflict, and the editor moves to
        // revision 4 and can be edited again.
        QVERIFY(f.editor->complete(id));
        QVERIFY(!f.editor->has_draft());
        QVERIFY(!f.editor->conflicted());
        QCOMPARE(f.editor->draft_context()["base_rev"], Json(4));
        QVERIFY(*f.editor->working_document() == *applied);
        QVERIFY(f.canvas()->editable());
    }

    // With "apply each stroke" on, the end of a stroke sends it at once, a
    // selection sends nothing; the switch is remembered and starts off.
    void apply_each_stroke_sends_at_release() {
        // The setting outlives the editor, so it is removed first to test the default and again at
        // the end, to leave other tests and later runs unaffected.
        QSettings().remove("pixel/apply_each_stroke");
        {
            Fixture f;
            auto* each = child<QCheckBox>(f.editor.get(), "pixelApplyEachStroke");
            QVERIFY(!each->isChecked());
            QSignalSpy sent(f.editor.get(), &DocumentEditor::edit_requested);
            drag(f.canvas(), {QPoint(1, 1), QPoint(1, 1)});
            // With the switch off the stroke only joins the draft.
            QCOMPARE(sent.count(), 0);
            // Clears that first stroke, so the later count of one operation refers to the sent
            // stroke alone. Nothing is pending, so the discard need not be forced.
            f.editor->discard_draft(false);
            click(each);
            click(child<QPushButton>(f.editor.get(), "pixelTool_select"));
            drag(f.canvas(), {QPoint(0, 0), QPoint(2, 2)});
            QCOMPARE(sent.count(), 0);
            click(child<QPushButton>(f.editor.get(), "pixelTool_pencil"));
            drag(f.canvas(), {QPoint(1, 1), QPoint(2, 1)});
            // The release alone sent the request; no button was pressed. The draft still holds the
            // stroke, because the request has not been completed.
            QCOMPARE(sent.count(), 1);
            QCOMPARE(sent.at(0).at(0).value<Json>()["pixel_ops"], f.editor->draft_operations());
            QCOMPARE(f.editor->draft_operations().size(), std::size_t(1));
        }
        // The first editor is gone by now, so a checked box here can only come from the stored
        // setting.
        Fixture again;
        QVERIFY(child<QCheckBox>(again.editor.get(), "pixelApplyEachStroke")->isChecked());
        QSettings().remove("pixel/apply_each_stroke");
    }

    // The controller completes a request before it reads the writer's new
    // state: the editor keeps showing what it applied, including a frame the
    // draft made and the selection on it, until that state arrives.
    void completion_before_the_new_state_keeps_the_applied_picture() {
        Fixture f;
        // The duplicate exists only in the draft. The base document has no such frame, so an
        // editor falling back to its base on completion would lose the selected frame.
        click(child<QPushButton>(f.editor.get(), "pixelFrameDuplicate"));
        const QString made = f.editor->frame_id;
        f.editor->set_tool("select");
        // The selection is made on the duplicated frame and adds no operation, so the payload
        // holds only the duplication.
        drag(f.canvas(), {QPoint(1, 1), QPoint(2, 2)});
        QSignalSpy sent(f.editor.get(), &DocumentEditor::edit_requested);
        click(child<QPushButton>(f.editor.get(), "primaryButton"));
        const Json payload = sent.at(0).at(0).value<Json>();
        // A copy taken before the completion, to be compared with what the editor shows after the
        // draft is gone.
        const PixelDocument applied = *f.editor->working_document();
        QVERIFY(f.editor->complete(
            QString::fromStdString(payload["edit"]["request_id"].get<std::string>())));
        QVERIFY(!f.editor->has_draft());
        // The draft is dropped, yet frame, document and selection are as before. Otherwise the
        // picture would jump back to the old state and forward again when the new one arrives.
        QCOMPARE(f.editor->frame_id, made);
        QVERIFY(*f.editor->working_document() == applied);
        QCOMPARE(f.canvas()->selection(), std::optional<QRect>(QRect(1, 1, 2, 2)));
        f.editor->set_pixel_state(std::make_shared<const PixelDocument>(applied), context(4), true,
                                  QStringLiteral("key4"));
        // The writer's state holds the same frame id, so selecting by id still works and the
        // change of revision is not visible to the user.
        QCOMPARE(f.editor->frame_id, made);
        QCOMPARE(f.editor->draft_context()["base_rev"], Json(4));
        QCOMPARE(f.canvas()->selection(), std::optional<QRect>(QRect(1, 1, 2, 2)));
        QVERIFY(f.canvas()->editable());
    }

    // The second argument of mark_error separates a failure known to have changed nothing from one
    // whose outcome is unknown. The draft survives both, but only the first allows it to be sent
    // again.
    void failures_leave_the_draft() {
        Fixture f;
        drag(f.canvas(), {QPoint(1, 1), QPoint(1, 1)});
        QSignalSpy sent(f.editor.get(), &DocumentEditor::edit_requested);
        f.editor->submit_draft();
        // A definite failure: the draft may be sent again, as a new request.
        f.editor->mark_error(LocalizedText::plain("boom"), false);
        auto* line = child<QLabel>(f.editor.get(), "readOnlyReason");
        QVERIFY(line->isVisible());
        QCOMPARE(line->text(), QStringLiteral("boom"));
        QVERIFY(f.editor->can_submit());
        f.editor->submit_draft();
        QCOMPARE(sent.count(), 2);
        // Each submission gets its own id, so a late answer to the first cannot be taken for an
        // answer to the second.
        QVERIFY(sent.at(0).at(0).value<Json>()["edit"]["request_id"] !=
                sent.at(1).at(0).value<Json>()["edit"]["request_id"]);
        // An unknown outcome locks everything but a forced discard.
        f.editor->mark_error(LocalizedText::plain("lost"), true);
        // The request may have been applied after all, so sending the draft again could apply it
        // twice.
        QVERIFY(!f.editor->can_submit());
        // An unforced discard is ignored here and the draft stays, in line with the disabled
        // button checked below.
        f.editor->discard_draft(false);
        QVERIFY(f.editor->has_draft());
        QVERIFY(!child<QPushButton>(f.editor.get(), "pixelDiscardButton")->isEnabled());
        f.editor->discard_draft(true);
        QVERIFY(!f.editor->has_draft());
        // With the draft gone and no newer state received, the working document is the base again.
        QVERIFY(*f.editor->working_document() == *f.base);
    }

    void state_arriving_mid_gesture_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<bool>("staysConflicted");
        QTest::newRow("pencil stroke lands on its old base") << "pencil" << true;
        QTest::newRow("selection resolves at once") << "select" << false;
    }

    // A new state arrives between press and release. The gesture must finish on the document it
    // began on; only then is it decided whether a real conflict remains.
    void state_arriving_mid_gesture() {
        QFETCH(QString, tool);
        QFETCH(bool, staysConflicted);
        Fixture f;
        f.editor->set_tool(tool);
        PixelCanvas* c = f.canvas();
        QTest::mousePress(c, Qt::LeftButton, {}, centre(c, 1, 1));
        // A press alone counts as a draft, even with the selecting tool, which is what keeps the
        // new state from replacing the document under the mouse.
        QVERIFY(f.editor->has_draft());
        const auto newer = std::make_shared<const PixelDocument>(
            apply_preview(*f.base, parse("[{'op':'palette_set','index':1,'color':'#123456ff'}]")));
        // The newer document differs only in palette entry 1. Frames, layers and size are
        // unchanged, so a pencil stroke can still be replayed on it.
        f.editor->set_pixel_state(newer, context(4), true, QStringLiteral("key4"));
        QVERIFY(f.editor->conflicted());
        QVERIFY(*f.editor->working_document() == *f.base);
        QTest::mouseMove(c, centre(c, 3, 1));
        QTest::mouseRelease(c, Qt::LeftButton, {}, centre(c, 3, 1));
        // The selecting tool leaves no operation behind, so nothing stands against the new state
        // and it is adopted at release. The pencil leaves one, and the user has to decide.
        QCOMPARE(f.editor->conflicted(), staysConflicted);
        if (staysConflicted) {
            QCOMPARE(f.editor->draft_operations().size(), std::size_t(1));
            QCOMPARE(f.editor->draft_context()["base_rev"], Json(3));
            QVERIFY(!f.editor->can_submit());
            QVERIFY(child<QLabel>(f.editor.get(), "readOnlyReason")->isVisible());
            auto* rebase = child<QPushButton>(f.editor.get(), "pixelRebaseButton");
            QVERIFY(rebase->isVisible());
            click(rebase);
            QVERIFY(!f.editor->conflicted());
            QCOMPARE(f.editor->draft_context()["base_rev"], Json(4));
            // Rebasing replays the same operations on the newest document, so the result has both
            // the writer's palette change and the stroke.
            QVERIFY(*f.editor->working_document() ==
                    apply_preview(*newer, f.editor->draft_operations()));
            QVERIFY(f.editor->can_submit());
        } else {
            QVERIFY(!f.editor->has_draft());
            QCOMPARE(f.editor->draft_context()["base_rev"], Json(4));
            QVERIFY(*f.editor->working_document() == *newer);
        }
    }

    // A rebase is all or nothing: if the operations do not fit the latest document, the draft
    // keeps its old base and its conflict, and the user is told why.
    void rebase_that_no_longer_fits_keeps_the_draft() {
        Fixture f;
        // Row 1 is layer l1, the one missing from the document that arrives next. A stroke on l0
        // would still fit.
        click(child<ButtonRows>(f.editor.get(), "pixelLayers")->item(1));
        drag(f.canvas(), {QPoint(1, 1), QPoint(1, 1)});
        // The writer's latest document lost the draft's layer.
        const auto shrunk = document(8, 8, 4, 1, 2);
        f.editor->set_pixel_state(shrunk, context(5), true, QStringLiteral("key5"));
        QVERIFY(f.editor->conflicted());
        click(child<QPushButton>(f.editor.get(), "pixelRebaseButton"));
        // Still conflicted and still on revision 3: the failed attempt has left no trace.
        QVERIFY(f.editor->conflicted());
        QCOMPARE(f.editor->draft_context()["base_rev"], Json(3));
        QCOMPARE(child<QLabel>(f.editor.get(), "readOnlyReason")->text(),
                 QStringLiteral("The selected frame, layer or area is absent from the latest "
                                "document. The draft is retained."));
        // Another document: no rebase at all.
        f.editor->set_pixel_state(shrunk, context(1, "other"), true, std::nullopt);
        // Operations made for d1 have no meaning in a document with another id, so the button is
        // disabled instead of failing on a click.
        QVERIFY(!child<QPushButton>(f.editor.get(), "pixelRebaseButton")->isEnabled());
        // Discarding adopts the latest document and clears the selection.
        click(child<QPushButton>(f.editor.get(), "pixelDiscardButton"));
        QVERIFY(!f.editor->has_draft());
        QVERIFY(*f.editor->working_document() == *shrunk);
        // The discard also switches the context to the other document, so the next draft is
        // addressed to it.
        QCOMPARE(f.editor->draft_context()["doc"], Json("other"));
    }

    // The snapshot key identifies the state besides the revision. Here document and revision stay
    // equal, so only the key can cause the conflict.
    void snapshot_key_change_alone_conflicts_a_draft() {
        Fixture f;
        drag(f.canvas(), {QPoint(1, 1), QPoint(1, 1)});
        f.editor->set_pixel_state(f.base, context(3), true, QStringLiteral("key3"));
        // Receiving the same state again, key included, must not disturb a draft.
        QVERIFY(!f.editor->conflicted());
        f.editor->set_pixel_state(f.base, context(3), true, QStringLiteral("other"));
        QVERIFY(f.editor->conflicted());
    }

    void draft_holds_at_most_256_operations() {
        Fixture f;
        PixelCanvas* c = f.canvas();
        // The strokes walk over the 64 cells four times: i = 9 paints (1, 1) and i = 64 is back at
        // (0, 0). From the second round on the cells already have the colour, yet each stroke
        // still counts as an operation.
        for (int i = 0; i < PixelEditor::kMaxOperations; ++i)
            drag(c, {QPoint(i % 8, (i / 8) % 8), QPoint(i % 8, (i / 8) % 8)});
        QCOMPARE(f.editor->draft_operations().size(), std::size_t(256));
        const PixelDocument before = *f.editor->working_document();
        // One stroke too many, over two cells. It must be refused whole: neither the list nor the
        // picture may change.
        drag(c, {QPoint(7, 7), QPoint(6, 7)});
        QCOMPARE(f.editor->draft_operations().size(), std::size_t(256));
        QVERIFY(*f.editor->working_document() == before);
        QCOMPARE(child<QLabel>(f.editor.get(), "readOnlyReason")->text(),
                 QStringLiteral("A draft supports up to 256 operations. Apply the current "
                                "changes first."));
        QSignalSpy sent(f.editor.get(), &DocumentEditor::edit_requested);
        click(child<QPushButton>(f.editor.get(), "primaryButton"));
        // A full draft can still be sent; the limit stops additions only.
        QCOMPARE(sent.at(0).at(0).value<Json>()["pixel_ops"].size(), std::size_t(256));
    }

    // Three separate reasons against a gesture: a state that may not be edited, a busy editor and
    // the wrong mouse button. The spy stays at zero throughout.
    void not_editable_means_no_gesture() {
        Fixture f;
        f.editor->set_pixel_state(f.base, context(3), false, QStringLiteral("key3"));
        QSignalSpy started(f.canvas(), &PixelCanvas::gesture_started);
        drag(f.canvas(), {QPoint(1, 1), QPoint(2, 2)});
        QCOMPARE(started.count(), 0);
        // Editing is allowed again before the busy check, so that the next drag is stopped by the
        // busy flag alone.
        f.editor->set_pixel_state(f.base, context(3), true, QStringLiteral("key3"));
        f.editor->set_busy(true);
        drag(f.canvas(), {QPoint(1, 1), QPoint(2, 2)});
        QCOMPARE(started.count(), 0);
        f.editor->set_busy(false);
        // The right button never starts one.
        QTest::mouseClick(f.canvas(), Qt::RightButton, {}, centre(f.canvas(), 1, 1));
        QCOMPARE(started.count(), 0);
        QVERIFY(!f.editor->has_draft());
    }

    // ---- panels

    void colour_entry_data() {
        // Each row picks a swatch, types a colour and names the form in which it must be stored.
        // Six digits are completed with ff; an alpha other than ff is refused.
        QTest::addColumn<int>("swatch");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");  // empty: refused
        QTest::newRow("#RRGGBB gets ff") << 1 << "#12AB34"
                                         << "#12ab34ff";
        QTest::newRow("#RRGGBBFF lower-cased") << 2 << "#12AB34FF"
                                               << "#12ab34ff";
        QTest::newRow("partly transparent") << 1 << "#12ab3480"
                                            << "";
        QTest::newRow("no hash") << 1 << "12ab34"
                                 << "";
        QTest::newRow("not hexadecimal") << 1 << "#12ab3g"
                                         << "";
    }

    void colour_entry() {
        QFETCH(int, swatch);
        QFETCH(QString, typed);
        QFETCH(QString, stored);
        Fixture f;
        auto* palette = child<QWidget>(f.editor.get(), "pixelPalette");
        // The swatches are taken in palette order, so position and palette index are the same
        // number.
        const auto swatches = palette->findChildren<QPushButton*>("pixelSwatch");
        QCOMPARE(swatches.size(), 4);
        click(swatches[swatch]);
        QCOMPARE(f.editor->selected_index, swatch);
        auto* entry = child<QLineEdit>(f.editor.get(), "pixelColorEntry");
        entry->setFocus();
        // Selects the colour already in the box, so typing replaces it instead of adding to it.
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(entry, typed);
        click(child<QPushButton>(f.editor.get(), "pixelColorApply"));
        if (stored.isEmpty()) {
            // A refused entry leaves the draft empty and explains itself in the message line.
            QCOMPARE(f.editor->draft_operations(), Json::array());
            QCOMPARE(child<QLabel>(f.editor.get(), "readOnlyReason")->text(),
                     QStringLiteral("Enter #RRGGBB. Index 0 remains transparent."));
            return;
        }
        const Json want = Json::array(
            {Json{{"op", "palette_set"}, {"index", swatch}, {"color", stored.toStdString()}}});
        QCOMPARE(f.editor->draft_operations().dump(), want.dump());
        // Reads the button fetched before the change. The swatch must therefore be updated in
        // place; replacing the buttons on a palette change would leave this pointer dangling.
        QCOMPARE(swatches[swatch]->accessibleName(),
                 QStringLiteral("Palette %1 · %2").arg(swatch).arg(stored));
    }

    // Index 0 is what erasing and empty cells rely on, so its colour can be selected for painting
    // but not changed.
    void transparent_index_cannot_be_recoloured() {
        Fixture f;
        const auto swatches = child<QWidget>(f.editor.get(), "pixelPalette")
                                  ->findChildren<QPushButton*>("pixelSwatch");
        click(swatches[0]);
        QCOMPARE(child<QLineEdit>(f.editor.get(), "pixelColorEntry")->text(),
                 QStringLiteral("#00000000"));
        QVERIFY(!child<QPushButton>(f.editor.get(), "pixelColorApply")->isEnabled());
        QVERIFY(!child<QPushButton>(f.editor.get(), "pixelColorChoose")->isEnabled());
        // The pencil with index 0 selected paints transparency.
        drag(f.canvas(), {QPoint(0, 0), QPoint(0, 0)});
        // Painting with index 0 is a normal stroke that writes 0, the same record the eraser
        // makes.
        QCOMPARE(f.editor->draft_operations()[0]["pixels"][0]["index"], Json(0));
    }

    // Each row brings one quantity to its limit and leaves the other two below theirs, so exactly
    // one of the three adding buttons must be disabled.
    void limits_disable_adding_data() {
        QTest::addColumn<int>("colours");
        QTest::addColumn<int>("layers");
        QTest::addColumn<int>("frames");
        QTest::addColumn<QString>("disabled");
        QTest::newRow("256 colours") << 256 << 2 << 2 << "pixelColorAdd";
        QTest::newRow("8 layers") << 4 << 8 << 2 << "pixelLayerAdd";
        QTest::newRow("16 frames") << 4 << 2 << 16 << "pixelFrameDuplicate";
    }

    void limits_disable_adding() {
        QFETCH(int, colours);
        QFETCH(int, layers);
        QFETCH(int, frames);
        QFETCH(QString, disabled);
        Fixture f(document(8, 8, colours, layers, frames));
        for (const char* name : {"pixelColorAdd", "pixelLayerAdd", "pixelFrameDuplicate"})
            QCOMPARE(child<QPushButton>(f.editor.get(), name)->isEnabled(), disabled != name);
        QCOMPARE(child<QWidget>(f.editor.get(), "pixelPalette")
                     ->findChildren<QPushButton*>("pixelSwatch")
                     .size(),
                 colours);
        // The lists must also show every entry at the limit, not only refuse the next one.
        QCOMPARE(child<ButtonRows>(f.editor.get(), "pixelLayers")->count(), layers);
        QCOMPARE(child<ButtonRows>(f.editor.get(), "pixelFrames")->count(), frames);
    }

    // Each row clicks one button in a fresh editor, with frame f0, layer l0 and index 1 selected,
    // and lists the operation it adds. An empty expectation means the click is accepted but
    // changes nothing.
    void panel_actions_data() {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("expected");  // with "NEW" for a made identifier
        // The four colours use indices 0 to 3, so the new one is set at index 4.
        QTest::newRow("add colour") << "pixelColorAdd"
                                    << "{'op':'palette_set','index':4,'color':'#ffffffff'}";
        QTest::newRow("add layer") << "pixelLayerAdd"
                                   << "{'op':'layer_add','layer_id':'NEW','name':'Layer 3'}";
        QTest::newRow("toggle visibility")
            << "pixelLayerToggle"
            << "{'op':'layer_visibility','layer_id':'l0','visible':false}";
        QTest::newRow("duplicate frame")
            << "pixelFrameDuplicate"
            << "{'op':'frame_duplicate','frame_id':'f0','new_frame_id':'NEW'}";
        QTest::newRow("blank frame")
            << "pixelFrameBlank"
            << "{'op':'frame_add','new_frame_id':'NEW','after_frame_id':'f0'}";
        QTest::newRow("delete layer") << "pixelLayerDelete"
                                      << "{'op':'layer_delete','layer_id':'l0'}";
        // Moving l0 up puts it later in the order, since the list runs from the bottom layer to
        // the top one.
        QTest::newRow("layer up") << "pixelLayerUp"
                                  << "{'op':'layer_reorder','order':['l1','l0']}";
        QTest::newRow("layer down on the bottom layer does nothing") << "pixelLayerDown"
                                                                     << "";
        QTest::newRow("later") << "pixelFrameLater"
                               << "{'op':'frame_reorder','order':['f1','f0']}";
        QTest::newRow("earlier on the first frame does nothing") << "pixelFrameEarlier"
                                                                 << "";
        // The box shows the frame's present 100 ms. Applying it unchanged still makes an
        // operation, unlike the opacity box; the playback test relies on this.
        QTest::newRow("apply duration")
            << "pixelDurationApply"
            << "{'op':'frame_duration','frame_id':'f0','duration_ms':100}";
        // The coordinate boxes start at 0, so the pixel lands in the top left cell.
        QTest::newRow("paint at coordinates") << "pixelPaintAt"
                                              << "{'op':'set_pixels','frame_id':'f0','layer_id':'"
                                                 "l0','pixels':[{'x':0,'y':0,'index':1}]}";
    }

    void panel_actions() {
        QFETCH(QString, button);
        QFETCH(QString, expected);
        Fixture f;
        click(child<QPushButton>(f.editor.get(), qPrintable(button)));
        const Json ops = f.editor->draft_operations();
        if (expected.isEmpty()) {
            QCOMPARE(ops, Json::array());
            return;
        }
        QCOMPARE(ops.size(), std::size_t(1));
        Json op = ops[0];
        // Made identifiers differ from run to run, so they are checked for their form and replaced
        // by NEW before the comparison.
        for (const char* key : {"layer_id", "new_frame_id"})
            if (expected.contains("NEW") && op.contains(key) &&
                op[key].get<std::string>().size() == 14) {
                // A made identifier is a two-character prefix and 12 hexadecimal digits, 14 in
                // all. Fixed ones such as l0 have another length and are left as they are.
                const std::string made = op[key];
                QVERIFY(made.rfind(key[0] == 'l' ? "l_" : "f_", 0) == 0);
                QVERIFY(made.find_first_not_of("0123456789abcdef", 2) == std::string::npos);
                op[key] = "NEW";
            }
        QCOMPARE(op.dump(), parse(expected).dump());
        // Uses the untouched operations with the real identifiers; op was changed only for the
        // comparison above.
        QVERIFY(*f.editor->working_document() == apply_preview(*f.base, ops));
        if (button == "pixelFrameDuplicate" || button == "pixelLayerAdd") {
            // The new frame or layer becomes the selection.
            const std::string made = ops[0].value("new_frame_id", ops[0].value("layer_id", ""));
            QCOMPARE(button == "pixelFrameDuplicate" ? f.editor->frame_id : f.editor->layer_id,
                     QString::fromStdString(made));
        }
    }

    // The opacity box shows the selected layer's opacity; a typed value and
    // Apply make one operation, and the canvas shows the layer that faintly.
    void layer_opacity_from_the_box() {
        Fixture f;
        auto* box = child<QSpinBox>(f.editor.get(), "pixelLayerOpacity");
        auto* apply = child<QPushButton>(f.editor.get(), "pixelLayerOpacityApply");
        QCOMPARE(box->value(), 100);
        // Applying the opacity the layer already has adds nothing.
        click(apply);
        // Equal opacity makes no operation, so a stray click on Apply does not turn a clean editor
        // into one with a draft.
        QCOMPARE(f.editor->draft_operations(), Json::array());
        click(box);
        // Replaces the 100 in the box; without selecting it first, the digits would be added to
        // it.
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, "40");
        click(apply);
        QCOMPARE(f.editor->draft_operations().dump(),
                 parse("[{'op':'layer_opacity','layer_id':'l0','opacity':40}]").dump());
        const PixelDocument previewed = apply_preview(*f.base, f.editor->draft_operations());
        QCOMPARE(*f.canvas()->image(), composite_image(previewed, "f0"));
        // Cell (0, 0) is painted opaque on layer 0 and nothing covers it, so its alpha is 255 × 40
        // / 100 = 102.
        QCOMPARE(f.canvas()->image()->pixelColor(0, 0).alpha(), 102);
        QCOMPARE(child<ButtonRows>(f.editor.get(), "pixelLayers")->item(0)->text(),
                 QStringLiteral("● Layer 0 · 40%"));
        // The box beyond the limit keeps to it: 250 typed reads as at most 100.
        click(box);
        QTest::keyClick(box, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(box, "250");
        // Only the limit is checked; which of the typed digits the box keeps is left open.
        QVERIFY(box->value() <= 100);
        // Another layer shows its own opacity.
        click(child<ButtonRows>(f.editor.get(), "pixelLayers")->item(1));
        // Layer 1 was never changed, so the box must drop what was typed for layer 0 and show 100.
        QCOMPARE(box->value(), 100);
    }

    // Typing a name and pressing Enter renames the selected layer; the box
    // shows the name of whichever layer is selected.
    void layer_rename_from_the_name_box() {
        Fixture f;
        auto* name = child<QLineEdit>(f.editor.get(), "pixelLayerName");
        // Proves that the box is filled from the selected layer before anything is typed.
        const QString before = name->text();
        QVERIFY(!before.isEmpty());
        name->setFocus();
        name->selectAll();
        QTest::keyClicks(name, "Ink");
        QTest::keyClick(name, Qt::Key_Return);
        // Enter alone commits the name; there is no button to press. One operation for three
        // letters also shows that single keystrokes make none.
        QCOMPARE(f.editor->draft_operations().dump(),
                 parse("[{'op':'layer_rename','layer_id':'l0','name':'Ink'}]").dump());
        // Enter again with the same name adds nothing.
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(f.editor->draft_operations().size(), std::size_t(1));
    }

    // One key per tool, shown in the tool's tip; a text box keeps its letters.
    void tool_shortcuts_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("tool");
        QTest::newRow("P pencil") << int(Qt::Key_P) << "pencil";
        QTest::newRow("E eraser") << int(Qt::Key_E) << "eraser";
        QTest::newRow("L line") << int(Qt::Key_L) << "line";
        QTest::newRow("R rectangle") << int(Qt::Key_R) << "rect";
        QTest::newRow("G bucket") << int(Qt::Key_G) << "fill";
        QTest::newRow("S select") << int(Qt::Key_S) << "select";
    }
    void tool_shortcuts() {
        QFETCH(int, key);
        QFETCH(QString, tool);
        Fixture f;
        auto* button = child<QPushButton>(f.editor.get(), qPrintable("pixelTool_" + tool));
        // The key's text comes from QKeySequence, as in " (P)", so the tip and the key tested here
        // cannot drift apart.
        QVERIFY(button->toolTip().endsWith(" (" + QKeySequence(key).toString() + ")"));
        // Start from another tool, so the key's effect shows.
        click(child<QPushButton>(f.editor.get(),
                                 tool == "line" ? "pixelTool_pencil" : "pixelTool_line"));
        auto* canvas = f.editor->findChild<QWidget*>(QStringLiteral("pixelCanvas"));
        QVERIFY(canvas);
        // The shortcut has to work with the focus on the canvas, where it is while drawing.
        canvas->setFocus();
        QTest::qWait(10);
        QTest::keyClick(canvas, Qt::Key(key));
        QVERIFY(button->isChecked());
        auto* name = child<QLineEdit>(f.editor.get(), "pixelLayerName");
        name->setFocus();
        // Types the letter of a different tool into the name box. The tool's own letter would
        // prove nothing, since its button is already checked.
        QTest::keyClick(name, tool == "line" ? Qt::Key_P : Qt::Key_L);
        QVERIFY(button->isChecked());
        // The letter must arrive in the text, in lower case because no Shift is sent.
        QVERIFY(name->text().endsWith(tool == "line" ? "p" : "l"));
    }

    // Clicking rows sets the frame and layer that later strokes and buttons work on, and the rows
    // in turn show changes made by the draft.
    void frames_and_layers_follow_the_lists() {
        Fixture f;
        auto* frames = child<ButtonRows>(f.editor.get(), "pixelFrames");
        auto* layers = child<ButtonRows>(f.editor.get(), "pixelLayers");
        // Rows count frames from 1, so f1 reads "Frame 2", while a layer row shows the layer's own
        // name. The filled circle marks a visible layer, the empty one a hidden layer.
        QCOMPARE(frames->item(1)->text(), QStringLiteral("Frame 2 · 110 ms"));
        QCOMPARE(layers->item(0)->text(), QStringLiteral("● Layer 0"));
        click(frames->item(1));
        QCOMPARE(f.editor->frame_id, QStringLiteral("f1"));
        QCOMPARE(child<QSpinBox>(f.editor.get(), "pixelDuration")->value(), 110);
        click(layers->item(1));
        QCOMPARE(f.editor->layer_id, QStringLiteral("l1"));
        drag(f.canvas(), {QPoint(2, 2), QPoint(2, 2)});
        QCOMPARE(f.editor->draft_operations()[0]["frame_id"], Json("f1"));
        QCOMPARE(f.editor->draft_operations()[0]["layer_id"], Json("l1"));
        // Later on the last frame does nothing; earlier moves it and keeps it selected.
        click(child<QPushButton>(f.editor.get(), "pixelFrameLater"));
        QCOMPARE(f.editor->draft_operations().size(), std::size_t(1));
        click(child<QPushButton>(f.editor.get(), "pixelFrameEarlier"));
        // A reorder lists the complete new order, not a move by one place.
        QCOMPARE(f.editor->draft_operations()[1]["order"], Json::array({"f1", "f0"}));
        QCOMPARE(f.editor->frame_id, QStringLiteral("f1"));
        // The selection follows the frame, not the row: f1 is still selected and now stands in row
        // 0.
        QCOMPARE(frames->currentItem(), frames->item(0));
        click(child<QPushButton>(f.editor.get(), "pixelLayerToggle"));
        QCOMPARE(layers->item(1)->text(), QStringLiteral("○ Layer 1"));
    }

    // When the selected ids are missing from a new document, the first frame and the first layer
    // take over. The selected area made before goes as well.
    void vanished_frame_and_layer_fall_back() {
        Fixture f(document(8, 8, 4, 2, 3));
        click(child<ButtonRows>(f.editor.get(), "pixelFrames")->item(2));
        click(child<ButtonRows>(f.editor.get(), "pixelLayers")->item(1));
        f.editor->set_tool("select");
        drag(f.canvas(), {QPoint(1, 1), QPoint(2, 2)});
        QVERIFY(f.canvas()->selection());
        // The new document has frames f0 and f1 and only layer l0, so both f2 and l1 are gone. A
        // selection is no draft, so the state is adopted without a conflict.
        f.editor->set_pixel_state(document(8, 8, 4, 1, 2), context(4), true, QStringLiteral("k"));
        QCOMPARE(f.editor->frame_id, QStringLiteral("f0"));
        QCOMPARE(f.editor->layer_id, QStringLiteral("l0"));
        QVERIFY(!f.canvas()->selection());
        QCOMPARE(child<ButtonRows>(f.editor.get(), "pixelFrames")->count(), 2);
    }

    void selection_move_and_flip() {
        Fixture f;
        f.editor->set_tool("select");
        // Columns 2 to 5 and rows 2 to 4, both ends included, make a selection 4 wide and 3 high.
        drag(f.canvas(), {QPoint(2, 2), QPoint(5, 4)});
        auto* dx = child<QSpinBox>(f.editor.get(), "pixelDx");
        dx->setValue(2);
        click(child<QPushButton>(f.editor.get(), "pixelMoveSelection"));
        QCOMPARE(f.editor->draft_operations()[0].dump(),
                 parse("{'op':'selection_move','frame_id':'f0','layer_id':'l0','x':2,'y':2,'width':"
                       "4,'height':3,'dx':2,'dy':0}")
                     .dump());
        // The selection travels with its pixels and now covers columns 4 to 7, the last ones of
        // the canvas, which is why the same step cannot be taken again.
        QCOMPARE(f.canvas()->selection(), std::optional<QRect>(QRect(4, 2, 4, 3)));
        // One more step would leave the canvas: refused, nothing changes.
        const PixelDocument before = *f.editor->working_document();
        click(child<QPushButton>(f.editor.get(), "pixelMoveSelection"));
        QCOMPARE(f.editor->draft_operations().size(), std::size_t(1));
        QVERIFY(*f.editor->working_document() == before);
        QCOMPARE(child<QLabel>(f.editor.get(), "readOnlyReason")->text(),
                 QStringLiteral("The selection would leave the canvas. Reduce the movement."));
        click(child<QPushButton>(f.editor.get(), "pixelFlipVertical"));
        // The flip follows the moved selection. It mirrors within the rectangle, so the rectangle
        // itself stays where it is.
        QCOMPARE(f.editor->draft_operations()[1]["axis"], Json("vertical"));
        QCOMPARE(f.canvas()->selection(), std::optional<QRect>(QRect(4, 2, 4, 3)));
        QVERIFY(*f.editor->working_document() ==
                apply_preview(*f.base, f.editor->draft_operations()));
    }

    void playback_shows_each_frame_for_its_duration() {
        auto doc = document(8, 8, 4, 1, 3);
        // Frame 1 paints differently, so the canvas shows which frame plays.
        auto changed = std::make_shared<const PixelDocument>(apply_preview(
            *doc, parse("[{'op':'fill','frame_id':'f1','layer_id':'l0','x':7,'y':7,'index':3}]")));
        Fixture f(changed);
        // The same button starts and stops playback; its text tells which of the two a click will
        // do.
        auto* play = child<QPushButton>(f.editor.get(), "pixelPlay");
        click(play);
        QVERIFY(f.editor->playing());
        QCOMPARE(play->text(), QStringLiteral("Stop playback"));
        // Drawing is blocked during playback, since the frame on screen need not be the selected
        // one.
        QVERIFY(!f.canvas()->editable());
        // The frame changes come from timers, so the checks wait for each picture for up to 2
        // seconds instead of sleeping for the 100 to 120 ms of a frame.
        QTRY_COMPARE_WITH_TIMEOUT(*f.canvas()->image(), composite_image(*changed, "f1"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(*f.canvas()->image(), composite_image(*changed, "f2"), 2000);
        QTRY_COMPARE_WITH_TIMEOUT(*f.canvas()->image(), composite_image(*changed, "f0"), 2000);
        // Playback only changes what the canvas shows; the selected frame stays f0.
        QCOMPARE(f.editor->frame_id, QStringLiteral("f0"));
        // An accepted operation stops it and shows the selected frame again.
        QTRY_COMPARE_WITH_TIMEOUT(*f.canvas()->image(), composite_image(*changed, "f1"), 2000);
        // Applying the unchanged duration adds an operation without altering a pixel, so the
        // picture afterwards depends only on playback having stopped.
        click(child<QPushButton>(f.editor.get(), "pixelDurationApply"));
        QVERIFY(!f.editor->playing());
        QCOMPARE(play->text(), QStringLiteral("Play frames"));
        QCOMPARE(*f.canvas()->image(), composite_image(*f.editor->working_document(), "f0"));
        // Busy stops it too; a single frame cannot play.
        click(play);
        f.editor->set_busy(true);
        QVERIFY(!f.editor->playing());
        f.editor->set_busy(false);
        // A second editor, because the one above has three frames.
        Fixture single(document(8, 8, 4, 1, 1));
        QVERIFY(!child<QPushButton>(single.editor.get(), "pixelPlay")->isEnabled());
    }

    // Changing the language must replace the texts of the widgets without rebuilding them or
    // resetting what the user is in the middle of.
    void language_switch_keeps_typing_and_playback() {
        Fixture f;
        auto* entry = child<QLineEdit>(f.editor.get(), "pixelColorEntry");
        entry->setFocus();
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        // An unfinished colour: five characters that are not valid yet, so they exist nowhere but
        // in the box. Moving left puts the cursor at position 4, which shows whether the text was
        // set anew.
        QTest::keyClicks(entry, "#12ab");
        QTest::keyClick(entry, Qt::Key_Left);
        auto* duration = child<QSpinBox>(f.editor.get(), "pixelDuration");
        // Also not applied; the frame itself still lasts 100 ms, as the translated row below
        // confirms.
        duration->setValue(420);
        click(child<QPushButton>(f.editor.get(), "pixelPlay"));
        set_language("ko");
        QCOMPARE(entry->text(), QStringLiteral("#12ab"));
        QCOMPARE(entry->cursorPosition(), 4);
        QCOMPARE(duration->value(), 420);
        QVERIFY(f.editor->playing());
        QCOMPARE(child<QPushButton>(f.editor.get(), "pixelPlay")->text(),
                 QStringLiteral("재생 중지"));
        QCOMPARE(child<QPushButton>(f.editor.get(), "pixelLayerAdd")->text(),
                 QStringLiteral("레이어 추가"));
        QCOMPARE(child<ButtonRows>(f.editor.get(), "pixelFrames")->item(0)->text(),
                 QStringLiteral("프레임 1 · 100 ms"));
        // Back to English, both to check the way back and because the other tests compare English
        // texts.
        set_language("en");
        QCOMPARE(child<QPushButton>(f.editor.get(), "pixelPlay")->text(),
                 QStringLiteral("Stop playback"));
        QCOMPARE(entry->text(), QStringLiteral("#12ab"));
    }

    // 128 × 128, 8 layers, 16 frames (the whole cell budget), 256 colours.
    void largest_document_opens_and_edits() {
        Fixture f(document(128, 128, 256, 8, 16));
        // Wide enough to overflow a scroll area: 128 cells of 16 px make 2048 px each way.
        QCOMPARE(f.canvas()->size(), QSize(128 * 16, 128 * 16));
        // Brings the canvas down to 512 px a side, so the drags below cover fewer screen pixels.
        child<QSpinBox>(f.editor.get(), "pixelZoom")->setValue(4);
        for (const char* list : {"pixelFrames", "pixelLayers"}) {
            auto* rows = child<ButtonRows>(f.editor.get(), list);
            ButtonRow* last = rows->item(rows->count() - 1);
            // The last rows may lie outside the visible part of the list, so they are scrolled
            // into view before the click, as a person would do.
            rows->scrollToItem(last);
            click(last);
        }
        QCOMPARE(f.editor->frame_id, QStringLiteral("f15"));
        QCOMPARE(f.editor->layer_id, QStringLiteral("l7"));
        const auto swatches = child<QWidget>(f.editor.get(), "pixelPalette")
                                  ->findChildren<QPushButton*>("pixelSwatch");
        // The last palette entry, index 255, is the largest value that fits in 8 bits, so a signed
        // or narrowed index would show here.
        click(swatches[255]);
        drag(f.canvas(), {QPoint(127, 0), QPoint(100, 20), QPoint(0, 127)});
        f.editor->set_tool("fill");
        drag(f.canvas(), {QPoint(127, 127), QPoint(127, 127)});
        const Json ops = f.editor->draft_operations();
        // However many cells the long stroke crosses, it is one operation, and the fill is the
        // second.
        QCOMPARE(ops.size(), std::size_t(2));
        QCOMPARE(ops[1]["index"], Json(255));
        const PixelDocument previewed = apply_preview(*f.base, ops);
        QVERIFY(*f.editor->working_document() == previewed);
        QCOMPARE(*f.canvas()->image(), composite_image(previewed, "f15"));
    }

    // Visibility has to affect the composite picture, not only the mark in the list.
    void hidden_layers_leave_the_picture() {
        Fixture f;
        click(child<ButtonRows>(f.editor.get(), "pixelLayers")->item(0));
        click(child<QPushButton>(f.editor.get(), "pixelLayerToggle"));
        QCOMPARE(child<ButtonRows>(f.editor.get(), "pixelLayers")->item(0)->text(),
                 QStringLiteral("○ Layer 0"));
        // Every painted pixel sits on the hidden layer: nothing shows.
        const QImage shown = *f.canvas()->image();
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) QCOMPARE(shown.pixelColor(x, y).alpha(), 0);
    }

    // The frames before and after the selected one show faintly under it,
    // only while the switch is on, only on screen, and the switch is remembered.
    void onion_skin_shows_the_neighbouring_frames() {
        // Starts from the default, off, whatever an earlier run has stored; the last line of the
        // test removes the setting again.
        QSettings().remove("pixel/onion_skin");
        PixelDocument doc = *document(8, 8, 4, 1, 4);
        // Writes a cell straight into layer 0 of a frame, without an operation, so the base itself
        // holds the marks and the draft stays empty. With 8 cells a row, (6, 6) is position 54.
        const auto put = [&](int frame, int x, int y, std::uint8_t index) {
            doc.frames[std::size_t(frame)].cels[0][std::size_t(y * 8 + x)] = index;
        };
        // All marks lie outside the patterned top left quarter and each in a different cell, so
        // each cell tells about one frame only.
        put(0, 6, 6, 1);  // before f1
        put(2, 7, 7, 3);  // after f1
        put(3, 5, 7, 3);  // two after f1: never shown with it
        put(1, 6, 7, 1);  // f1's own
        const auto base = std::make_shared<const PixelDocument>(doc);
        // Reads the colour from the widget as drawn. The canvas's image() would not do, because
        // the neighbouring frames are absent from it.
        const auto shown_at = [](PixelCanvas* c, int x, int y) {
            return c->grab().toImage().pixelColor(centre(c, x, y));
        };
        {
            Fixture f(base);
            click(child<ButtonRows>(f.editor.get(), "pixelFrames")->item(1));
            QCOMPARE(f.editor->frame_id, QString("f1"));
            auto* onion = child<QCheckBox>(f.editor.get(), "pixelOnionSkin");
            QVERIFY(!onion->isChecked());
            // The plain background at the three cells, taken with the switch off, for comparison
            // with the same cells once it is on.
            const QColor before = shown_at(f.canvas(), 6, 6), after = shown_at(f.canvas(), 7, 7);
            const QColor far = shown_at(f.canvas(), 5, 7);
            click(onion);
            QVERIFY(onion->isChecked());
            for (const auto& [cell, plain, index] :
                 {std::tuple{QPoint(6, 6), before, 1}, std::tuple{QPoint(7, 7), after, 3}}) {
                const QColor faint = shown_at(f.canvas(), cell.x(), cell.y());
                const QColor full = _rgba(doc.palette[std::size_t(index)]);
                // The cell must have changed from the background without reaching the full palette
                // colour.
                QVERIFY2(faint != plain && faint != full, qPrintable(QString("cell %1,%2 shows %3")
                                                                         .arg(cell.x())
                                                                         .arg(cell.y())
                                                                         .arg(faint.name())));
                // Faint: nearer the background than the colour.
                const auto distance = [](const QColor& a, const QColor& b) {
                    // The sum of the differences in red, green and blue; a rough measure is enough
                    // to say which of two colours is nearer.
                    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                           std::abs(a.blue() - b.blue());
                };
                QVERIFY(distance(faint, plain) < distance(faint, full));
            }
            // Frame f3 is two steps away, so its mark must leave the background untouched.
            QCOMPARE(shown_at(f.canvas(), 5, 7), far);
            // The frame itself is drawn at full strength over its neighbours.
            QCOMPARE(shown_at(f.canvas(), 6, 7).rgb(), _rgba(doc.palette[1]).rgb());
            // Looking changes nothing: no operation, the same frame picture.
            QCOMPARE(f.editor->draft_operations(), Json::array());
            // The composite handed out by the canvas stays that of f1 alone, so the faint frames
            // are purely a matter of drawing.
            QCOMPARE(*f.canvas()->image(), composite_image(doc, "f1"));
            // The first frame has only a next one.
            click(child<ButtonRows>(f.editor.get(), "pixelFrames")->item(0));
            // With f0 selected the only neighbour is f1. The mark at (7, 7) belongs to f2, now two
            // steps away, so the background is back.
            QCOMPARE(shown_at(f.canvas(), 7, 7), after);
            click(onion);
            click(child<ButtonRows>(f.editor.get(), "pixelFrames")->item(1));
            QCOMPARE(shown_at(f.canvas(), 6, 6), before);
            // Switched on once more, so that the next editor has a stored choice to pick up.
            click(onion);
        }
        Fixture again(base);
        QVERIFY(child<QCheckBox>(again.editor.get(), "pixelOnionSkin")->isChecked());
        QSettings().remove("pixel/onion_skin");
    }

    void hostile_names_show_as_plain_text() {
        auto doc = document(4, 4, 2, 1, 1);
        PixelDocument named = *doc;
        // Set on the copy after document() has validated it, so the row receives exactly this
        // text.
        named.layers[0].name = "<b>bold</b>\tname";
        Fixture f(std::make_shared<const PixelDocument>(named));
        auto* row = child<ButtonRows>(f.editor.get(), "pixelLayers")->item(0);
        // Tags and tab come back unchanged, so the name is passed on as it is. The circle in front
        // is added by the list.
        QCOMPARE(row->text(), QStringLiteral("● <b>bold</b>\tname"));
    }
};

// Supplies main() with the application object the widgets need. The .moc include below it is
// required because the class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(PixelEditorTest)
#include "test_pixel_editor.moc"
