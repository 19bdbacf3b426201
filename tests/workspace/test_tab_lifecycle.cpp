// Closing, quitting and switching tabs as a person does (the tab's close
// button, closing the window, Ctrl+T), with the real writer behind the tabs: nothing
// typed is dropped without the question, a recording or an export holds its
// tab, a closed tab's export and sound stop with it, only the shown tab is
// heard, and a session file named by itself is only shown.
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "audio/editor/audio_transport.h"
#include "controller/controller.h"
#include "export_fixture.h"
#include "raw_mcp.h"
#include "recording/panel/recording_panel.h"
#include "shell/button_rows.h"
#include "support/audio_session.h"
#include "support/ended_project.h"
#include "support/page_driving.h"
#include "support/pulse_daemon.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
constexpr int kWriterWait = 30000;

QPushButton* button(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

// Brings the page's recordings tab to the front, as a click on its title does.
RecordingPanel* show_recordings(MainWindow* page, Controller* controller) {
    RecordingPanel* panel = controller->recording_panel;
    auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                      tabs->tabBar()->tabRect(tabs->indexOf(panel)).center());
    return panel;
}

void click_tab_close(WorkspaceWindow& w, MainWindow* page) {
    QTabBar* bar = w.tabs()->tabBar();
    QWidget* close = bar->tabButton(w.tabs()->indexOf(page), QTabBar::RightSide);
    QVERIFY(close);
    QTest::mouseClick(close, Qt::LeftButton);
}

QString error_text(MainWindow* page) {
    return page->findChild<QLabel*>(QStringLiteral("errorMessage"))->text();
}

// Live processes whose command line mentions text.
int processes_naming(const QString& text) {
    int found = 0;
    for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
        QFile cmd("/proc/" + entry + "/cmdline");
        if (entry.toInt() > 0 && cmd.open(QIODevice::ReadOnly) &&
            cmd.readAll().contains(text.toUtf8()))
            ++found;
    }
    return found;
}

Json session_of(const QString& project) {
    QFile f(project + "/.talvenor/native/session.json");
    return f.open(QIODevice::ReadOnly) ? parse_json(f.readAll()) : Json();
}
}  // namespace

class TabLifecycleTest : public QObject {
    Q_OBJECT
    PulseDaemon daemon;
    QTemporaryDir tmp;

  private Q_SLOTS:
    void initTestCase() {
        // Before anything here looks for audio devices.
        const QString why = daemon.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        use_built_runtime();
        QVERIFY(tmp.isValid());
    }

    void cleanupTestCase() { daemon.stop(); }

