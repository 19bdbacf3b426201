// The pixel editor in the whole app against the real writer: drawing with
// the mouse, applying, an AI client changing the document under a draft,
// and exports, all through the real widgets.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "controller/controller.h"
#include "pixel/editor/pixel_canvas.h"
#include "pixel/editor/pixel_editor.h"
#include "pixel/pixel_composite.h"
#include "raw_mcp.h"
#include "shell/button_rows.h"
#include "support/png_chunks.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

namespace {
// Upper limit in milliseconds, not a pause: the waits that use it return as soon as their
// condition holds, so the full time is spent only when a test is about to fail.
constexpr int kWriterWait = 30000;

// Gives -1 when the state has no integer revision, so a wait for a revision above an earlier one
// simply keeps polling while the document is still absent.
std::int64_t rev_of(const MainWindow* page) {
    const Json rev = page->_state.doc.value("rev", Json());
    return rev.is_number_integer() ? rev.get<std::int64_t>() : -1;
}

// Searches all descendants by object name and type. A miss aborts the whole test program through
// qFatal, so callers can use the result at once without a null check.
template <typename T>
T* child(QWidget* root, const char* name) {
    T* w = root->findChild<T*>(QLatin1String(name));
    if (!w) qFatal("missing widget %s", name);
    return w;
}

// Sends a real mouse event to the middle of the widget. QVERIFY2 returns from this helper only: on
// a hidden or disabled widget the test is marked failed and no click is sent, but the calling test
// runs on.
void click(QWidget* w) {
    QVERIFY2(w->isVisible() && w->isEnabled(),
             qPrintable(w->objectName() + " must be visible and enabled"));
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
}

// Maps a document pixel to widget coordinates. At zoom 20, pixel (3, 1) becomes (3 * 20 + 10, 1 *
// 20 + 10) = (70, 30), the middle of its square, which keeps the event clear of the neighbouring
// pixels.
QPoint centre(const PixelCanvas* c, int x, int y) {
    const int z = c->zoom();
    return QPoint(x * z + z / 2, y * z + z / 2);
}

// Takes document pixels, not widget positions. One move event goes straight to the end point, so
// the canvas gets no positions in between; equal end points make it a press and release on one
// pixel.
void drag(PixelCanvas* c, QPoint from, QPoint to) {
    QTest::mousePress(c, Qt::LeftButton, {}, centre(c, from.x(), from.y()));
    QTest::mouseMove(c, centre(c, to.x(), to.y()));
    QTest::mouseRelease(c, Qt::LeftButton, {}, centre(c, to.x(), to.y()));
}

// A missing label and a hidden one both give an empty string, so text left in a label that is no
// longer shown does not count as an error.
QString error_text(MainWindow* page) {
    auto* label = page->findChild<QLabel*>(QStringLiteral("errorMessage"));
    return label && label->isVisible() ? label->text() : QString();
}

// Everything is brought to one pixel format because a palette PNG loads in an indexed format and
// could not be compared directly with an RGBA composite. Bytes that do not decode give a null
// image, which then fails the comparison.
QImage decoded(const QByteArray& png) {
    QImage image;
    image.loadFromData(png, "PNG");
    return image.convertToFormat(QImage::Format_RGBA8888);
}
// A palette PNG of the document's palette whose pixels show the frame as the
// RGBA export does; empty when it holds.
QString indexed_fault(const QString& file, const PixelDocument& doc, const QString& frame) {
    // The checks go from file structure to pixels and stop at the first failure. Its short name is
    // returned, so a QCOMPARE with an empty string prints which rule was broken.
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return "unreadable";
    const QByteArray bytes = f.readAll();
    const auto chunks = talvenor::test::png_chunks(bytes);
    // IHDR is 13 bytes: width and height take 0 to 7, bit depth is 8 and colour type is 9, where 3
    // means palette. The size is tested first so that byte 9 is read only when it exists.
    if (chunks.value("IHDR").size() != 13 || chunks["IHDR"][9] != 3) return "not a palette PNG";
    // PLTE stores three bytes per colour, so a palette of 16 colours must give exactly 48 bytes.
    if (chunks.value("PLTE").size() != qsizetype(doc.palette.size()) * 3) return "palette size";
    // tRNS holds one alpha byte per palette entry from index 0 on, so its first byte must be 0 for
    // index 0 to be fully transparent.
    if (chunks.value("tRNS").isEmpty() || chunks["tRNS"][0] != 0) return "index 0 not transparent";
    if (decoded(bytes) != composite_image(doc, frame.toStdString())) return "pixels";
    return {};
}
}  // namespace

class PixelWholeFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // The path that the replaced save dialog answers with. The dialog reads it when it is called,
    // so a test must set it before it triggers an export.
    QString save_to;

    // Builds a shown window whose folder, name and save questions are answered by lambdas, since a
    // real modal dialog would stop the test. The save answer captures this test object, so the
    // window must not outlive it.
    std::unique_ptr<WorkspaceWindow> workspace(const QString& folder) {
        auto w = std::make_unique<WorkspaceWindow>();
        w->choose_folder = [folder](QWidget*, const QString&) {
            return std::optional<QString>(folder);
        };
        w->ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("Sprite"));
        };
        const auto setup = [this](Controller* c) {
            c->dialogs.choose_save = [this](QWidget*, const QString&, const QString&,
                                            const QString&) -> std::optional<QString> {
                return save_to;
            };
        };
        // Controllers that already exist get the dialog answer here; the same function is also
        // left with the window as its controller_setup.
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
        w->resize(1400, 900);
        // The window has to be shown, because click() refuses widgets that are not visible.
        w->show();
        return w;
    }

    // A new 16 × 16 pixel document made by the real writer.
    MainWindow* new_pixel_document(WorkspaceWindow& w) {
        w.new_document(QStringLiteral("pixel"), QSize(16, 16));
        MainWindow* page = w.active_page();
        // Creation is asynchronous, so the page is usable only once the mode, the editable flag
        // and the pixel document are all in place. A timeout gives null, which callers check
        // before going on.
        const bool ready = QTest::qWaitFor(
            [&] {
                return page->_state.mode == QLatin1String("pixel") && page->_state.editable &&
                       page->_state.pixel;
            },
            kWriterWait);
        return ready ? page : nullptr;
    }

    // The cast gives null when the page's editor for this mode is of another type.
    static PixelEditor* editor_of(MainWindow* page) {
        return qobject_cast<PixelEditor*>(page->editor_for(QStringLiteral("pixel")));
    }

  private Q_SLOTS:
    // Runs once before the tests. English is fixed because a later check looks for words of an
    // error message, and the runtime path has to be in the environment before the first window is
    // made.
    void initTestCase() {
        set_language("en");
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp.isValid());
    }

    void drawing_applies_exactly_what_was_previewed() {
        auto w = workspace(tmp.path() + "/draw");
        MainWindow* page = new_pixel_document(*w);
        QVERIFY(page);
        PixelEditor* editor = editor_of(page);
        QVERIFY(editor && editor->isVisible());
        PixelCanvas* canvas = editor->canvas();
        QVERIFY(canvas->editable());
        const std::int64_t created = rev_of(page);

        // A bit of everything: colour, layer, frame, strokes, shapes, a moved selection.
        click(child<QPushButton>(editor, "pixelColorAdd"));
        auto* entry = child<QLineEdit>(editor, "pixelColorEntry");
        entry->setFocus();
        // Selects the text already in the field, so the typed colour replaces it instead of being
        // added to it.
        QTest::keyClick(entry, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(entry, "#3366CC");
        click(child<QPushButton>(editor, "pixelColorApply"));
        drag(canvas, QPoint(0, 0), QPoint(7, 3));
        click(child<QPushButton>(editor, "pixelTool_rect"));
        // Dragged from the lower right to the upper left, so the rectangle tool has to cope with
        // reversed corners.
        drag(canvas, QPoint(9, 9), QPoint(4, 6));
        click(child<QPushButton>(editor, "pixelLayerAdd"));
        click(child<QPushButton>(editor, "pixelTool_fill"));
        drag(canvas, QPoint(15, 15), QPoint(15, 15));
        click(child<QPushButton>(editor, "pixelTool_select"));
        drag(canvas, QPoint(0, 0), QPoint(3, 3));
        // The selection covers (0, 0) to (3, 3); an offset of 2 and 1 moves its content to (2, 1)
        // to (5, 4).
        child<QSpinBox>(editor, "pixelDx")->setValue(2);
        child<QSpinBox>(editor, "pixelDy")->setValue(1);
        click(child<QPushButton>(editor, "pixelMoveSelection"));
        click(child<QPushButton>(editor, "pixelFrameDuplicate"));
        click(child<QPushButton>(editor, "pixelTool_line"));
        drag(canvas, QPoint(0, 15), QPoint(15, 0));
        // Nine edits: colour added, colour applied, stroke, rectangle, layer added, fill,
        // selection moved, frame duplicated, line. Choosing tools, marking the selection and
        // setting the offsets add none.
        QCOMPARE(editor->draft_operations().size(), std::size_t(9));
        // Copied before applying, because the editor's working document is replaced or rebuilt
        // afterwards and the preview would no longer be there to compare with.
        const PixelDocument local = *editor->working_document();
        const QString frame = editor->selected_frame_id();

        click(child<QPushButton>(editor, "primaryButton"));
        // Both conditions are needed: the higher revision shows that the commit arrived, and the
        // missing draft shows that the editor has taken it up.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created && !editor->has_draft(), kWriterWait);
        QCOMPARE(rev_of(page), created + 1);  // one revision for the whole draft
        // The writer's committed document, read back from the verified
        // snapshot, is the editor's local preview exactly.
        QVERIFY(*page->_state.pixel == local);
        QCOMPARE(composite_image(*page->_state.pixel, frame.toStdString()),
                 composite_image(local, frame.toStdString()));
        // And the writer's own rendering of the revision agrees pixel for pixel.
        QCOMPARE(decoded(page->_state.current_png_data), composite_image(local, std::nullopt));
        QVERIFY(*editor->working_document() == local);
        QCOMPARE(editor->selected_frame_id(), frame);

        // Undo is one step for the whole draft.
        QTRY_VERIFY(page->findChild<QAction*>("actionUndo")->isEnabled());
        page->findChild<QAction*>("actionUndo")->trigger();
        // Undo moves forward to a further revision instead of returning to an old number, hence
        // the wait for one above created + 1.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created + 1, kWriterWait);
        QCOMPARE(page->_state.pixel->frames.size(), std::size_t(1));
        QCOMPARE(page->_state.pixel->layers.size(), std::size_t(1));
        w->shutdown();
    }

    void agent_edit_under_a_draft_keeps_it_conflicted() {
        const QString project = tmp.path() + "/shared";
        auto w = workspace(project);
        MainWindow* page = new_pixel_document(*w);
        QVERIFY(page);
        PixelEditor* editor = editor_of(page);
        PixelCanvas* canvas = editor->canvas();
        drag(canvas, QPoint(1, 1), QPoint(4, 1));
        // Kept as a copy, to show later that the agent's edit left the draft's operations
        // untouched.
        const Json mine = editor->draft_operations();
        const std::int64_t base = rev_of(page);

        // The agent attaches to the page's own session id, so its edits land in the document that
        // the page is showing.
        test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
        agent.initialize("some-agent");
        const std::string frame = page->_state.pixel->frames[0].id;
        const std::string layer = page->_state.pixel->layers[0].id;
        // Pixel (10, 10) lies far from the stroke on row 1, so after the rebase both changes can
        // be seen side by side.
        const Json theirs = Json::array(
            {Json{{"op", "set_pixels"},
                  {"frame_id", frame},
                  {"layer_id", layer},
                  {"pixels", Json::array({Json{{"x", 10}, {"y", 10}, {"index", 2}}})}}});
        const Json result =
            agent.tool("apply", Json{{"pixel_ops", theirs}, {"edit", agent.edit()}});
        QVERIFY2(result.value("ok", true), result.dump().c_str());

        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base, 5000);
        QVERIFY(editor->conflicted());
        QCOMPARE(editor->draft_operations(), mine);
        // The draft still names the revision it was begun on, not the agent's newer one; that
        // mismatch is the conflict.
        QCOMPARE(editor->draft_context()["base_rev"], Json(base));
        QVERIFY(child<QLabel>(editor, "readOnlyReason")->isVisible());
        QVERIFY(!child<QPushButton>(editor, "primaryButton")->isEnabled());
        QVERIFY(!canvas->editable());
        // Undo and exports wait for the draft.
        QVERIFY(!page->findChild<QAction*>("actionUndo")->isEnabled());

        // Prepared again on the latest base, it applies on top of the agent's change.
        click(child<QPushButton>(editor, "pixelRebaseButton"));
        QVERIFY(!editor->conflicted());
        const PixelDocument local = *editor->working_document();
        // A cel is stored row by row, so pixel (10, 10) of a 16 pixel wide frame is at index 10 *
        // 16 + 10 = 170. Finding 2 there proves that the rebased draft contains the agent's
        // change.
        QCOMPARE(local.frames[0].cels[0][10 * 16 + 10], std::uint8_t(2));
        const std::int64_t agentRev = rev_of(page);
        click(child<QPushButton>(editor, "primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > agentRev && !editor->has_draft(), kWriterWait);
        QVERIFY(*page->_state.pixel == local);

        // Another draft, another agent change: discarding reads the latest.
        drag(canvas, QPoint(5, 5), QPoint(5, 5));
        const std::int64_t before = rev_of(page);
        // This sets the pixel to the value it already has, and the checks below still expect a new
        // revision and a conflict.
        QVERIFY(agent.tool("apply", Json{{"pixel_ops", theirs}, {"edit", agent.edit()}})
                    .value("ok", true));
        QTRY_VERIFY_WITH_TIMEOUT(editor->conflicted(), 5000);
        QVERIFY(rev_of(page) > before);
        click(child<QPushButton>(editor, "pixelDiscardButton"));
        QVERIFY(!editor->has_draft());
        QVERIFY(*editor->working_document() == *page->_state.pixel);
        QVERIFY(canvas->editable());
        w->shutdown();
    }

    void exports_publish_the_writers_verified_files() {
        auto w = workspace(tmp.path() + "/exports");
        MainWindow* page = new_pixel_document(*w);
        QVERIFY(page);
        PixelEditor* editor = editor_of(page);
        drag(editor->canvas(), QPoint(2, 2), QPoint(6, 6));
        click(child<QPushButton>(editor, "pixelFrameDuplicate"));
        // Drawn on the duplicate only, so the two frames differ and exporting the wrong one would
        // fail the pixel comparison.
        drag(editor->canvas(), QPoint(8, 2), QPoint(8, 9));
        const QString frame = editor->selected_frame_id();
        QVERIFY(frame != QString::fromStdString(editor->working_document()->frames[0].id));

        // With a draft nothing is exported.
        QVERIFY(QDir().mkpath(tmp.path() + "/out"));
        for (const char* action : {"proxy_actionExportPixel", "proxy_actionExportSheet"})
            QVERIFY(!w->findChild<QAction*>(action)->isEnabled());

        const std::int64_t base = rev_of(page);
        click(child<QPushButton>(editor, "primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base && !editor->has_draft(), kWriterWait);
        // A copy that also serves much later, when this revision is opened again as a past one.
        const PixelDocument doc = *page->_state.pixel;

        // The selected frame as PNG.
        save_to = tmp.path() + "/out/frame.png";
        QTRY_VERIFY(!page->_busy);
        w->findChild<QAction*>("proxy_actionExportPng")->trigger();
        // The file alone is not enough: the page must also be idle, or the next export could be
        // triggered while this one is still finishing.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(save_to) && !page->_busy, kWriterWait);
        QFile png(save_to);
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(decoded(png.readAll()), composite_image(doc, frame.toStdString()));
        QTRY_VERIFY_WITH_TIMEOUT(page->status_text().contains(save_to), kWriterWait);
        save_to = tmp.path() + "/out/frame-indexed.png";
        w->findChild<QAction*>("proxy_actionExportIndexedPng")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(save_to) && !page->_busy, kWriterWait);
        QCOMPARE(indexed_fault(save_to, doc, frame), QString());
        QTRY_VERIFY_WITH_TIMEOUT(page->status_text().contains(save_to), kWriterWait);

        // The source.
        save_to = tmp.path() + "/out/art.json";
        w->findChild<QAction*>("proxy_actionExportPixel")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(save_to) && !page->_busy, kWriterWait);
        QFile source(save_to);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // Parsing and validating the exported source must give back an equal document, so nothing
        // is lost on the way out.
        QVERIFY(validate_pixel_document(parse_json(source.readAll())) == doc);

        // A past revision leaves as the shown frame, composited here: the
        // writer holds no export of it. One more change makes the revision
        // above a past one that still has the selected frame.
        drag(editor->canvas(), QPoint(12, 1), QPoint(12, 14));
        const std::int64_t shownRev = rev_of(page);
        click(child<QPushButton>(editor, "primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > shownRev && !editor->has_draft(), kWriterWait);
        auto* history = page->findChild<ButtonRows*>(QStringLiteral("revisionList"));
        // At least three revisions are expected: the creation and the two applied drafts. Row 0 is
        // the latest, so row 1 is the one whose document was saved in doc.
        QVERIFY(history && history->count() >= 3);
        click(history->item(1));
        QTRY_VERIFY(page->_state.pixel && *page->_state.pixel == doc && !page->_state.editable);
        QCOMPARE(editor->selected_frame_id(), frame);
        save_to = tmp.path() + "/out/past.png";
        w->findChild<QAction*>("proxy_actionExportPng")->trigger();
        QTRY_VERIFY(QFileInfo::exists(save_to));
        QFile pastPng(save_to);
        QVERIFY(pastPng.open(QIODevice::ReadOnly));
        QCOMPARE(decoded(pastPng.readAll()), composite_image(doc, frame.toStdString()));
        save_to = tmp.path() + "/out/past-indexed.png";
        w->findChild<QAction*>("proxy_actionExportIndexedPng")->trigger();
        QTRY_VERIFY(QFileInfo::exists(save_to));
        QCOMPARE(indexed_fault(save_to, doc, frame), QString());
        // The source of a past revision is not the writer's to export now.
        save_to = tmp.path() + "/out/past.json";
        w->findChild<QAction*>("proxy_actionExportPixel")->trigger();
        // A file that must not appear offers no condition to wait for, so a fixed pause gives a
        // wrongly started export time to show itself.
        QTest::qWait(200);
        QVERIFY(!QFileInfo::exists(save_to));
        click(history->item(0));
        QTRY_VERIFY(page->_state.editable && !(*page->_state.pixel == doc));

        // The sprite sheet with its sidecar; a second one refuses to replace the sidecar.
        save_to = tmp.path() + "/out/sheet.png";
        w->findChild<QAction*>("proxy_actionExportSheet")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(save_to) && !page->_busy, kWriterWait);
        QVERIFY(QFileInfo(tmp.path() + "/out/sheet.json").isFile());
        QImage sheet(save_to);
        // Two frames of 16 by 16 need at least 512 pixels. Only the area is checked, so the
        // arrangement of the sheet is left open.
        QVERIFY(sheet.width() * sheet.height() >= 16 * 16 * 2);
        const QByteArray sidecar = [&] {
            QFile f(tmp.path() + "/out/sheet.json");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        }();
        // With the image gone, the existing sidecar is the only thing left that can stop the
        // second export.
        QFile::remove(save_to);
        w->findChild<QAction*>("proxy_actionExportSheet")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(!page->_busy && error_text(page).contains("sprite sheet name"),
                                 kWriterWait);
        // The refusal must come before anything is published: no new image without its sidecar,
        // and the old sidecar byte for byte as it was.
        QVERIFY(!QFileInfo::exists(save_to));
        QFile again(tmp.path() + "/out/sheet.json");
        QVERIFY(again.open(QIODevice::ReadOnly));
        QCOMPARE(again.readAll(), sidecar);
        w->shutdown();
    }
};

// The widgets need a full application object, which this macro creates. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PixelWholeFlowTest)
#include "test_pixel_whole_flow.moc"
