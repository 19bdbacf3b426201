// Audio documents through the whole app and the real writer: an agent
// imports a tone made by sox into a new sound, the person moves its clip on
// the timeline and applies, the writer commits exactly the editor's preview,
// and the page exports a WAV that sox reads back at 48 kHz.
#include <QAbstractSpinBox>
#include <QAction>
#include <QProcess>
#include <QPushButton>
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
constexpr int kWriterWait = 30000;

AudioEditor* audio_editor(MainWindow* page) {
    return qobject_cast<AudioEditor*>(page->_audio_editor);
}

}  // namespace

class AudioFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        QVERIFY(tmp.isValid());
    }

    void move_apply_export() {
        const QString project = tmp.path() + "/sound";
        const QString exported = tmp.path() + "/exports/mix.wav";
        QVERIFY(QDir().mkpath(tmp.path() + "/exports"));
        auto w = std::make_unique<WorkspaceWindow>();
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
        QVERIFY(editor);
        QVERIFY(editor->isVisible());

        // An agent on the same project imports a 1.5 s stereo tone at 44.1 kHz.
        const QString tone = project + "/in/audio-inputs/u1/tone.wav";
        QVERIFY(QDir().mkpath(QFileInfo(tone).path()));
        run_tool("sox", {"-n", "-r", "44100", "-c", "2", tone, "synth", "1.5", "sine", "440",
                         "gain", "-6"});
        QVERIFY2(QFileInfo::exists(tone), "sox must be installed");
        const std::int64_t created = rev_of(page);
        {
            test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
            agent.initialize("some-agent");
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
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created && editor->preview_document() &&
                                     editor->preview_document()->tracks[0].clips.size() == 1,
                                 kWriterWait);
        QVERIFY(editor->sources().at("asset_tone").waveform.has_value());
        QTRY_VERIFY_WITH_TIMEOUT(editor->playback_ready(), kWriterWait);

        // The 72000-sample clip spans x 139 to 281; dragged 100 px right.
        AudioTimeline* timeline = editor->timeline();
        QTRY_VERIFY_WITH_TIMEOUT(timeline->editable, kWriterWait);
        QTest::mousePress(timeline, Qt::LeftButton, {}, QPoint(210, 60));
        QTest::mouseMove(timeline, QPoint(260, 60));
        QTest::mouseRelease(timeline, Qt::LeftButton, {}, QPoint(310, 60));
        QCOMPARE(
            QString::fromStdString(editor->draft_operations().dump()),
            QStringLiteral(
                R"([{"op":"clip_move","track_id":"track_1","clip_id":"clip_tone","to_track_id":"track_1","timeline_start":49920}])"));
        const AudioDocument preview = *editor->preview_document();
        QVERIFY(!editor->playback_ready() ||
                !editor->findChild<QPushButton*>("audioPlay")->isEnabled());

        const std::int64_t base = rev_of(page);
        click(editor->findChild<QPushButton*>("primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base && !editor->has_draft(), kWriterWait);
        QVERIFY(*page->_state.audio == preview);
        QVERIFY(*editor->preview_document() == preview);

        // A fade typed in seconds and a gain typed in dB reach the writer in
        // the document's own units.
        QCOMPARE(editor->selected_clip_id().value_or(""), std::string("clip_tone"));
        replace_text(editor->findChild<QWidget*>("audio_fade_in_seconds"), "0.25");
        replace_text(editor->findChild<QWidget*>("audio_clip_gain_db"), "-6");
        click(editor->findChild<QPushButton*>("audioApplyClip"));
        QCOMPARE(editor->draft_operations().size(), std::size_t(1));
        const std::int64_t typed = rev_of(page);
        click(editor->findChild<QPushButton*>("primaryButton"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > typed && !editor->has_draft(), kWriterWait);
        const AudioClip& clip = page->_state.audio->tracks[0].clips[0];
        QCOMPARE(clip.fade_in, std::int64_t(12000));
        QCOMPARE(clip.gain.value, 0.501187);
        QCOMPARE(editor->findChild<QAbstractSpinBox*>("audio_clip_gain")->text(),
                 QStringLiteral("0.501187"));
        QCOMPARE(editor->findChild<QAbstractSpinBox*>("audio_clip_gain_db")->text(),
                 QStringLiteral("-6 dB"));

        QAction* action = w->findChild<QAction*>("proxy_actionExportWav");
        QVERIFY(action);
        QTRY_VERIFY_WITH_TIMEOUT(action->isEnabled(), kWriterWait);
        action->trigger();
        QTRY_VERIFY2_WITH_TIMEOUT(QFileInfo::exists(exported), qPrintable(page->status_text()),
                                  kWriterWait);
        QCOMPARE(run_tool("sox", {"--i", "-r", exported}).trimmed(), QStringLiteral("48000"));
        QCOMPARE(run_tool("sox", {"--i", "-c", exported}).trimmed(),
                 QString::number(preview.channels));
        QCOMPARE(run_tool("sox", {"--i", "-s", exported}).trimmed(),
                 QString::number(preview.length_samples));
        w->shutdown();
    }
};

QTEST_MAIN(AudioFlowTest)
#include "test_audio_flow.moc"
