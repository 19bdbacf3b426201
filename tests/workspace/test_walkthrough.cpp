// What a person does in a first hour, at a 1366 x 768 screen, with the real
// writer and nothing but clicks and keys: a 24 x 24 sprite with three named
// layers and four frames seen with onion skin, exported as an indexed PNG and
// a sprite sheet; then three sounds laid one after another that carry the
// song past its first length. At every step no text in sight is cut short and
// the next control is within reach.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "audio/editor/audio_editor.h"
#include "controller/controller.h"
#include "pixel/editor/pixel_canvas.h"
#include "pixel/editor/pixel_editor.h"
#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "support/layout_checks.h"
#include "support/page_driving.h"
#include "support/png_chunks.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using talvenor::test::clipped_texts;
using talvenor::test::reach;
using talvenor::test::rev_of;
using talvenor::test::run_tool;

namespace {
// Milliseconds. This is an upper bound and not a delay: the waiting macros go on as soon as their
// condition holds.
constexpr int kWriterWait = 30000;
const QSize kScreen(1366, 768);

// The tool bar button a person clicks for one of the workspace's own actions.
QToolButton* tool_button(WorkspaceWindow& w, const QString& source) {
    // The label compared is the translation in force at the moment of the call, so the language
    // has to be the one the window was labelled in. An action with no matching label gives null.
    const QString text = talvenor::tr(source).text();
    auto* bar = w.findChild<QToolBar*>(QStringLiteral("workspaceToolbar"));
    for (QAction* a : bar->actions())
        if (a->text() == text) return qobject_cast<QToolButton*>(bar->widgetForAction(a));
    return nullptr;
}

// Both the type and the object name must match. findChild gives null otherwise, and a caller that
// uses the result straight away relies on the name being there.
template <typename T>
T* named(QWidget* root, const char* name) {
    return root->findChild<T*>(QLatin1String(name));
}

// Widget position of the middle of sprite pixel (x, y), with the sprite's corner at the widget's
// corner. At zoom 10, pixel (4, 18) gives (45, 185). Aiming at the middle keeps the point inside
// the cell at whatever zoom the canvas has chosen.
QPoint pixel_centre(const PixelCanvas* c, int x, int y) {
    const int z = c->zoom();
    return QPoint(x * z + z / 2, y * z + z / 2);
}

// Joined in document order, so one string comparison checks the number of layers, their names and
// their order together.
QString layer_names(const PixelDocument& doc) {
    QStringList names;
    for (const auto& l : doc.layers) names << QString::fromStdString(l.name);
    return names.join(QLatin1Char(','));
}
}  // namespace

