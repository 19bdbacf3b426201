// The workspace at its smallest size: the page inside the tab fits, and the
// edit form's apply button can be scrolled into view rather than cut off.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "audio/editor/audio_editor.h"
#include "controller/controller.h"
#include "music/editor/music_editor.h"
#include "music/editor/piano_roll.h"
#include "pixel/editor/pixel_canvas.h"
#include "pixel/editor/pixel_editor.h"
#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "support/audio_session.h"
#include "support/layout_checks.h"
#include "support/page_driving.h"
#include "ui/main_window.h"
#include "ui/preview_view.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using talvenor::test::click;
using talvenor::test::clipped_texts;
using talvenor::test::rev_of;

namespace {
// Milliseconds for one wait on the writer. qWaitFor returns early once its condition holds, and
// gives false when the time is up.
constexpr int kWriterWait = 30000;
// Pitch rows of the music roll that stay in sight however short the window.
constexpr int kRollRowsInSight = 10;
// Height of the audio timeline kept in sight: about two track lanes.
constexpr int kTimelineRoom = 200;

// Matches by the window pointer, so the page must belong to this workspace. A page without a
// controller gives null, which fill_sound treats as failure.
Controller* controller_of(WorkspaceWindow& w, MainWindow* page) {
    for (Controller* c : w.controllers())
        if (c->window == page) return c;
    return nullptr;
}

// A four-voice song with a meter and a tempo change, made by abc2midi.
QString four_track_midi(const QString& folder) {
    // An empty path is the one sign of failure from this function, both for a file that cannot be
    // written and for a converter that does not run.
    QFile abc(folder + QStringLiteral("/song.abc"));
    if (!abc.open(QIODevice::WriteOnly)) return {};
    // Four voices of four bars each. The change to 3/4 is written into the third bar of every
    // voice so that they stay in step, and the tempo drops from 96 to 80 at the last bar of the
    // bass.
    abc.write(
        "X:1\nT:Layout song\nM:4/4\nL:1/8\nQ:1/4=96\nK:G\n"
        "V:1 name=\"Melody\"\nB,2 D2 G3 F | E2 D2 B,4 | [M:3/4] C2 E2 A2 | G6 |\n"
        "V:2 name=\"Harmony\"\nG4 B4 | c4 G4 | [M:3/4] A4 c2 | B6 |\n"
        "V:3 name=\"Bass\"\nG,,4 D,4 | C,4 G,,4 | [M:3/4] A,,4 E,2 | [Q:1/4=80] G,,6 |\n"
        "V:4 name=\"Drums\"\nz2 B,2 z2 B,2 | z2 B,2 z2 B,2 | [M:3/4] z2 B,2 B,2 | B,6 |\n");
    // Closing flushes the text to disk. The converter is another process and would otherwise read
    // a file that may still be empty.
    abc.close();
    const QString mid = folder + QStringLiteral("/Layout song.mid");
    if (talvenor::test::run_tool(QStringLiteral("abc2midi"), {abc.fileName(), "-o", mid}).isNull())
        return {};
    return mid;
}

// Three layers and four frames, drawn through the editor's own draft and
// applied by the writer.
bool fill_sprite(MainWindow* page) {
    // Returns false when the page shows no sprite, so a caller has to wait until the pixel
    // document is there.
    auto* editor = qobject_cast<PixelEditor*>(page->editor_for(QStringLiteral("pixel")));
    if (!editor || !page->_state.pixel) return false;
    // The ids of the first frame and layer are read from the document, while the ones added below
    // are chosen here. Later operations can then name them without asking the editor.
    const std::string frame = page->_state.pixel->frames.front().id;
    const std::string ground = page->_state.pixel->layers.front().id;
    // After a first refusal the remaining operations are skipped by the short circuit. The draft
    // is still submitted, but the result stays false.
    bool ok = true;
    for (const char* layer : {"outline", "shading"})
        ok = ok && editor->_append(Json{{"op", "layer_add"}, {"layer_id", layer}, {"name", layer}});
    // Covers columns 4 to 23 and rows 4 to 15, which lies inside the 32 x 32 sprite the caller
    // makes. Drawn before the frames are duplicated, so the copies show it too.
    ok = ok && editor->_append(Json{{"op", "rect"},
                                    {"frame_id", frame},
                                    {"layer_id", ground},
                                    {"x", 4},
                                    {"y", 4},
                                    {"width", 20},
                                    {"height", 12},
                                    {"index", 7},
                                    {"filled", true}});
    // Each copy is made from the one before: f2 from the first frame, f3 from f2, f4 from f3. The
    // order matters, since a frame has to exist before it can be the source.
    std::string previous = frame;
    for (const char* next : {"f2", "f3", "f4"}) {
        ok = ok && editor->_append(Json{
                       {"op", "frame_duplicate"}, {"frame_id", previous}, {"new_frame_id", next}});
        previous = next;
    }
    // Read before submitting, so that a higher number can only come from a later change. The wait
    // asks for an empty draft as well, because a new revision alone does not say that the editor
    // has let go of its operations.
    const std::int64_t before = rev_of(page);
    editor->submit_draft();
    return ok && QTest::qWaitFor([&] { return !editor->has_draft() && rev_of(page) > before; },
                                 kWriterWait);
}

// Two sounds added with the editor's own button, then two more tracks.
bool fill_sound(WorkspaceWindow& w, MainWindow* page, const QString& folder) {
    auto* editor = qobject_cast<AudioEditor*>(page->_audio_editor);
    Controller* controller = controller_of(w, page);
    if (!editor || !controller) return false;
    const QString wav = folder + QStringLiteral("/tone.wav");
    QFile f(wav);
    if (!f.open(QIODevice::WriteOnly)) return false;
    // A sine of amplitude 0.3 that advances 0.05 radians per sample, about 382 Hz at 48000 samples
    // a second. Made in code, so this sound needs no outside tool.
    f.write(talvenor::test::pcm16_wav(
        48000, 1, [](std::int64_t i, int) { return 0.3 * std::sin(double(i) * 0.05); }));
    f.close();
    // The path is captured by value because the hook stays with the controller after this function
    // has returned.
    controller->dialogs.choose_file = [wav](QWidget*, const QString&, const QString&) {
        return std::optional<QString>(wav);
    };
    auto* add = editor->findChild<QPushButton*>(QStringLiteral("audioImport"));
    // The sounds go in one at a time. The button must be enabled before the click and the revision
    // must rise after it, or the second click could come while the first sound is still being
    // added.
    for (int i = 0; i < 2; ++i) {
        const std::int64_t before = rev_of(page);
        if (!QTest::qWaitFor([&] { return add->isEnabled(); }, kWriterWait)) return false;
        QTest::mouseClick(add, Qt::LeftButton);
        if (!QTest::qWaitFor([&] { return rev_of(page) > before; }, kWriterWait)) return false;
    }
    auto* track = editor->findChild<QPushButton*>(QStringLiteral("audioAddTrack"));
    QTest::mouseClick(track, Qt::LeftButton);
    QTest::mouseClick(track, Qt::LeftButton);
    // Taken anew after the loop, since the imports have raised the revision. The two added tracks
    // are sent to the writer together by the submit that follows.
    const std::int64_t before = rev_of(page);
    editor->submit_draft();
    return QTest::qWaitFor([&] { return !editor->has_draft() && rev_of(page) > before; },
                           kWriterWait);
}

}  // namespace

