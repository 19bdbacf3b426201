// Audio documents through the whole app and the real writer: an agent
// imports a tone made by sox into a new sound, the person moves its clip on
// the timeline and applies, the writer commits exactly the editor's preview,
// and the page exports a WAV that sox reads back at 48 kHz.
#include <QAbstractSpinBox>
#include <QAction>
#include <QProcess>
#include <QPushButton>
#include <QScrollArea>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "audio/editor/audio_editor.h"
#include "controller/controller.h"
#include "raw_mcp.h"
#include "support/page_driving.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Milliseconds, so up to 30 seconds. It is a ceiling and not a delay: the QTRY macros poll and go
// on as soon as their condition holds.
constexpr int kWriterWait = 30000;

// The cast yields null when the page's editor widget is missing or of another type, so a caller
// should check the result before its first use.
AudioEditor* audio_editor(MainWindow* page) {
    return qobject_cast<AudioEditor*>(page->_audio_editor);
}

}  // namespace

// Qt Test finds the private slots by name: initTestCase runs first, and a slot ending in _data
// supplies the rows for the slot it is named after. The slots share one temporary folder, which is
// deleted with the object, so each run needs a project folder of its own inside it.
class AudioFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        // Must be set before a test makes a window, since it names the built program to be run. It
        // is derived from TALVENOR_BUILD_DIR, which the test environment has to provide.
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp.isValid());
    }

    // Follows one sound from creation to export. Each later step builds on the revision before it:
    // the agent's import gives the clip, the drag makes a draft, Apply turns it into a revision,
    // and the fade, gain and export then work on the committed document.
    void move_apply_export() {
        const QString project = tmp.path() + "/sound";
        const QString exported = tmp.path() + "/exports/mix.wav";
        QVERIFY(QDir().mkpath(tmp.path() + "/exports"));
        auto w = std::make_unique<WorkspaceWindow>();
        // Fixed answers replace the folder and name dialogs, so the test never has to drive a
        // modal window. The lambda holds its own copy of the path.
        w->choose_folder = [project](QWidget*, const QString&) {
            return std::optional<QString>(project);
        };
        w->ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("Sound"));
        };
        const auto setup = [exported](Controller* c) {
            c->dialogs.choose_save = [exported](QWidget*, const QString&, const QString&,
                                                const QString&) {
                return std::optional<QString>(exported);
            };
        };
        // The save answer goes to the controllers that exist now, and the same function is then
        // left with the window before the click that makes the sound.
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
        w->resize(1280, 800);
        w->show();

        click(creation_button(*w, "New sound"));
        MainWindow* page = w->active_page();
        // Waits for all three conditions because the code below edits the page and dereferences
        // its audio document.
        QTRY_VERIFY_WITH_TIMEOUT(
            page->_state.editable && page->_state.mode == "audio" && page->_state.audio,
            kWriterWait);
        AudioEditor* editor = audio_editor(page);
        QVERIFY(editor);
        QVERIFY(editor->isVisible());

        // An agent on the same project imports a 1.5 s stereo tone at 44.1 kHz.
        const QString tone = project + "/in/audio-inputs/u1/tone.wav";
        QVERIFY(QDir().mkpath(QFileInfo(tone).path()));
        run_tool("sox", {"-n", "-r", "44100", "-c", "2", tone, "synth", "1.5", "sine", "440",
                         "gain", "-6"});
        QVERIFY2(QFileInfo::exists(tone), "sox must be installed");
        // Taken before the agent connects, so the wait below can tell the import's revision from
        // the one that created the sound.
        const std::int64_t created = rev_of(page);
        {
            // The agent joins the session the page already has open, so its change must reach this
            // page. It lives only in this block and is gone before the page is checked.
            test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
            agent.initialize("some-agent");
            // The asset and clip ids are chosen here, not generated, so that the expected draft
            // further down can name clip_tone literally.
            Json args{{"audio_ops", Json::array({Json{{"op", "asset_import"},
                                                      {"path", "in/audio-inputs/u1/tone.wav"},
                                                      {"asset_id", "asset_tone"},
                                                      {"clip_id", "clip_tone"},
                                                      {"start_sample", 0},
                                                      {"track_id", "track_1"}}})},
                      {"note", "import"},
                      {"edit", agent.edit()}};
            const Json placed = agent.tool("apply", args);
            QVERIFY2(placed["ok"] == true, placed.dump().c_str());
        }
        // The order of the conditions matters: the preview is tested for presence before it is
        // dereferenced. A higher revision alone would not show that the editor has taken in the
        // new clip.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created && editor->preview_document() &&
                                     editor->preview_document()->tracks[0].clips.size() == 1,
                                 kWriterWait);
        QVERIFY(editor->sources().at("asset_tone").waveform.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(editor->playback_ready(), kWriterWait);

        // The 72000-sample clip spans x 139 to 281; dragged 100 px right.
        AudioTimeline* timeline = editor->timeline();
        QTRY_VERIFY_WITH_TIMEOUT(timeline->editable, kWriterWait);
        // The only move event stops halfway, at 50 px, so the release position must count as the
        // end of the drag. At 72000 samples over 142 px, or about 507 a pixel, 100 px is some
        // 50700 samples; the expected start is 49920, so the draft does not hold the raw distance.
        QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(210, 60));
        QTest::mouseMove(timeline, QPoint(260, 60));
        QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(310, 60));
        // The draft is compared as text, so the order of the keys and the absence of spaces are
        // part of the expectation.
        QCOMPARE(
            QString::fromStdString(editor->draft_operations().dump()),
            QStringLiteral(
                R"([{"op":"clip_move","track_id":"track_1","clip_id":"clip_tone","to_track_id":"track_1","timeline_start":49920}])"));
        // A copy, not a reference, because the editor's own preview may change once the draft is
        // applied.
        const AudioDocument preview = *editor->preview_document();
        QVERIFY(!editor->playback_ready() ||
                !editor->findChild<QPushButton*>("audioPlay")->isEnabled());

        const std::int64_t base = rev_of(page);
        // Apply is done only when the revision has risen and the draft is gone. After that both
        // the page's document and the editor's preview must equal the copy taken beforehand.
        click(editor->findChild<QPushButton*>("primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base && !editor->has_draft(), kWriterWait);
        QVERIFY(*page->_state.audio == preview);
        QVERIFY(*editor->preview_document() == preview);

        // A fade typed in seconds and a gain typed in dB reach the writer in
        // the document's own units.
        QCOMPARE(editor->selected_clip_id().value_or(""), std::string("clip_tone"));
        // At 48 kHz, 0.25 s is 12000 samples. A gain of -6 dB is 10 to the power -6/20, or
        // 0.501187 to six decimals.
        replace_text(editor->findChild<QWidget*>("audio_fade_in_seconds"), "0.25");
        replace_text(editor->findChild<QWidget*>("audio_clip_gain_db"), "-6");
        click(editor->findChild<QPushButton*>("audioApplyClip"));
        // Both typed fields must end up in a single operation. The clip's own button only adds to
        // the draft; the primary button below sends it.
        QCOMPARE(editor->draft_operations().size(), std::size_t(1));
        const std::int64_t typed = rev_of(page);
        click(editor->findChild<QPushButton*>("primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > typed && !editor->has_draft(), kWriterWait);
        // Refers into the page's current state, so it must be read before another revision
        // replaces that state.
        const AudioClip& clip = page->_state.audio->tracks[0].clips[0];
        QCOMPARE(clip.fade_in, std::int64_t(12000));
        QCOMPARE(clip.gain.value, 0.501187);
        // The linear field and the dB field are two views of one gain, so both must show the
        // committed value.
        QCOMPARE(editor->findChild<QAbstractSpinBox*>("audio_clip_gain")->text(),
                 QStringLiteral("0.501187"));
        QCOMPARE(editor->findChild<QAbstractSpinBox*>("audio_clip_gain_db")->text(),
                 QStringLiteral("-6 dB"));

        QAction* action = w->findChild<QAction*>("proxy_actionExportWav");
        QVERIFY(action);
        // The action may become available only some time after the last revision, and triggering a
        // disabled action does nothing.
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWriterWait);
        action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(exported), qPrintable(page->status_text()),
                                  kWriterWait);
        QCOMPARE(run_tool("sox", {"--i", "-r", exported}).trimmed(), QStringLiteral("48000"));
        QCOMPARE(run_tool("sox", {"--i", "-c", exported}).trimmed(),
                 QString::number(preview.channels));
        // sox counts samples per channel here, which is the same unit as the document's length, so
        // no factor for the channels is needed.
        QCOMPARE(run_tool("sox", {"--i", "-s", exported}).trimmed(),
                 QString::number(preview.length_samples));
        w->shutdown();
    }

    // Moving, trimming or adding a clip past the end grows the document in
    // the same draft; "Add audio" places the clip after the selected track's
    // last clip. The document is the writer's, read back after Apply.
    void timeline_grows_with_its_clips_data() {
        QTest::addColumn<qint64>("placedAt");      // where the agent puts the 1.5 s tone
        QTest::addColumn<qint64>("placedLength");  // then trims it to this length
        // "move", "trim_right", "add", or "add_none_click" / "add_none_esc":
        // Add audio after the track choice is cleared by a click on the
        // list's empty space or by Esc on a row.
        QTest::addColumn<QString>("gesture");
        // Zero in the rows that add audio, where nothing is dragged.
        QTest::addColumn<qint64>("dragSamples");
        QTest::addColumn<QString>("expectedOps");    // the draft; empty for "add"
        QTest::addColumn<qint64>("expectedStart");   // of the moved, trimmed or added clip
        QTest::addColumn<qint64>("expectedLength");  // of the document
        // The clip ends at 49920 + 72000 = 121920, well inside 480000, so the draft has no
        // length_set.
        QTest::newRow("move within the end keeps the length")
            << qint64(0) << qint64(72000) << "move" << qint64(50000)
            << R"([{"op":"clip_move","track_id":"track_1","clip_id":"clip_tone","to_track_id":"track_1","timeline_start":49920}])"
            << qint64(49920) << qint64(480000);
        // The clip now ends at 480000 + 72000 = 552000. The expected draft puts length_set ahead
        // of the move.
        QTest::newRow("move past the end grows the document")
            << qint64(0) << qint64(72000) << "move" << qint64(480000)
            << R"([{"op":"length_set","length_samples":552000},{"op":"clip_move","track_id":"track_1","clip_id":"clip_tone","to_track_id":"track_1","timeline_start":480000}])"
            << qint64(480000) << qint64(552000);
        // The clip starts out ending at 444000 + 36000 = 480000, the document's end. Pulling its
        // right edge by 36000 restores the full 72000 and moves the end to 516000.
        QTest::newRow("trim past the end grows the document")
            << qint64(444000) << qint64(36000) << "trim_right" << qint64(36000)
            << R"([{"op":"length_set","length_samples":516000},{"op":"clip_trim","track_id":"track_1","clip_id":"clip_tone","source_start":0,"length":72000,"timeline_start":444000}])"
            << qint64(444000) << qint64(516000);
        // The import itself already grew the document to 516000 to hold the tone.
        QTest::newRow("added audio lands after the last clip and grows the document")
            << qint64(444000) << qint64(72000) << "add" << qint64(0) << "" << qint64(516000)
            << qint64(588000);
        // With no track chosen the sound gets a track of its own and starts
        // at zero, so the document keeps its length.
        QTest::newRow("added audio with no track chosen (click) lands on a new track")
            << qint64(444000) << qint64(72000) << "add_none_click" << qint64(0) << "" << qint64(0)
            << qint64(516000);
        QTest::newRow("added audio with no track chosen (Esc) lands on a new track")
            << qint64(444000) << qint64(72000) << "add_none_esc" << qint64(0) << "" << qint64(0)
            << qint64(516000);
    }
    // Each row starts from a fresh sound with one clip placed by an agent. Drag rows make a draft
    // and apply it; add rows press the import button, which needs no Apply. Both then meet at the
    // same wait and are checked against the document a second client reads from the writer.
    void timeline_grows_with_its_clips() {
        QFETCH(qint64, placedAt);
        QFETCH(qint64, placedLength);
        QFETCH(QString, gesture);
        QFETCH(qint64, dragSamples);
        QFETCH(QString, expectedOps);
        QFETCH(qint64, expectedStart);
        QFETCH(qint64, expectedLength);
        // The function runs once per row within one temporary folder, so the counter gives each
        // row its own project: grow-1, grow-2 and so on.
        static int made = 0;
        const QString project = tmp.path() + "/grow-" + QString::number(++made);
        const QString tone = project + "/in/audio-inputs/u1/tone.wav";
        const QString picked = tmp.path() + "/picked.wav";
        auto w = std::make_unique<WorkspaceWindow>();
        w->choose_folder = [project](QWidget*, const QString&) {
            return std::optional<QString>(project);
        };
        w->ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("Sound"));
        };
        const auto setup = [picked](Controller* c) {
            c->dialogs.choose_file = [picked](QWidget*, const QString&, const QString&) {
                return std::optional<QString>(picked);
            };
        };
        for (Controller* c : w->controllers()) setup(c);
        w->controller_setup = setup;
        w->resize(1280, 800);
        w->show();
        click(creation_button(*w, "New sound"));
        MainWindow* page = w->active_page();
        QTRY_VERIFY_WITH_TIMEOUT(
            page->_state.editable && page->_state.mode == "audio" && page->_state.audio,
            kWriterWait);
        AudioEditor* editor = audio_editor(page);
        // The numbers in the rows rest on this starting length of 480000 samples, 10 seconds at 48
        // kHz.
        QCOMPARE(page->_state.audio->length_samples, std::int64_t(480000));

        QVERIFY(QDir().mkpath(QFileInfo(tone).path()));
        // Made at 48 kHz, so 1.5 seconds is exactly 72000 samples.
        run_tool("sox", {"-n", "-r", "48000", "-c", "1", tone, "synth", "1.5", "sine", "440"});
        // The picked file lies outside the projects and is shared by the rows, so only the first
        // one makes it.
        if (!QFileInfo::exists(picked))
            run_tool("sox",
                     {"-n", "-r", "48000", "-c", "1", picked, "synth", "1.5", "sine", "660"});
        QVERIFY2(QFileInfo::exists(tone) && QFileInfo::exists(picked), "sox must be installed");
        const std::int64_t created = rev_of(page);
        {
            test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
            agent.initialize("some-agent");
            Json ops = Json::array({Json{{"op", "asset_import"},
                                         {"path", "in/audio-inputs/u1/tone.wav"},
                                         {"asset_id", "asset_tone"},
                                         {"clip_id", "clip_tone"},
                                         {"start_sample", placedAt},
                                         {"track_id", "track_1"}}});
            // Only the trim row comes here. The operations run in list order: the import creates
            // the clip and stretches the document to 516000, the trim cuts the clip to 36000, and
            // length_set brings the document back to 480000.
            if (placedLength != 72000) {
                // Shortened to end exactly where the document did.
                ops.push_back(Json{{"op", "clip_trim"},
                                   {"track_id", "track_1"},
                                   {"clip_id", "clip_tone"},
                                   {"source_start", 0},
                                   {"length", placedLength}});
                ops.push_back(
                    Json{{"op", "length_set"}, {"length_samples", placedAt + placedLength}});
            }
            const Json placed = agent.tool(
                "apply", Json{{"audio_ops", ops}, {"note", "place"}, {"edit", agent.edit()}});
            QVERIFY2(placed["ok"] == true, placed.dump().c_str());
        }
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created && editor->preview_document() &&
                                     editor->preview_document()->tracks[0].clips.size() == 1,
                                 kWriterWait);
        AudioTimeline* timeline = editor->timeline();
        QTRY_VERIFY_WITH_TIMEOUT(timeline->editable, kWriterWait);
        const std::int64_t base = rev_of(page);

        // Every gesture that starts with add_none also starts with add, so newTrack implies adds.
        const bool adds = gesture.startsWith("add"), newTrack = gesture.startsWith("add_none");
        if (adds) {
            QVERIFY(editor->selected_track_id() == std::optional<std::string>("track_1"));
            auto* tracks = editor->findChild<ButtonRows*>("audioTracks");
            QVERIFY(tracks && tracks->count() == 1);
            if (gesture == "add_none_click") {
                // Below the only row, where the list is empty.
                QWidget* rows = tracks->widget();
                const QRect row = tracks->item(0)->geometry();
                // The click below lands 8 px under the row, so the 12 px asked for here keep it
                // inside the list.
                QVERIFY2(rows->height() > row.bottom() + 12, "the list has no empty space");
                QTest::mouseClick(rows, Qt::LeftButton, {},
                                  QPoint(rows->width() / 2, row.bottom() + 8));
            } else if (gesture == "add_none_esc") {
                // The row is given focus first, as Esc is meant to be pressed on a focused row.
                tracks->item(0)->setFocus(Qt::TabFocusReason);
                QTRY_VERIFY(tracks->item(0)->hasFocus());
                QTest::keyClick(tracks->item(0), Qt::Key_Escape);
            }
            QTest::qWait(20);
            QVERIFY(editor->selected_track_id() ==
                    (newTrack ? std::nullopt : std::optional<std::string>("track_1")));
            // The negation binds first: there must be no current row exactly when the track choice
            // was cleared.
            QVERIFY(!tracks->currentItem() == newTrack);
            click(editor->findChild<QPushButton*>("audioImport"));
        } else {
            const AudioClip clip = editor->preview_document()->tracks[0].clips[0];
            const QRectF box = timeline->clip_rect(clip, 0);
            // A move grabs the middle of the clip; a trim grabs one pixel inside its right edge,
            // so the press still falls on the clip.
            const QPoint from = gesture == "move"
                                    ? box.center().toPoint()
                                    : QPoint(int(box.right()) - 1, int(box.center().y()));
            // Rounding to whole pixels can shift the drag by up to half a pixel, so it only comes
            // close to dragSamples.
            const QPoint to =
                from + QPoint(int(std::lround(dragSamples * timeline->pixels_per_sample())), 0);
            // Scrolled to the clip, as a person would before grabbing it.
            auto* scroll = qobject_cast<QScrollArea*>(timeline->parentWidget()->parentWidget());
            QVERIFY(scroll);
            scroll->ensureVisible(from.x(), from.y(), 40, 40);
            QTest::qWait(20);
            QTest::mousePress(timeline, Qt::LeftButton, {}, from);
            QTest::mouseMove(timeline, (from + to) / 2);
            QTest::mouseMove(timeline, to);
            QTest::mouseRelease(timeline, Qt::LeftButton, {}, to);
            QCOMPARE(QString::fromStdString(editor->draft_operations().dump()), expectedOps);
            // The length field of the document follows the draft at once.
            QCOMPARE(editor->preview_document()->length_samples, std::int64_t(expectedLength));
            click(editor->findChild<QPushButton*>("primaryButton"));
        }
        // The add rows never had a draft, so for them the risen revision and the end of the page's
        // busy state are what count.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base && !editor->has_draft() && !page->_busy,
                                 kWriterWait);
        // What the writer committed, read back from it.
        test::RawMcp reader(project, {"--attach-session", *page->_state.sid});
        reader.initialize("reader");
        const Json doc = reader.tool("inspect", Json{{"lod", "full"}})["document"];
        QVERIFY2(doc.is_object(), doc.dump().c_str());
        QCOMPARE(doc["length_samples"].get<std::int64_t>(), std::int64_t(expectedLength));
        QCOMPARE(doc["tracks"].size(), std::size_t(newTrack ? 2 : 1));
        // A new track comes second, after track_1. On it the added clip is the first; in the plain
        // add row it follows the tone on track_1 and is the second.
        const Json& clips = doc["tracks"][newTrack ? 1 : 0]["clips"];
        const Json& moved = clips[gesture == "add" ? 1 : 0];
        QVERIFY2(clips.size() == (gesture == "add" ? 2u : 1u), clips.dump().c_str());
        // Checked only for dragged clips, since the test does not choose the id of a clip added by
        // the button.
        if (!adds) QCOMPARE(moved["id"], Json("clip_tone"));
        // The agent's tone must stay alone on its own track when the added sound gets another.
        if (newTrack) QCOMPARE(doc["tracks"][0]["clips"].size(), std::size_t(1));
        QCOMPARE(moved["timeline_start"].get<std::int64_t>(), std::int64_t(expectedStart));
        w->shutdown();
    }
};

QTEST_MAIN(AudioFlowTest)
#include "test_audio_flow.moc"
