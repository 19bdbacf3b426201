// Drawing on the vector canvas with the real writer behind it: real mouse and
// key events on the canvas become exactly the expected object operations in
// the page's draft, Apply (or the release itself, with "apply each gesture")
// commits them, and the writer's next revision holds the result.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QToolButton>
#include <QtTest>

#include "controller/controller.h"
#include "model/vector_items.h"
#include "raw_mcp.h"
#include "support/page_driving.h"
#include "ui/main_window.h"
#include "ui/vector_canvas.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Drives a real workspace window with synthetic mouse and key events, then compares the operations
// in the canvas draft, the page's revision number and the item boxes the page ends up with. One
// window, page and project serve the whole run, so each test starts from the document its
// predecessors left and reads its starting boxes from the page. The gesture rows name an action;
// the test body turns that name into input, an expected operation list and an expected final box.
// The last test attaches a second connection so that a waiting draft comes into conflict.
constexpr int kWriterWait = 30000;

// An item without a box yields a default VectorBox instead of stopping the test, so a wrong id is
// not caught here.
VectorBox box_in(const MainWindow* page, const QString& id) {
    return box_of(item_by_id(page, id)).value_or(VectorBox{});
}

// Carries the full box even when a gesture changes only the position. Operation lists are compared
// as dumped text, so the way box_json writes the numbers counts too.
Json set_box(const QString& id, const VectorBox& b) {
    return Json{{"op", "set"}, {"id", id.toStdString()}, {"bbox", box_json(b)}};
}
}  // namespace