    // A prompt typed in the recordings tab and never registered is work like
    // any draft: the tab says so and neither closing nor quitting drops it
    // without asking.
    void unregistered_prompt_asks_first_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("tab close button") << "close";
        QTest::newRow("window closed") << "quit";
    }
    void unregistered_prompt_asks_first() {
        QFETCH(QString, how);
        WorkspaceWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        MainWindow* page = w.active_page();
        RecordingPanel* panel = show_recordings(page, w.active_controller());
        QTRY_VERIFY(panel->isVisible());
        auto* prompt = panel->findChild<QPlainTextEdit*>();
        QTest::mouseClick(prompt->viewport(), Qt::LeftButton);
        QTest::keyClicks(prompt, QStringLiteral("Keep the colours warm"));
        QTRY_VERIFY(w.tabs()->tabText(w.tabs()->indexOf(page)).endsWith(QStringLiteral(" •")));

        answer_next_question("keepOpenButton");
        if (how == "close")
            click_tab_close(w, page);
        else
            w.close();  // as the window's close button and the Quit command do
        QTest::qWait(200);
        QVERIFY(w.isVisible());
        QCOMPARE(w.tabs()->count(), 1);
        QCOMPARE(w.active_page(), page);
        QCOMPARE(prompt->toPlainText(), QStringLiteral("Keep the colours warm"));
        w.shutdown();
    }

    // A running recording holds its tab until it is stopped; then a running
    // export holds it. Quitting the app anyway stops the export with the tab:
    // no encoder is left running and nothing half-written stays behind.
    void recording_and_export_hold_the_tab() {
        QTemporaryDir bin;
        const QString encoder = testing::write_fake_encoder(
            bin, "ffmpeg version fake", "' V..... libx264 x'", "while :; do sleep 1; done",
            QStringLiteral("stalling-ffmpeg"));
        qputenv("TALVENOR_FFMPEG", encoder.toUtf8());
        const auto unset = qScopeGuard([] { qunsetenv("TALVENOR_FFMPEG"); });
        const QString project = tmp.path() + "/held";
        const QString out = tmp.path() + "/held-videos";
        QVERIFY(QDir().mkpath(out));
        auto w = answering_workspace(project, QStringLiteral("Held"));
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        Controller* controller = w->active_controller();
        controller->dialogs.choose_save = [out](QWidget*, const QString&, const QString&,
                                                const QString&) {
            return std::optional<QString>(out + "/replay.mp4");
        };
        RecordingPanel* panel = show_recordings(page, controller);
        QTRY_VERIFY(panel->isVisible());
        click(button(panel, "Start recording"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->session_line(),
                                  QStringLiteral("Recording this document · 0 prompts"), 15000);
        const auto tab_text = [&] { return w->tabs()->tabText(w->tabs()->indexOf(page)); };
        QTRY_VERIFY(tab_text().startsWith(QStringLiteral("● REC · Held")));

        click_tab_close(*w, page);
        QTest::qWait(100);
        QCOMPARE(w->active_page(), page);
        QCOMPARE(error_text(page), QStringLiteral("Stop the recording before closing this tab."));
        auto* banner = page->findChild<QWidget*>(QStringLiteral("errorBanner"));
        click(page->findChild<QPushButton*>(QStringLiteral("dismissErrorButton")));
        QVERIFY(!banner->isVisible());
        w->close();
        QTRY_VERIFY(banner->isVisible());
        QVERIFY(w->isVisible());
        QCOMPARE(w->active_page(), page);
        QCOMPARE(error_text(page), QStringLiteral("Stop the recording before closing this tab."));

        click(button(panel, "Stop recording"));
        QTRY_COMPARE_WITH_TIMEOUT(
            panel->session_line(),
            QStringLiteral("Ready · start and stop recording for each document."), 15000);
        QTRY_VERIFY(!tab_text().startsWith(QStringLiteral("● REC")));
        QTRY_VERIFY_WITH_TIMEOUT(button(panel, "Export MP4")->isEnabled(), 15000);
        click(button(panel, "Export MP4"));
        QTRY_VERIFY_WITH_TIMEOUT(processes_naming(encoder) > 0, 10000);

        click_tab_close(*w, page);
        QTest::qWait(100);
        QCOMPARE(w->active_page(), page);
        QCOMPARE(error_text(page),
                 QStringLiteral("An operation is running or its result is not confirmed. Verify "
                                "the result before closing this tab."));

        w->shutdown();
        QCOMPARE(processes_naming(encoder), 0);
        QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }

    // Only the tab in sight is heard: switching away stops its sound, and a
    // closed tab falls silent at once, long before its page is deleted.
    void playback_follows_the_shown_tab_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("another tab opened") << "switch";
        QTest::newRow("tab closed") << "close";
    }
    void playback_follows_the_shown_tab() {
        QFETCH(QString, how);
        constexpr std::int64_t kFrames = 48000 * 20;  // long enough to still play
        AudioSessionFixture fixture;
        const QByteArray mix = pcm16_wav(kFrames, 2, [](std::int64_t f, int) {
            return 0.25 * std::sin(2 * M_PI * 440.0 * double(f) / 48000.0);
        });
        const QString manifest = fixture.write(mix, kFrames, mix, two_bin_waveform(kFrames));
        WorkspaceWindow w;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        MainWindow* page = w.open_path(manifest);
        QVERIFY(page);
        auto* editor = qobject_cast<AudioEditor*>(page->_audio_editor);
        QVERIFY(editor);
        QTRY_VERIFY_WITH_TIMEOUT(editor->playback_ready(), 10000);
        QPointer<AudioPlayback> player = audio_playback_of(page);
        QVERIFY(player);
        click(editor->findChild<QPushButton*>(QStringLiteral("audioPlay")));
        QTRY_COMPARE(player->state(), QStringLiteral("playing"));

        if (how == "switch") {
            QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
            QTRY_VERIFY(w.active_page() != page);
            QCOMPARE(player->state(), QStringLiteral("stopped"));
        } else {
            QVERIFY(w.close_tab(w.tabs()->indexOf(page)));
            QVERIFY(player);  // still there: its page waits for the writer to let go
            QCOMPARE(player->state(), QStringLiteral("stopped"));
        }
        w.shutdown();
    }

    // A session file named by itself is shown read-only: no writer is started
    // and the file stays as it was. Its project folder gets a writer.
    void named_session_file_is_only_shown_data() {
        QTest::addColumn<bool>("byFile");
        QTest::newRow("the session file") << true;
        QTest::newRow("its project folder") << false;
    }
    void named_session_file_is_only_shown() {
        QFETCH(bool, byFile);
        const QString project = tmp.path() + (byFile ? "/named-file" : "/named-folder");
        QVERIFY(end_a_project(project, "Ended"));
        const Json before = session_of(project);
        QCOMPARE(before.value("status", std::string()), std::string("closed"));
        WorkspaceWindow w;
        w.show();
        MainWindow* page =
            w.open_path(byFile ? project + "/.talvenor/native/session.json" : project);
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->_state.title, QStringLiteral("Ended"), kWriterWait);
        if (byFile) {
            QTest::qWait(1500);  // a writer, had one started, would have rewritten it by now
            QCOMPARE(page->_state.connection, QStringLiteral("readonly"));
            QCOMPARE(session_of(project), before);
            QVERIFY(!page->_state.editable);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(page->_state.connection, QStringLiteral("owned"),
                                      kWriterWait);
            QTRY_COMPARE(session_of(project).value("status", std::string()), std::string("active"));
        }
        w.shutdown();
    }

    // What the tab shows of a folder is data: a tooltip never reads it as markup.
    void tab_tooltip_is_plain() {
        const QString project = tmp.path() + "/<b>bold";
        QVERIFY(end_a_project(project, "Tip"));
        WorkspaceWindow w;
        w.show();
        MainWindow* page = w.open_path(project + "/.talvenor/native/session.json");
        QVERIFY(page);
        QTRY_COMPARE_WITH_TIMEOUT(page->_state.title, QStringLiteral("Tip"), kWriterWait);
        const QString tip = w.tabs()->tabToolTip(w.tabs()->indexOf(page));
        QVERIFY2(tip.contains(QStringLiteral("‹b›bold")), qPrintable(tip));
        QVERIFY(!tip.contains(QLatin1Char('<')));
        w.shutdown();
    }

    // An agent's revision of a project shown in a background tab marks that
    // tab until the person brings it to the front; the history names who made
    // each revision, the person or the agent by the name it gave.
    void agent_change_marks_the_background_tab() {
        const QString project = tmp.path() + "/agent-marked";
        auto w = answering_workspace(project, QStringLiteral("Marked"));
        w->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(w.get()));
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        const int index = w->tabs()->indexOf(page);
        QTest::keyClick(w.get(), Qt::Key_T, Qt::ControlModifier);
        QTRY_VERIFY(w->active_page() != page);
        const std::int64_t before = rev_of(page);
        {
            RawMcp agent(project, {"--attach-session", *page->_state.sid});
            agent.initialize("mark-agent");
            const Json op{{"op", "set"},
                          {"id", first_text_object(page).toStdString()},
                          {"text", "agent text"}};
            const Json r =
                agent.tool("apply", Json{{"ops", Json::array({op})}, {"edit", agent.edit()}});
            QVERIFY2(r.value("ok", false), r.dump().c_str());
        }
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > before, kWriterWait);
        QTRY_VERIFY2(w->tabs()->tabText(index).startsWith(QStringLiteral("AI changed · ")),
                     qPrintable(w->tabs()->tabText(index)));
        auto* history = page->findChild<ButtonRows*>(QStringLiteral("revisionList"));
        QVERIFY(history->count() >= 2);
        QVERIFY2(history->item(0)->text().startsWith(
                     QStringLiteral("r%1 · AI mark-agent · ").arg(rev_of(page))),
                 qPrintable(history->item(0)->text()));
        const QString first = history->item(history->count() - 1)->text();
        QVERIFY2(first.contains(QStringLiteral(" · Person · ")), qPrintable(first));

        QTabBar* bar = w->tabs()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
        QTRY_COMPARE(w->active_page(), page);
        QTRY_VERIFY2(!w->tabs()->tabText(index).contains(QStringLiteral("AI changed")),
                     qPrintable(w->tabs()->tabText(index)));
        w->shutdown();
    }
};

QTEST_MAIN(TabLifecycleTest)
#include "test_tab_lifecycle.moc"