// Each test builds its own window and shuts it down at the end. Language, theme, environment and
// settings path belong to the whole process and outlast a test, so a test that depends on one of
// them sets it first.
class WorkspaceLayoutTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Every test sees the window as the app shows it, in its default theme.
    void initTestCase() { apply_theme(qApp, QStringLiteral("paper")); }

    // The first size is the usual one where the screen has room for it, and
    // never larger than the screen's available area beyond the minimum.
    void first_size_fits_the_screen() {
        // The window is neither shown nor resized here, so the size measured is the one it gives
        // itself.
        WorkspaceWindow w;
        const QSize available = w.screen()->availableGeometry().size();
        // The order of the two steps matters: the minimum is applied last and wins. An available
        // area of 800 x 600 first cuts the size to 800 x 600, and the minimum of 980 x 650 then
        // raises it again.
        const QSize expected = QSize(1400, 940).boundedTo(available).expandedTo(w.minimumSize());
        QCOMPARE(w.size(), expected);
        // Holds the test to a screen on which the fitting matters. With room for 1400 x 940 the
        // comparison above would pass without it.
        QVERIFY2(available.width() < 1400 || available.height() < 940,
                 "the offscreen screen is smaller than the usual first size");
        w.shutdown();
    }

    void smallest_window_keeps_the_form_reachable_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ko") << "ko";
        QTest::newRow("en") << "en";
    }
    void smallest_window_keeps_the_form_reachable() {
        QFETCH(QString, language);
        set_language(language);
        WorkspaceWindow w;
        w.show();
        w.resize(w.minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // Pins the minimum to fixed numbers. Without this, a minimum that grew would make the
        // checks below easier and go unnoticed.
        QCOMPARE(w.size(), QSize(980, 650));
        MainWindow* page = w.active_page();
        QVERIFY(page);
        // Tried repeatedly because the layout settles only as events are processed after the
        // resize.
        QTRY_VERIFY(page->height() <= w.tabs()->height());

        auto* apply = page->findChild<QPushButton*>(QStringLiteral("applyEditButton"));
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("objectsScroll"));
        QVERIFY(apply && scroll);
        // Scrolls as a person would. The position is measured afterwards, since it is relative to
        // the viewport and changes with the scrolling.
        scroll->ensureWidgetVisible(apply);
        const QRect inView(apply->mapTo(scroll->viewport(), QPoint(0, 0)), apply->size());
        // The whole button has to be inside, so one that is half scrolled into view fails, and the
        // message gives the numbers to see by how much.
        QVERIFY2(scroll->viewport()->rect().contains(inView),
                 qPrintable(QStringLiteral("apply button at %1,%2 outside %3x%4")
                                .arg(inView.x())
                                .arg(inView.y())
                                .arg(scroll->viewport()->width())
                                .arg(scroll->viewport()->height())));
        // The viewport itself lies inside the window, not below its edge.
        const QPoint bottom =
            scroll->viewport()->mapTo(&w, QPoint(0, scroll->viewport()->height()));
        QVERIFY(bottom.y() <= w.height());
        w.shutdown();
    }

    // Every editor at the smallest, the common laptop and a roomy size, in
    // both languages, new and with content: no label or button in sight is
    // cut short, and the music roll keeps its rows in sight.
    void nothing_clipped_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("content");
        // Two languages, three sizes and two states make 12 rows, with names such as "ko 980x650
        // content". Each row then goes through all four editors.
        for (const char* language : {"ko", "en"})
            for (const QSize size : {QSize(980, 650), QSize(1366, 768), QSize(1600, 1000)})
                for (const bool content : {false, true})
                    QTest::addRow("%s %dx%d %s", language, size.width(), size.height(),
                                  content ? "content" : "new")
                        << QString::fromLatin1(language) << size << content;
    }
    void nothing_clipped() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QFETCH(bool, content);
        QTemporaryDir folder;
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        set_language(language);
        WorkspaceWindow w;
        int made = 0;  // each document in a project of its own
        // The counter is raised on each question, so the documents of one row land in p1, p2 and
        // so on.
        w.choose_folder = [&folder, &made](QWidget*, const QString&) {
            return std::optional<QString>(folder.path() + QStringLiteral("/p%1").arg(++made));
        };
        w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("Layout"));
        };
        // Made only for rows with content, so rows with new documents run without the converter.
        // The empty path of the other rows is not a failure, which is why the check below looks at
        // content first.
        const QString song = content ? four_track_midi(folder.path()) : QString();
        QVERIFY2(!content || !song.isEmpty(), "abc2midi must be installed");
        w.choose_file = [song](QWidget*, const QString&, const QString&) {
            return std::optional<QString>(song);
        };
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList clipped;
        // One window serves all four editors in turn, and the findings are gathered across them,
        // so a single failure message names the faults of every mode.
        for (const char* mode : {"vector", "pixel", "music", "audio"}) {
            const QString kind = QString::fromLatin1(mode);
            // The pixel editor is given a canvas size up front, which leaves no size to be asked
            // for. Music with content takes the import path in place of a new document, and the
            // hooks above answer its questions.
            if (kind == QLatin1String("pixel"))
                w.new_document(kind, QSize(32, 32));
            else if (kind == QLatin1String("music") && content)
                w.import_music();
            else
                w.new_document(kind);
            MainWindow* page = w.active_page();
            // Filling has to wait for this: the helpers below work on the document of the mode and
            // add to it.
            QVERIFY(QTest::qWaitFor(
                [&] { return page->_state.editable && page->_state.mode == mode; }, kWriterWait));
            if (content && kind == QLatin1String("pixel")) QVERIFY(fill_sprite(page));
            if (content && kind == QLatin1String("audio"))
                QVERIFY(fill_sound(w, page, folder.path()));
            if (content && kind == QLatin1String("music")) {
                auto* editor = qobject_cast<MusicEditor*>(page->_music_editor);
                // An editable page does not yet say that the song has reached the editor, so the
                // tracks are waited for too. The test asks for at least four, which leaves room
                // for a track beyond the four voices.
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        return editor->working_document() &&
                               editor->working_document()->tracks.size() >= 4;
                    },
                    kWriterWait));
            }
            QTest::qWait(100);
            for (const QString& c : clipped_texts(&w))
                clipped << QString::fromLatin1(mode) + QStringLiteral(": ") + c;
            if (kind == QLatin1String("music")) {
                // The viewport is measured and not the scroll area, because frame and scroll bars
                // take space in which no row can be seen.
                auto* roll = page->findChild<QScrollArea*>(QStringLiteral("musicRollScroll"));
                QVERIFY(roll);
                // Too few rows are added to the list instead of stopping the test, so the audio
                // editor is still looked at in the same run.
                if (roll->viewport()->height() < kRollRowsInSight * PianoRoll::ROW)
                    clipped << QStringLiteral("music: the roll shows %1 px of rows")
                                   .arg(roll->viewport()->height());
            }
            if (kind == QLatin1String("audio")) {
                auto* lanes = page->findChild<QScrollArea*>(QStringLiteral("audioTimelineScroll"));
                QVERIFY(lanes);
                // Exactly 200 pixels is enough; 199 is reported.
                if (lanes->viewport()->height() < kTimelineRoom)
                    clipped << QStringLiteral("audio: the timeline shows %1 px of tracks")
                                   .arg(lanes->viewport()->height());
            }
            // Ctrl+T opens a fresh tab for the next editor. The wait is needed because active_page
            // would otherwise still give the old page, and the next checks would look at the wrong
            // document.
            QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
            QTRY_VERIFY(w.active_page() != page);
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        w.shutdown();
    }

    // A document opens with its whole canvas in view, as large as the view
    // allows: a small sprite is enlarged, a large one reduced, the vector
    // page fitted, in a small and a large window.
    void canvas_fits_when_a_document_opens_data() {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<int>("side");  // of a pixel canvas
        QTest::addColumn<QSize>("size");
        // Three kinds in two window sizes make six rows. The vector rows carry a side of 0, which
        // the pixel branch alone would divide by.
        for (const QSize size : {QSize(980, 650), QSize(1600, 1000)}) {
            const QString at = QStringLiteral(" %1x%2").arg(size.width()).arg(size.height());
            QTest::newRow(qPrintable("pixel 8" + at)) << "pixel" << 8 << size;
            QTest::newRow(qPrintable("pixel 128" + at)) << "pixel" << 128 << size;
            QTest::newRow(qPrintable("vector" + at)) << "vector" << 0 << size;
        }
    }
    void canvas_fits_when_a_document_opens() {
        QFETCH(QString, kind);
        QFETCH(int, side);
        QFETCH(QSize, size);
        QTemporaryDir folder;
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        set_language(QStringLiteral("en"));
        WorkspaceWindow w;
        w.choose_folder = [&folder](QWidget*, const QString&) {
            return std::optional<QString>(folder.path() + QStringLiteral("/fit"));
        };
        w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("Fit"));
        };
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (kind == QLatin1String("pixel"))
            w.new_document(kind, QSize(side, side));
        else
            w.new_document(kind);
        MainWindow* page = w.active_page();
        // The page is ready before its canvas has necessarily been fitted, so a short pause
        // follows before anything is measured.
        QVERIFY(QTest::qWaitFor([&] { return page->_state.editable && page->_state.mode == kind; },
                                kWriterWait));
        QTest::qWait(200);
        if (kind == QLatin1String("pixel")) {
            auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("pixelCanvasScroll"));
            auto* editor = qobject_cast<PixelEditor*>(page->editor_for(kind));
            QVERIFY(scroll && editor);
            const QSize view = scroll->viewport()->size();
            const int zoom = editor->canvas()->zoom();
            // Whole zoom steps only, and the shorter side of the view decides as the sprite is
            // square. A view of 600 x 420 gives 52 for side 8, held to 32, and 3 for side 128. A
            // view smaller than the sprite would give 0 and is raised to 1.
            const int best = std::clamp(std::min(view.width(), view.height()) / side, 1, 32);
            QVERIFY2(zoom == best, qPrintable(QStringLiteral("zoom %1 in a %2x%3 view, best %4")
                                                  .arg(zoom)
                                                  .arg(view.width())
                                                  .arg(view.height())
                                                  .arg(best)));
        } else {
            PreviewView* view = page->_preview;
            // The scene is empty until the page has been drawn into it, and an empty rectangle
            // would pass the containment check without showing anything.
            QTRY_VERIFY(!view->sceneRect().isEmpty());
            // Mapping a scene rectangle gives a polygon in viewport coordinates. Its bounding box
            // can be compared with the viewport directly.
            const QRect shown = view->mapFromScene(view->sceneRect()).boundingRect();
            // One pixel of slack on each side allows for rounding when the scene is mapped to
            // whole pixels.
            QVERIFY2(view->viewport()->rect().adjusted(-1, -1, 1, 1).contains(shown),
                     qPrintable(QStringLiteral("scene at %1,%2 %3x%4 in a %5x%6 view")
                                    .arg(shown.x())
                                    .arg(shown.y())
                                    .arg(shown.width())
                                    .arg(shown.height())
                                    .arg(view->viewport()->width())
                                    .arg(view->viewport()->height())));
            // Fitted, not merely inside: one side of the page nearly fills the view.
            QVERIFY(shown.width() > view->viewport()->width() - 40 ||
                    shown.height() > view->viewport()->height() - 40);
        }
        w.shutdown();
    }

    // A tool bar too wide for the window keeps the actions it cannot show one
    // click away: its overflow button is drawn (not an empty box in any
    // theme) and a click on it brings every hidden action into view.
    void tool_bar_overflow_is_reachable_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("theme");
        for (const char* language : {"en", "ko"})
            for (const char* theme : {"paper", "graphite", "midnight"})
                QTest::addRow("%s %s", language, theme)
                    << QString::fromLatin1(language) << QString::fromLatin1(theme);
    }
    void tool_bar_overflow_is_reachable() {
        QFETCH(QString, language);
        QFETCH(QString, theme);
        set_language(language);
        apply_theme(qApp, theme);
        WorkspaceWindow w;
        w.show();
        // The smallest window is used to make the bar overflow, which the test confirms before it
        // looks for the button.
        w.resize(w.minimumSize());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::qWait(50);
        auto* bar = w.findChild<QToolBar*>(QStringLiteral("workspaceToolbar"));
        QVERIFY(bar);
        // Visible alone is not enough, since a button can count as visible while it is clipped
        // away. It must also have something left to paint and lie wholly inside the bar. The bar's
        // size is read on each call, so the answer follows the bar when it expands.
        const auto shown = [bar](QAction* a) {
            QWidget* button = bar->widgetForAction(a);
            return button && button->isVisible() && !button->visibleRegion().isEmpty() &&
                   QRect(QPoint(0, 0), bar->size())
                       .contains(QRect(button->mapTo(bar, QPoint(0, 0)), button->size()));
        };
        // Computed afresh on each call, so it serves before the click and again while waiting
        // after it. Separators are left out because there is nothing in them to reach.
        const auto unreachable = [&] {
            QStringList out;
            for (QAction* a : bar->actions())
                if (!a->isSeparator() && !shown(a)) out << a->text() + a->objectName();
            return out;
        };
        // Without an overflow the rest would prove nothing, so a bar that fits fails the test
        // instead of passing it.
        QVERIFY2(!unreachable().isEmpty(), "the tool bar fits; this window shows no overflow");
        // This is the object name Qt gives to the extension button of its own tool bar.
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(more && more->isVisible());
        // Drawn: the button's own pixels are not all one colour.
        const QImage look = more->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < look.height(); ++y)
            for (int x = 0; x < look.width(); ++x) colours.insert(look.pixel(x, y));
        // More than two, because a plain box with a border already has two colours. An arrow or
        // other sign on it has to bring in at least a third.
        QVERIFY2(colours.size() > 2, qPrintable(QStringLiteral("%1 colours in a %2x%3 button")
                                                    .arg(colours.size())
                                                    .arg(more->width())
                                                    .arg(more->height())));
        QTest::mouseClick(more, Qt::LeftButton);
        // The bar may take a moment to unfold, so the list is asked for again until it is empty or
        // the time runs out.
        QTRY_VERIFY2(unreachable().isEmpty(), qPrintable(unreachable().join(QStringLiteral(", "))));
        w.shutdown();
        // The theme belongs to the application and not to the window, so the default is put back
        // for the tests that follow.
        apply_theme(qApp, QStringLiteral("paper"));
    }

    // The side panels collapse from the View menu's keys, give their width to
    // the canvas, and come back in the next window as they were left.
    void panels_collapse_and_are_remembered() {
        // A fresh folder means that no earlier choice is found at the start, and that this test
        // does not write into the settings of the person running it. Both windows below use it,
        // which is how the second can learn what the first left.
        QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        set_language(QStringLiteral("en"));
        // Looked up through the page each time, since every tab has panels of its own.
        const auto panels = [](MainWindow* page) {
            return std::pair{page->findChild<QWidget*>(QStringLiteral("sidebarPanel")),
                             page->findChild<QWidget*>(QStringLiteral("previewStack"))};
        };
        {
            // Lives in a block of its own, so it is shut down and destroyed before the second
            // window reads the settings.
            WorkspaceWindow w;
            w.resize(1366, 768);
            w.show();
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            MainWindow* page = w.active_page();
            auto [sidebar, canvas] = panels(page);
            QVERIFY(sidebar && canvas);
            QTRY_VERIFY(sidebar->isVisible() && page->inspector_panel()->isVisible());
            // Width of the canvas with both side panels open, the base for the comparison after
            // they are gone.
            const int narrow = canvas->width();
            QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY(!sidebar->isVisible());
            QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY(!page->inspector_panel()->isVisible());
            // The canvas must gain more than 400 pixels, so from 500 it has to pass 900. Hiding
            // the panels without handing over their room would not be enough. The wait lets the
            // layout catch up.
            QTRY_VERIFY2(canvas->width() > narrow + 400,
                         qPrintable(QStringLiteral("%1 -> %2").arg(narrow).arg(canvas->width())));
            // A tab opened now follows the same choice.
            QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
            // Makes sure that the panels looked at next are those of the new tab and not the ones
            // just collapsed.
            QTRY_VERIFY(w.active_page() != page);
            QTRY_VERIFY(!panels(w.active_page()).first->isVisible());
            w.shutdown();
        }
        WorkspaceWindow again;
        again.resize(1366, 768);
        again.show();
        again.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&again));
        MainWindow* page = again.active_page();
        // No key has been pressed in this window yet, so hidden panels can come only from what was
        // remembered. The pause gives a panel that opens late the time to show itself before the
        // checks.
        QTest::qWait(50);
        QVERIFY(!panels(page).first->isVisible());
        QVERIFY(!page->inspector_panel()->isVisible());
        // The same two keys that collapsed the panels bring them back, so they work as switches
        // from the remembered state as well.
        QTest::keyClick(&again, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(&again, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(panels(page).first->isVisible() && page->inspector_panel()->isVisible());
        again.shutdown();
    }
};

QTEST_MAIN(WorkspaceLayoutTest)
#include "test_workspace_layout.moc"