// Qt Test runs the slots in declaration order and calls gestures_become_operations once per data
// row. That order matters: the delete row removes accent, which earlier rows need, and the
// conflict test after it uses only title and note.
class CanvasFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    QString project;
    // Declared after tmp, so it is destroyed first and the project folder outlives the window
    // working in it.
    std::unique_ptr<WorkspaceWindow> workspace;
    // Like canvas below, borrowed from the open workspace and not deleted here.
    MainWindow* page = nullptr;
    VectorCanvas* canvas = nullptr;

    // Gives viewport pixels, rounded to whole ones, so the result holds only for the current zoom
    // and scroll position.
    QPoint at(double x, double y) const { return canvas->mapFromScene(QPointF(x, y)); }
    // Uses the box the page holds, not the draft. A click here reaches the object only if nothing
    // lies above it at its centre.
    QPoint centre_of(const QString& id) const {
        const VectorBox b = box_in(page, id);
        return at(b.x + b.w / 2, b.y + b.h / 2);
    }
    // Canvas units per view pixel at the zoom the tests use.
    static constexpr int kUnits = 2;

    // Sends the press, four evenly spaced moves and the release. For a drag of (20, 10) the second
    // move is at (10, 5), and the fourth lands exactly on the release point.
    void press_drag_release(QPoint from, QPoint to, Qt::KeyboardModifiers mods = {}) {
        QWidget* vp = canvas->viewport();
        QTest::mousePress(vp, Qt::LeftButton, mods, from);
        // Several steps, as a hand moves, so the outline follows the pointer.
        for (int i = 1; i <= 4; ++i) {
            const QPoint p = from + (to - from) * i / 4;
            // Built by hand because QTest::mouseMove takes neither a held button nor modifiers.
            // The button argument is NoButton since a move changes no button, while the left one
            // is reported as held.
            QMouseEvent move(QEvent::MouseMove, p, vp->mapToGlobal(p), Qt::NoButton, Qt::LeftButton,
                             mods);
            QApplication::sendEvent(vp, &move);
        }
        QTest::mouseRelease(vp, Qt::LeftButton, mods, to);
        // Runs the event loop briefly so that work queued by the release is done before the caller
        // compares anything.
        QTest::qWait(20);
    }

    void tool(const char* name) {
        auto* b = page->findChild<QToolButton*>(QString::fromLatin1(name));
        QVERIFY(b);
        click(b);
    }

  private Q_SLOTS:
    void initTestCase() {
        use_built_runtime();
        // Settings persist between runs, so this is written before the window exists; the rows
        // that expect a waiting draft need release not to commit.
        QSettings().setValue("canvas/apply_each_gesture", false);
        project = tmp.path() + "/canvas";
        workspace = answering_workspace(project, QStringLiteral("Drawn"));
        page = create_through_new_button(*workspace, kWriterWait);
        QVERIFY(page);
        canvas = page->_canvas;
        QVERIFY(canvas && canvas->has_image());
        // The text row later checks that the entry has keyboard focus, which a widget gets only in
        // an active window.
        QVERIFY(QTest::qWaitForWindowActive(workspace.get()));
        // Half size: the whole canvas is in view and a view pixel is two canvas units.
        canvas->actual_size();
        // zoom_by is relative, so actual_size comes first; that makes the factor 0.5 the zoom
        // itself, which kUnits depends on.
        canvas->zoom_by(0.5);
        QCOMPARE(canvas->zoom(), 0.5);
        // Every later click is given in viewport pixels, so an object outside the visible area
        // could not be hit.
        QVERIFY(canvas->viewport()->rect().contains(
            canvas->mapFromScene(canvas->sceneRect()).boundingRect()));
    }

    void selection_follows_clicks() {
        QWidget* vp = canvas->viewport();
        // The ellipse lies over the full-canvas background: the topmost wins.
        QTest::mouseClick(vp, Qt::LeftButton, {}, centre_of("accent"));
        QCOMPARE(canvas->selection(), QStringList{"accent"});
        QCOMPARE(page->_selected_item.value("id", Json()), Json("accent"));
        // The resize rows rely on this: one selected object offers handles to grab.
        QVERIFY(canvas->handle_point(VectorCanvas::TopLeft).has_value());
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, centre_of("note"));
        QCOMPARE(canvas->selection(), (QStringList{"accent", "note"}));
        // A second Shift click on a selected object takes only that object out again.
        QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, centre_of("note"));
        QCOMPARE(canvas->selection(), QStringList{"accent"});
        // Outside the canvas there is no object: the selection goes, and the list follows.
        QTest::mouseClick(vp, Qt::LeftButton, {}, at(-8, -8));
        QVERIFY(canvas->selection().isEmpty());
        QVERIFY(page->_selected_item.is_null());
        // Picking from the object list selects on the canvas.
        click(row_with_id(page, "title"));
        QCOMPARE(canvas->selection(), QStringList{"title"});
        // Selecting is not an edit. The rows that follow compare the whole operation list, so
        // nothing may be left in it.
        QVERIFY(canvas->draft().operations().empty());
    }

    void gestures_become_operations_data() {
        QTest::addColumn<QString>("gesture");
        // Used by the resize rows only; the others pass -1.
        QTest::addColumn<int>("handle");
        QTest::addColumn<QString>("id");
        QTest::newRow("drag moves") << "move" << -1 << "accent";
        QTest::newRow("drag moves every selected") << "move both" << -1 << "accent";
        // The position in this list is cast to VectorCanvas::Handle and also indexes the edge
        // table in the test, so all three must keep the same clockwise order from the top left.
        const char* handles[] = {"top-left",     "top",    "top-right",   "right",
                                 "bottom-right", "bottom", "bottom-left", "left"};
        for (int h = 0; h < 8; ++h)
            QTest::newRow(QByteArray("handle ").append(handles[h]).constData())
                << "resize" << h << "note";
        QTest::newRow("arrow nudges one pixel") << "nudge" << -1 << "title";
        QTest::newRow("shift arrow nudges ten") << "nudge ten" << -1 << "title";
        // For the three drawing tools the id is the one the canvas is expected to give the new
        // object, not one that already exists.
        QTest::newRow("rectangle tool") << "rect" << -1 << "rect-1";
        QTest::newRow("ellipse tool") << "ellipse" << -1 << "ellipse-1";
        QTest::newRow("text tool opens the text") << "text" << -1 << "text-1";
        QTest::newRow("release applies when asked") << "apply each" << -1 << "accent";
        // Keep this after the other rows that use accent, since the object is gone from the
        // document afterwards.
        QTest::newRow("delete removes the selection") << "delete" << -1 << "accent";
    }
    // Each branch performs its input and fills expected and after; the shared tail then checks the
    // draft, applies it, waits for the next revision and compares the item. Only the delete branch
    // leaves after empty.
    void gestures_become_operations() {
        QFETCH(QString, gesture);
        QFETCH(int, handle);
        QFETCH(QString, id);
        QWidget* vp = canvas->viewport();
        // Read before any input, so that rev + 1 later shows a single commit even for rows with
        // two operations.
        const std::int64_t rev = rev_of(page);
        Json expected = Json::array();
        // What the writer must hold afterwards: the object's box, or nothing.
        std::optional<VectorBox> after;
        QString kind, text;
        if (gesture.startsWith("move") || gesture == "apply each") {
            const VectorBox b = box_in(page, id);
            QTest::mouseClick(vp, Qt::LeftButton, {}, centre_of(id));
            if (gesture == "move both")
                QTest::mouseClick(vp, Qt::LeftButton, Qt::ShiftModifier, centre_of("title"));
            const VectorBox t = box_in(page, "title");
            if (gesture == "apply each")
                click(page->findChild<QCheckBox*>(QStringLiteral("applyEachGesture")));
            // The press has no Shift but lands on a selected object, so it must keep the whole
            // selection; otherwise title would stay behind in the "move both" row.
            press_drag_release(centre_of(id), centre_of(id) + QPoint(20, 10));
            // At half zoom 20 by 10 view pixels are 40 by 20 canvas units. The size stays as it
            // was.
            after = VectorBox{b.x + 20 * kUnits, b.y + 10 * kUnits, b.w, b.h};
            expected.push_back(set_box(id, *after));
            if (gesture == "move both")
                expected.push_back(
                    set_box("title", VectorBox{t.x + 20 * kUnits, t.y + 10 * kUnits, t.w, t.h}));
        } else if (gesture == "resize") {
            const VectorBox b = box_in(page, id);
            QTest::mouseClick(vp, Qt::LeftButton, {}, centre_of(id));
            const auto h = canvas->handle_point(VectorCanvas::Handle(handle));
            QVERIFY(h);
            press_drag_release(*h, *h + QPoint(5, -5));
            // Which edges each handle carries: left, top, right, bottom.
            static const int edges[8][4] = {{1, 1, 0, 0}, {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 1, 0},
                                            {0, 0, 1, 1}, {0, 0, 0, 1}, {1, 0, 0, 1}, {1, 0, 0, 0}};
            const int* e = edges[handle];
            const double dx = 5 * kUnits, dy = -5 * kUnits;
            // Only the edges the handle carries move. With dx = 10 and dy = -10, the top-right
            // handle raises the top and pushes the right edge out, so width and height both grow
            // by 10; the left handle adds 10 to x and takes 10 from the width.
            const double left = b.x + e[0] * dx, top = b.y + e[1] * dy;
            const double right = b.x + b.w + e[2] * dx, bottom = b.y + b.h + e[3] * dy;
            after = VectorBox{left, top, right - left, bottom - top};
            expected.push_back(set_box(id, *after));
        } else if (gesture.startsWith("nudge")) {
            const VectorBox b = box_in(page, id);
            click(row_with_id(page, id));
            // The click in the object list came first, so focus is handed to the canvas before the
            // arrow keys.
            canvas->setFocus();
            const bool ten = gesture == "nudge ten";
            const Qt::KeyboardModifiers mods = ten ? Qt::ShiftModifier : Qt::NoModifier;
            QTest::keyClick(canvas, Qt::Key_Right, mods);
            QTest::keyClick(canvas, Qt::Key_Down, mods);
            const double step = ten ? 10 : 1;
            // Each key press is its own operation, and the second box includes the first step.
            // Steps are canvas units already, so kUnits plays no part.
            expected.push_back(set_box(id, VectorBox{b.x + step, b.y, b.w, b.h}));
            after = VectorBox{b.x + step, b.y + step, b.w, b.h};
            expected.push_back(set_box(id, *after));
        } else if (gesture == "delete") {
            QTest::mouseClick(vp, Qt::LeftButton, {}, centre_of(id));
            QTest::keyClick(canvas, Qt::Key_Delete);
            expected.push_back(Json{{"op", "delete"}, {"id", id.toStdString()}});
        } else {
            tool(gesture == "rect"      ? "canvasToolRectangle"
                 : gesture == "ellipse" ? "canvasToolEllipse"
                                        : "canvasToolText");
            const QPoint from = at(600, 600), to = from + QPoint(50, 30);
            // Rounding to a view pixel can shift the point, so the expected corner is mapped back
            // from the pixel really pressed.
            const QPointF s = canvas->mapToScene(from);
            after = VectorBox{std::round(s.x()), std::round(s.y()), 50 * kUnits, 30 * kUnits};
            press_drag_release(from, to);
            kind = gesture == "text" ? "text" : gesture;
            Json add{{"op", "add"}, {"id", id.toStdString()}, {"kind", kind.toStdString()}};
            if (gesture == "text") {
                QLineEdit* entry = canvas->text_entry();
                // With the text tool the release opens an entry and drafts nothing; the add
                // operation appears only after Return, with the typed text in it.
                QVERIFY(entry && entry->hasFocus());
                QVERIFY(canvas->draft().operations().empty());
                QTest::keyClicks(entry, "Hi there");
                QTest::keyClick(entry, Qt::Key_Return);
                QTest::qWait(20);
                text = "Hi there";
                add["text"] = "Hi there";
            }
            add["bbox"] = box_json(*after);
            expected.push_back(add);
            // With a drawing tool still active, the clicks of the next row would not select.
            tool("canvasToolSelect");
        }
        // With "apply each" the release has already started the commit, so there is no stable
        // draft to compare and no Apply to press.
        if (gesture != "apply each") {
            QCOMPARE(QString::fromStdString(canvas->draft().operations().dump()),
                     QString::fromStdString(expected.dump()));
            // Nothing reaches the writer before Apply; the outline already shows it.
            QCOMPARE(rev_of(page), rev);
            click(page->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        }
        QTRY_COMPARE_WITH_TIMEOUT(rev_of(page), rev + 1, kWriterWait);
        // The new revision and the emptied draft are waited for separately; the next row needs a
        // draft with nothing in it or on its way.
        QTRY_VERIFY(canvas->draft().operations().empty() && !canvas->draft().pending());
        // The second click unticks the box again, so later rows go back to waiting for Apply.
        if (gesture == "apply each")
            click(page->findChild<QCheckBox*>(QStringLiteral("applyEachGesture")));
        const Json item = item_by_id(page, id);
        if (!after) {
            QVERIFY(item.is_null());
            QVERIFY(canvas->selection().isEmpty());
            return;
        }
        QCOMPARE(box_of(item), after);
        if (!kind.isEmpty()) {
            QCOMPARE(json_text(item["kind"]), kind);
            // For a rectangle or ellipse text is still empty, so this also checks that the object
            // carries none.
            QCOMPARE(json_text(item["text"]), text);
            QCOMPARE(canvas->selection(), QStringList{id});
        }
    }

    // Another writer moves the document on while a drawn draft waits: the
    // draft is kept, cannot be applied, and goes only when discarded.
    void conflict_keeps_the_draft() {
        const VectorBox b = box_in(page, "title");
        click(row_with_id(page, "title"));
        canvas->setFocus();
        QTest::keyClick(canvas, Qt::Key_Left);
        QCOMPARE(canvas->draft().operations().size(), std::size_t(1));
        test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
        agent.initialize("some-agent");
        // The agent changes note while the draft moves title: the conflict comes from the document
        // moving on, not from both touching one object.
        const Json op{{"op", "set"}, {"id", "note"}, {"text", "agent text"}};
        const Json r =
            agent.tool("apply", Json{{"ops", Json::array({op})}, {"edit", agent.edit()}});
        QVERIFY2(r.value("ok", false), r.dump().c_str());
        QTRY_VERIFY_WITH_TIMEOUT(canvas->draft().conflicted(), kWriterWait);
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("applyEditButton"))->isEnabled());
        QCOMPARE(canvas->draft().operations().size(), std::size_t(1));
        click(page->findChild<QPushButton*>(QStringLiteral("canvasDiscardButton")));
        QVERIFY(!canvas->draft().has_draft());
        QVERIFY(!canvas->draft().conflicted());
        // The nudge lived only in the draft, so the page's own box for title never changed.
        QCOMPARE(box_in(page, "title"), b);
    }
};

// Creates the QApplication that widgets need. The moc include below is required because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(CanvasFlowTest)
#include "test_canvas_flow.moc"