// Both tests work in one temporary folder, so files and projects carry the language in their path,
// and a row does not find what the row before it left. File dialogs are answered from the members
// below, which a test sets before it starts the action that asks.
class WalkthroughTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp_;
    // Answer to the save dialog, read when the dialog is asked for and not when the window is
    // built. One window can therefore export to several files in turn.
    QString save_to_;
    // Answer to the open dialog, read just as late as the save path.
    QString picked_;
    // Cut texts gathered by look, each with its step in front. A test fails on them at its end.
    QStringList faults_;

    // Everything a person meets on the way is noted, not stopped at, so one
    // run lists every cut text and every control out of reach.
    void look(QWidget& w, const QString& step) {
        // Pending layout and paint events run during this wait, so the check measures widgets at
        // their settled sizes.
        QTest::qWait(50);
        for (const QString& c : clipped_texts(&w)) faults_ << step + QStringLiteral(": ") + c;
    }
    // QTest delivers a click straight to the widget, even one that a person could not get at, so
    // reach is asked first. An empty answer means the control can be clicked. A failed check here
    // returns from this helper before the click, while the calling test runs on.
    void press(QWidget* control, const QString& step) {
        const QString why = reach(control);
        QVERIFY2(why.isEmpty(), qPrintable(step + QStringLiteral(": ") + why));
        QTest::mouseClick(control, Qt::LeftButton);
        QTest::qWait(20);
    }
    // The click gives the field focus as a person would, and selecting all makes the typed text
    // replace the old one instead of joining it. Return then ends the edit, which is what makes
    // the line edit report the new text.
    void type_into(QLineEdit* edit, const QString& text, const QString& step) {
        const QString why = reach(edit);
        QVERIFY2(why.isEmpty(), qPrintable(step + QStringLiteral(": ") + why));
        QTest::mouseClick(edit, Qt::LeftButton);
        edit->selectAll();
        QTest::keyClicks(edit, text);
        QTest::keyClick(edit, Qt::Key_Return);
        QTest::qWait(20);
    }

    // Replaces the questions a person would answer in a dialog with ready answers, so no system
    // dialog blocks the run. The hooks that capture this read the test's members later, so the
    // window must not outlive the test object.
    std::unique_ptr<WorkspaceWindow> workspace(const QString& project) {
        auto w = std::make_unique<WorkspaceWindow>();
        w->choose_folder = [project](QWidget*, const QString&) {
            return std::optional<QString>(project);
        };
        // Accepts the proposed name unchanged, like pressing Return in the name dialog.
        w->ask_text = [](QWidget*, const QString&, const QString&, const QString& proposed) {
            return std::optional<QString>(proposed);
        };
        const auto setup = [this](Controller* c) {
            c->dialogs.choose_save = [this](QWidget*, const QString&, const QString&,
                                            const QString&) -> std::optional<QString> {
                return save_to_;
            };
            c->dialogs.choose_file = [this](QWidget*, const QString&, const QString&) {
                return std::optional<QString>(picked_);
            };
        };
        // Controllers that exist already are set up here by hand. The same function is then left
        // with the window as its controller_setup.
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
        w->show();
        w->resize(kScreen);
        w->activateWindow();
        return w;
    }

  private Q_SLOTS:
    void initTestCase() {
        apply_theme(qApp, QStringLiteral("paper"));
        // With TALVENOR_BUILD_DIR unset the path would come out as /talvenor. It is set once,
        // ahead of both tests.
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp_.isValid());
    }
    // Runs before each data row too, so a text cut in one language is not reported again under the
    // other.
    void init() { faults_.clear(); }

    void sprite_from_new_to_exports_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ko") << "ko";
        QTest::newRow("en") << "en";
    }
    void sprite_from_new_to_exports() {
        QFETCH(QString, language);
        set_language(language);
        auto w = workspace(tmp_.path() + "/sprite-" + language);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        QCOMPARE(w->size(), kScreen);

        // The size dialog, typed into: 24 x 24.
        bool sized = false;
        // Queued before the click that opens the dialog, because the test expects the dialog to be
        // finished when that click returns. The typing has to happen while the dialog is still up,
        // and the wait inside allows for a dialog that appears a little later than the timer.
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(qobject_cast<QDialog*>(QApplication::activeModalWidget()));
            QWidget* dialog = QApplication::activeModalWidget();
            look(*dialog, QStringLiteral("size dialog"));
            for (const char* field : {"pixelSizeWidth", "pixelSizeHeight"}) {
                auto* edit = named<QLineEdit>(dialog, field);
                QVERIFY(edit);
                edit->setFocus();
                edit->selectAll();
                QTest::keyClicks(edit, QStringLiteral("24"));
            }
            press(named<QPushButton>(dialog, "pixelSizeCreate"), QStringLiteral("size dialog"));
            // A failed QVERIFY inside the lambda leaves the lambda and not the test. The flag
            // stays false then, and the check after the click stops the test.
            sized = true;
        });
        press(tool_button(*w, QStringLiteral("새 도트")), QStringLiteral("new pixel art"));
        QVERIFY(sized);
        MainWindow* page = w->active_page();
        // All three are needed: the mode alone does not say that the page can be edited, and the
        // pixel document is dereferenced on the next lines.
        QTRY_VERIFY_WITH_TIMEOUT(page->_state.mode == QLatin1String("pixel") &&
                                     page->_state.editable && page->_state.pixel,
                                 kWriterWait);
        QCOMPARE(page->_state.pixel->width, 24);
        QCOMPARE(page->_state.pixel->height, 24);
        auto* editor = qobject_cast<PixelEditor*>(page->editor_for(QStringLiteral("pixel")));
        QVERIFY(editor);
        look(*w, QStringLiteral("new sprite"));

        // Three layers, each named by typing.
        auto* layers = named<ButtonRows>(editor, "pixelLayers");
        // A new sprite has one layer, so two additions make the three that are waited for.
        press(named<QPushButton>(editor, "pixelLayerAdd"), QStringLiteral("layer add"));
        press(named<QPushButton>(editor, "pixelLayerAdd"), QStringLiteral("layer add"));
        QTRY_COMPARE(layers->count(), 3);
        const QStringList names{QStringLiteral("Ground"), QStringLiteral("Outline"),
                                QStringLiteral("Shade")};
        for (int i = 0; i < 3; ++i) {
            // The list shows the top layer first, as layer panels do.
            const int row = [&] {
                // Searches by the layer's present name, so the test does not depend on how rows
                // map to indexes. The row text may hold more than the name, hence contains. The
                // first match wins, and -1 stops the test before the row is used.
                for (int r = 0; r < layers->count(); ++r)
                    if (layers->item(r)->text().contains(
                            QString::fromStdString(editor->working_document()->layers[i].name)))
                        return r;
                return -1;
            }();
            QVERIFY(row >= 0);
            press(layers->item(row), QStringLiteral("layer row"));
            type_into(named<QLineEdit>(editor, "pixelLayerName"), names[i],
                      QStringLiteral("layer name"));
        }
        // names[0] belongs to the bottom layer, since the document runs the opposite way to the
        // list on screen.
        QCOMPARE(layer_names(*editor->working_document()), names.join(QLatin1Char(',')));
        look(*w, QStringLiteral("layers named"));

        // Four frames: three blank ones after the first, a stroke on two.
        auto* frames = named<ButtonRows>(editor, "pixelFrames");
        for (int i = 0; i < 3; ++i)
            press(named<QPushButton>(editor, "pixelFrameBlank"), QStringLiteral("blank frame"));
        QTRY_COMPARE(frames->count(), 4);
        PixelCanvas* canvas = editor->canvas();
        // Frame 0 gets a vertical stroke at x = 4 and frame 1 one at x = 8, both from y = 4 to y =
        // 18. The different columns keep the two drawings apart.
        for (int f : {0, 1}) {
            press(frames->item(f), QStringLiteral("frame row"));
            QVERIFY2(reach(canvas).isEmpty(), qPrintable(reach(canvas)));
            QTest::mousePress(canvas, Qt::LeftButton, {}, pixel_centre(canvas, 4 + f * 4, 4));
            QTest::mouseMove(canvas, pixel_centre(canvas, 4 + f * 4, 18));
            QTest::mouseRelease(canvas, Qt::LeftButton, {}, pixel_centre(canvas, 4 + f * 4, 18));
        }
        // Onion skin on the second frame shows the first one under it.
        // The switch is remembered: a person who finds it on leaves it on.
        if (!named<QCheckBox>(editor, "pixelOnionSkin")->isChecked())
            press(named<QCheckBox>(editor, "pixelOnionSkin"), QStringLiteral("onion skin"));
        QVERIFY(named<QCheckBox>(editor, "pixelOnionSkin")->isChecked());
        // The loop above ended with the second frame selected, so there is an earlier frame to
        // show beneath it.
        QTRY_VERIFY(canvas->underlay().has_value());
        QCOMPARE(canvas->underlay()->size(), QSize(24, 24));
        look(*w, QStringLiteral("frames with onion skin"));

        // Read before the click. Taken afterwards, it could already be the new revision, and the
        // wait for a higher one would run out.
        const std::int64_t before = rev_of(page);
        press(named<QPushButton>(editor, "primaryButton"), QStringLiteral("apply"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > before && !editor->has_draft() && !page->_busy,
                                 kWriterWait);
        // A copy of the applied document. The names were checked earlier in the editor's working
        // document; here they are checked again in what came back from the writer.
        const PixelDocument doc = *page->_state.pixel;
        QCOMPARE(layer_names(doc), names.join(QLatin1Char(',')));
        QCOMPARE(int(doc.frames.size()), 4);

        // Exports, from the tool bar's menu as a person finds them.
        QVERIFY(QDir().mkpath(tmp_.path() + "/out-" + language));
        save_to_ = tmp_.path() + "/out-" + language + "/sprite.png";
        w->findChild<QAction*>("proxy_actionExportIndexedPng")->trigger();
        // The file can exist before it is complete, so the page must also have stopped being busy
        // before the file is read.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(save_to_) && !page->_busy, kWriterWait);
        {
            QFile f(save_to_);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const auto chunks = talvenor::test::png_chunks(f.readAll());
            // A PNG header chunk holds 13 bytes: width and height take 0 to 7, bit depth is byte
            // 8, and byte 9 is the colour type, where 3 means indexed. The size is tested first so
            // that a missing chunk fails here instead of being indexed.
            QVERIFY2(chunks.value("IHDR").size() == 13 && chunks["IHDR"][9] == 3,
                     "the exported PNG is not indexed");
        }
        save_to_ = tmp_.path() + "/out-" + language + "/sheet.png";
        w->findChild<QAction*>("proxy_actionExportSheet")->trigger();
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(save_to_) && !page->_busy, kWriterWait);
        // Compares areas, so the sheet may lay its frames out in any grid without gaps: 96 x 24
        // and 48 x 48 both give 2304. An image that cannot be loaded has area 0 and fails.
        QCOMPARE(QImage(save_to_).size().width() * QImage(save_to_).size().height(), 24 * 24 * 4);
        look(*w, QStringLiteral("exported"));
        QVERIFY2(faults_.isEmpty(), qPrintable(faults_.join(QLatin1Char('\n'))));
        w->shutdown();
    }

    void three_sounds_carry_the_song_on_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ko") << "ko";
        QTest::newRow("en") << "en";
    }
    void three_sounds_carry_the_song_on() {
        QFETCH(QString, language);
        set_language(language);
        picked_ = tmp_.path() + "/four-seconds.wav";
        if (!QFileInfo::exists(picked_))
            run_tool("sox", {"-n", "-r", "48000", "-c", "1", picked_, "synth", "4", "sine", "440"});
        // Looks for the file and not at the tool's result, so it covers a sound made by an earlier
        // row as well. The tone is mono and four seconds long, 192000 samples at 48000 Hz.
        QVERIFY2(QFileInfo::exists(picked_), "sox must be installed");
        auto w = workspace(tmp_.path() + "/song-" + language);
        QVERIFY(QTest::qWaitForWindowExposed(w.get()));
        press(tool_button(*w, QStringLiteral("새 사운드")), QStringLiteral("new sound"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(page->_state.mode == QLatin1String("audio") &&
                                     page->_state.editable && page->_state.audio,
                                 kWriterWait);
        // Taken before the first sound is added, because adding sounds is expected to change it.
        const std::int64_t firstLength = page->_state.audio->length_samples;
        auto* editor = qobject_cast<AudioEditor*>(page->_audio_editor);
        QVERIFY(editor);
        look(*w, QStringLiteral("new sound"));

        for (int i = 0; i < 3; ++i) {
            const std::int64_t before = rev_of(page);
            // The button is waited for on each round, as the next sound can be added only once the
            // editor offers it again.
            QTRY_VERIFY_WITH_TIMEOUT(named<QPushButton>(editor, "audioImport")->isEnabled(),
                                     kWriterWait);
            press(named<QPushButton>(editor, "audioImport"), QStringLiteral("add audio"));
            QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > before && !page->_busy, kWriterWait);
            look(*w, QStringLiteral("sound %1").arg(i + 1));
        }
        // One after another on one track, and the song now ends after the last.
        const AudioDocument& doc = *page->_state.audio;
        // Pairs of start and length, so sorting puts the clips in timeline order whichever track
        // they are on.
        std::vector<std::pair<std::int64_t, std::int64_t>> spans;
        for (const auto& t : doc.tracks)
            for (const auto& c : t.clips) spans.emplace_back(c.timeline_start, c.length);
        QCOMPARE(int(spans.size()), 3);
        std::sort(spans.begin(), spans.end());
        // Each clip must start at or after the end of the one before. With lengths of 192000,
        // starts of 0 and 192000 pass, while 0 and 96000 overlap and fail.
        for (std::size_t i = 1; i < spans.size(); ++i)
            QVERIFY2(spans[i].first >= spans[i - 1].first + spans[i - 1].second,
                     "a new sound hides under an earlier one");
        const std::int64_t end = spans.back().first + spans.back().second;
        // Guards the test itself: if the sounds fitted in the first length, the comparison that
        // follows would prove nothing about the song growing.
        QVERIFY2(end > firstLength, "three sounds of four seconds fit in the first length");
        QCOMPARE(doc.length_samples, end);
        QVERIFY2(faults_.isEmpty(), qPrintable(faults_.join(QLatin1Char('\n'))));
        w->shutdown();
    }
};

QTEST_MAIN(WalkthroughTest)
#include "test_walkthrough.moc"
