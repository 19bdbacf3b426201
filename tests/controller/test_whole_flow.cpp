// The whole app against the real writer: the workspace, its pages and their
// controllers, driven with mouse and key events on the real widgets.
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSvgRenderer>
#include <QTabBar>
#include <QTabWidget>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>
#include <csignal>
#include <cstdio>

#include "controller/controller.h"
#include "raw_mcp.h"
#include "recording/panel/recording_panel.h"
#include "shell/button_rows.h"
#include "support/page_driving.h"
#include "ui/ai_control_panel.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Upper bound in milliseconds for steps that depend on a writer process. The QTRY macros poll and
// go on as soon as their condition holds, so a large value costs time only when a test is about to
// fail.
constexpr int kWriterWait = 30000;

// Anything that is not a JSON string, such as null or a number, becomes an empty QString here
// instead of making get() throw. A missing text and an empty text therefore look the same to the
// comparisons below.
QString text_of(const Json& v) {
    return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString();
}

}  // namespace

// Each test builds its own project folder under the shared tmp, so writers, locks and session
// files of one test do not meet those of another. The usual path is workspace() for the window and
// its canned dialog answers, create_through_new_button() for the page, then events on widgets.
// Results are checked twice, in page->_state and in what the widgets show. Work done by another
// process is awaited with QTRY macros, because it arrives through the event loop.
class WholeFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    // Set by the callback from set_save before it answers, so it is filled in even when the answer
    // is that no path was chosen.
    QString proposed_;  // what the last save dialog offered

    // A workspace whose folder and text questions answer with these values.
    std::unique_ptr<WorkspaceWindow> workspace(const QString& folder, const QString& title,
                                               const QString& savePath = {}) {
        auto w = std::make_unique<WorkspaceWindow>();
        // The answers are captured by value: the callbacks live as long as the window, while the
        // arguments are references that may end with this call.
        w->choose_folder = [folder](QWidget*, const QString&) {
            return std::optional<QString>(folder);
        };
        w->ask_text = [title](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(title);
        };
        // Controllers that already exist get their save answers from this loop, and the hook after
        // it gives the same answers to any controller the window hands to it.
        for (Controller* c : w->controllers()) set_save(c, savePath);
        w->controller_setup = [this, savePath](Controller* c) { set_save(c, savePath); };
        w->resize(1280, 800);
        // Showing the window matters to the tests, since isVisible() on a banner or button is true
        // only when its ancestors are shown too.
        w->show();
        return w;
    }
    // Calling this again on the same controller replaces its earlier answer, which is how one test
    // exports first to a PNG path and then to an SVG path. The callback keeps a pointer to this
    // test object, which outlives the windows because they are local to the test methods.
    void set_save(Controller* c, const QString& savePath) {
        c->dialogs.choose_save = [this, savePath](QWidget*, const QString&, const QString& proposed,
                                                  const QString&) -> std::optional<QString> {
            proposed_ = proposed;
            // An empty path stands for a dialog closed without a choice. That is the default for
            // tests that pass no savePath to workspace().
            if (savePath.isEmpty()) return std::nullopt;
            return savePath;
        };
        // The bundle name is fixed, and the bundle step relies on it twice: in the status text and
        // in the folder saved-bundle.talvenor.
        c->dialogs.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("saved-bundle"));
        };
    }

  private Q_SLOTS:
    // Qt Test runs this once before the first test, so language and environment are set before a
    // window or writer exists. English is a precondition: many checks compare whole labels and
    // status lines, and buttons are looked up by their text.
    void initTestCase() {
        set_language("en");
        // The path is the build directory plus the program name: with TALVENOR_BUILD_DIR set to /b
        // it becomes /b/talvenor. Child processes started later inherit the variable.
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        // A failure here makes Qt Test skip the test methods, which would otherwise all run with
        // an unusable folder.
        QVERIFY(tmp.isValid());
    }

    // One document goes through the whole sequence, and later steps lean on earlier ones: undo
    // needs the applied edit, the bundle is reopened from where it was saved, and the closing
    // steps need both tabs. An inserted step that changes the document also changes what the later
    // comparisons see.
    void create_edit_apply_undo_export() {
        const QString project = tmp.path() + "/flow";
        const QString pngOut = tmp.path() + "/exports/out.png";
        QVERIFY(QDir().mkpath(tmp.path() + "/exports"));
        auto w = workspace(project, "Flow", pngOut);
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        QVERIFY(page->_state.editable);
        QCOMPARE(page->_state.connection, QStringLiteral("owned"));
        QCOMPARE(page->_state.title, QStringLiteral("Flow"));
        // Baseline for the apply step. Progress is recognised by the revision rising above a value
        // noted beforehand, not by a fixed number.
        const std::int64_t created = rev_of(page);

        const QString id = first_text_object(page);
        QVERIFY2(!id.isEmpty(), "the starter scene has a text object");
        // A copy from before the edit, needed twice: the editor must show this text on selection,
        // and undo must bring back this text and fill.
        const Json before = item_by_id(page, id);
        click(row_with_id(page, id));
        auto* textEditor = page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        auto* fillEditor = page->findChild<QLineEdit*>(QStringLiteral("fillEditor"));
        auto* apply = page->findChild<QPushButton*>(QStringLiteral("applyEditButton"));
        QCOMPARE(page->findChild<QLineEdit*>(QStringLiteral("selectedId"))->text(), id);
        QCOMPARE(textEditor->toPlainText(), text_of(before["text"]));
        // Selecting an object must not count as a draft, so Apply stays disabled until something
        // is typed.
        QVERIFY(!apply->isEnabled());

        replace_text(textEditor, "Hello from the app");
        // The blanks around the colour are deliberate. The stored fill is compared with #ff0000
        // below, so they have to be gone by the time the edit reaches the scene.
        replace_text(fillEditor, "  #ff0000 ");
        QVERIFY(page->_draft_dirty);
        click(apply);
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > created, kWriterWait);
        // Waited for separately from the revision, because the new state and the cleared draft
        // flag are two conditions and the checks below need both.
        QTRY_VERIFY_WITH_TIMEOUT(!page->_draft_dirty, kWriterWait);
        Json after = item_by_id(page, id);
        QCOMPARE(text_of(after["text"]), QStringLiteral("Hello from the app"));
        QCOMPARE(text_of(after["fill"]), QStringLiteral("#ff0000"));
        QCOMPARE(textEditor->toPlainText(), QStringLiteral("Hello from the app"));
        QVERIFY(page->_drafts.empty());

        // Undo my latest change from the workspace tool bar.
        const std::int64_t applied = rev_of(page);
        // The button is looked up again on each poll, and the first half of the condition keeps a
        // button that is not found from being dereferenced.
        QTRY_VERIFY(toolbar_button(*w, "actionUndo") &&
                    toolbar_button(*w, "actionUndo")->isEnabled());
        click(toolbar_button(*w, "actionUndo"));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > applied, kWriterWait);
        after = item_by_id(page, id);
        QCOMPARE(text_of(after["text"]), text_of(before["text"]));
        // Compared as raw Json, so the type has to match as well as the value; text_of would turn
        // a null fill into an empty string.
        QCOMPARE(after["fill"], before["fill"]);
        QCOMPARE(textEditor->toPlainText(), text_of(before["text"]));

        // Exports come from the verified artifacts of the shown revision.
        w->findChild<QAction*>("proxy_actionExportPng")->trigger();
        QTRY_VERIFY(QFileInfo::exists(pngOut));
        // The dialog started in the project's out/ folder, named after the document.
        QCOMPARE(proposed_, project + "/out/Flow.png");
        // Pixels are compared rather than file bytes. Both images are first converted to ARGB32,
        // because QImage treats images of different formats as different even when they show the
        // same picture.
        QImage exported(pngOut), shown;
        QVERIFY(shown.loadFromData(page->_state.current_png_data, "PNG"));
        QCOMPARE(exported.convertToFormat(QImage::Format_ARGB32),
                 shown.convertToFormat(QImage::Format_ARGB32));
        QVERIFY(page->status_text().contains(pngOut));

        const QString svgOut = tmp.path() + "/exports/out.svg";
        // Changes the answer for this controller alone; a controller set up later still gets
        // pngOut through controller_setup.
        set_save(w->active_controller(), svgOut);
        w->findChild<QAction*>("proxy_actionExportSvg")->trigger();
        QTRY_VERIFY(QFileInfo::exists(svgOut));
        QSvgRenderer svg(svgOut);
        QVERIFY(svg.isValid());

        // Save a bundle; the tab then has no unsaved document.
        click(toolbar_button(*w, "actionSaveBundle"));
        QTRY_VERIFY_WITH_TIMEOUT(page->status_text().contains("saved-bundle"), kWriterWait);
        QVERIFY(!page->has_unsaved_document());
        QVERIFY(
            QFileInfo(project + "/.talvenor/bundles/saved-bundle.talvenor/manifest.json").isFile());

        // Reopening the saved bundle gives a tab of its own on an edit copy.
        const QString bundle = project + "/.talvenor/bundles/saved-bundle.talvenor";
        MainWindow* copy = w->open_path(bundle);
        QVERIFY(copy && copy != page);
        QTRY_VERIFY_WITH_TIMEOUT(copy->_state.editable, kWriterWait);
        // Different roots with equal text show that the copy took over the content without working
        // in the project's own folder. The lookup by the same id also shows that object ids
        // survive saving and reopening.
        QVERIFY(copy->_state.root != page->_state.root);
        QCOMPARE(text_of(item_by_id(copy, id)["text"]), text_of(item_by_id(page, id)["text"]));
        QTRY_VERIFY(w->tabs()
                        ->tabText(w->tabs()->indexOf(copy))
                        .startsWith("saved-bundle.talvenor · editing copy"));
        QCOMPARE(w->open_path(bundle), copy);  // the same bundle focuses its tab
        QCOMPARE(w->tabs()->count(), 2);
        // Opening the bundle moved the focus to the copy, so the first page is made current again
        // before its editor is typed into.
        w->tabs()->setCurrentWidget(page);

        // Closing with a draft asks; keeping it open keeps the typed text.
        replace_text(textEditor, "typed but not applied");
        auto* tabs = w->tabs();
        const int index = tabs->indexOf(page);
        // The answer has to be arranged before close_tab, since the question comes up inside that
        // call and its return value already reflects the answer: false for keeping the tab open,
        // true for discarding.
        answer_next_question("keepOpenButton");
        QVERIFY(!w->close_tab(index));
        QCOMPARE(tabs->count(), 2);
        QCOMPARE(textEditor->toPlainText(), QStringLiteral("typed but not applied"));
        answer_next_question("discardAndCloseButton");
        QVERIFY(w->close_tab(index));
        QCOMPARE(tabs->count(), 1);
        QCOMPARE(w->active_page(), copy);
        QVERIFY(w->close_tab(0));
        // Closing the last tab still leaves an active page, which is dereferenced next. It is a
        // different page, and it has no session id.
        QVERIFY(w->active_page() != page);
        QVERIFY(!w->active_page()->_state.sid);
    }

    // The agent is a second client attached to the session that the page has open, so both work on
    // one document. The test types first and lets the agent write second, which is the order that
    // produces the conflict.
    void agent_edit_while_open_keeps_draft_as_conflict() {
        const QString project = tmp.path() + "/shared";
        auto w = workspace(project, "Shared");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        const QString id = first_text_object(page);
        click(row_with_id(page, id));
        auto* textEditor = page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        replace_text(textEditor, "my unfinished words");
        // Taken after typing, since a draft alone does not move the revision. From here on the
        // agent's write is what raises it.
        const std::int64_t base = rev_of(page);

        test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
        agent.initialize("some-agent");
        Json edit = agent.edit();
        const Json result = agent.tool(
            "apply",
            Json{{"ops", Json::array({Json{
                             {"op", "set"}, {"id", id.toStdString()}, {"text", "agent text"}}})},
                 {"edit", edit}});
        // An answer without an "ok" field counts as success and an explicit false fails. The whole
        // answer is printed in that case.
        QVERIFY2(result.value("ok", true), result.dump().c_str());

        // No widget is touched between the agent's write and this wait, so the page has to notice
        // the new revision by itself.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base, 2000);  // seen by the next refresh
        QCOMPARE(text_of(item_by_id(page, id)["text"]), QStringLiteral("agent text"));
        // The scene takes the agent's text while the editor keeps the typed words. Apply is
        // disabled in this state, so the older draft cannot overwrite the newer content before the
        // person decides.
        QVERIFY(page->_conflicted);
        QVERIFY(page->_conflict_banner->isVisible());
        QCOMPARE(textEditor->toPlainText(), QStringLiteral("my unfinished words"));
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("applyEditButton"))->isEnabled());

        // Discard and read the latest content.
        click(page->findChild<QPushButton*>(QStringLiteral("reloadDraftButton")));
        // Reloading drops the typed words and fills the editor from the scene, and with that both
        // the conflict and the draft flag are cleared.
        QTRY_COMPARE(textEditor->toPlainText(), QStringLiteral("agent text"));
        QVERIFY(!page->_conflicted);
        QVERIFY(!page->_draft_dirty);
        w->shutdown();
    }

    // The writer dies while the change is in flight: the outcome is unknown, so
    // the draft stays and is locked, nothing is resent on its own, and only the
    // explicit ways out remain.
    void writer_killed_mid_request_keeps_draft_locked() {
        const QString project = tmp.path() + "/killed";
        auto w = workspace(project, "Killed");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        // Reference for the rest of the test: the revision must still be this one after the kill,
        // the retry, the discard and the reopening, and exactly one higher after the final edit.
        const std::int64_t base = rev_of(page);
        const QString id = first_text_object(page);
        const QString original = text_of(item_by_id(page, id)["text"]);
        click(row_with_id(page, id));
        auto* textEditor = page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        replace_text(textEditor, "never confirmed");

        QFile lock(project + "/.talvenor/native/writer.lock");
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The lock file is JSON, and its pid field names the process that holds the project.
        const pid_t writer = pid_t(parse_json(lock.readAll()).at("pid").get<long long>());
        // Needed before the kill calls: a pid of 0 would signal the test's own process group, and
        // -1 nearly every process the user may signal.
        QVERIFY(writer > 0);
        // Stopping has to come before the click, otherwise the writer could answer and the outcome
        // would be known.
        QCOMPARE(::kill(writer, SIGSTOP), 0);  // the request waits in the pipe
        click(page->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY(page->_busy);
        // Leaves time for the request to go out while the writer stays frozen. SIGKILL also ends a
        // stopped process and cannot be caught, so the writer gets no chance to answer or tidy up.
        QTest::qWait(300);
        QCOMPARE(::kill(writer, SIGKILL), 0);

        QTRY_VERIFY_WITH_TIMEOUT(page->_uncertain, 15000);
        // The controller keeps the unanswered request, which is what the retry button refers to.
        // It is let go further down, when the draft is discarded.
        QVERIFY(w->active_controller()->pending_mutation.has_value());
        QCOMPARE(textEditor->toPlainText(), QStringLiteral("never confirmed"));
        QVERIFY(!textEditor->isEnabled());
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("applyEditButton"))->isEnabled());
        auto* retry = page->findChild<QPushButton*>(QStringLiteral("retryRequestButton"));
        QVERIFY(retry->isVisible());
        QTRY_COMPARE(page->_state.connection,
                     QStringLiteral("readonly"));  // the next refresh sees the writer gone

        // A tab whose outcome is unconfirmed cannot be closed.
        QVERIFY(!w->close_tab(w->tabs()->indexOf(page)));

        // Checking again goes to the same (dead) writer and stays unconfirmed.
        click(retry);
        QTRY_VERIFY_WITH_TIMEOUT(!page->_busy, 15000);
        QVERIFY(page->_uncertain);
        // An unconfirmed change must not show up as if it had been applied, so revision and text
        // are still those from before the click.
        QCOMPARE(rev_of(page), base);
        QCOMPARE(text_of(item_by_id(page, id)["text"]), original);

        // Discarding without resending is the explicit way out.
        click(page->findChild<QPushButton*>(QStringLiteral("reloadDraftButton")));
        QVERIFY(!page->_uncertain);
        QVERIFY(!w->active_controller()->pending_mutation.has_value());
        QCOMPARE(textEditor->toPlainText(), original);
        QCOMPARE(rev_of(page), base);

        // Closing the tab and opening the project again takes over the dead
        // writer's session: the page is editable again, and an edit made there
        // is applied once, with the unconfirmed one never appearing.
        QVERIFY(w->close_tab(w->tabs()->indexOf(page)));
        // The wait below evaluates its whole expression on each poll, so open_path is called
        // repeatedly while it returns null, and possibly once more after it succeeded. This works
        // because opening a project that is already open gives back its tab.
        MainWindow* again = nullptr;  // refused while the old writer is being let go
        QTRY_VERIFY_WITH_TIMEOUT((again = w->open_path(project)) != nullptr, kWriterWait);
        QTRY_VERIFY_WITH_TIMEOUT(again->_state.editable, kWriterWait);
        // The takeover adds no revision of its own and does not bring in the change the dead
        // writer was sent.
        QCOMPARE(rev_of(again), base);
        QCOMPARE(text_of(item_by_id(again, id)["text"]), original);
        click(row_with_id(again, id));
        auto* textAgain = again->findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        replace_text(textAgain, "after the takeover");
        click(again->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        // Exact on purpose: with a base of 4 the page must reach 5, while 6 would mean that a
        // second change went in along with this one.
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(again) == base + 1, kWriterWait);
        QTRY_VERIFY_WITH_TIMEOUT(!again->_draft_dirty, kWriterWait);
        QCOMPARE(text_of(item_by_id(again, id)["text"]), QStringLiteral("after the takeover"));
        // The whole revision is searched as text, so the lost words would be found in whichever
        // field they turned up.
        for (const Json& revision : again->_state.revisions)
            QVERIFY(!QString::fromStdString(revision.dump()).contains("never confirmed"));
    }

    // A project whose writer ended cleanly (its tab was closed) opens by its
    // folder with a writer of its own, keeps its history and takes edits.
    void reopening_an_ended_project_starts_its_writer() {
        const QString project = tmp.path() + "/reopened";
        auto w = workspace(project, "Reopened");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        const std::int64_t base = rev_of(page);
        QVERIFY(w->close_tab(w->tabs()->indexOf(page)));
        const QString sessionFile = project + "/.talvenor/native/session.json";
        // The writer ends on its own some time after its tab is closed. Opening the project before
        // the status says "closed" would exercise a takeover rather than a clean start.
        QTRY_VERIFY_WITH_TIMEOUT(parse_json([&] {
                                     QFile f(sessionFile);
                                     // A file that cannot be opened reads as an empty object. Its
                                     // status is then an empty string, which is not "closed", so
                                     // the polling goes on.
                                     return f.open(QIODevice::ReadOnly) ? f.readAll()
                                                                        : QByteArray("{}");
                                 }())
                                         .value("status", std::string()) == "closed",
                                 kWriterWait);

        MainWindow* again = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((again = w->open_path(project)) != nullptr, kWriterWait);
        QTRY_VERIFY_WITH_TIMEOUT(again->_state.editable, kWriterWait);
        QCOMPARE(again->_state.connection, QStringLiteral("owned"));
        // Neither closing nor reopening counts as a change, so the history goes on from the same
        // revision and the edit below makes it base + 1.
        QCOMPARE(rev_of(again), base);
        const QString id = first_text_object(again);
        click(row_with_id(again, id));
        replace_text(again->findChild<QPlainTextEdit*>(QStringLiteral("textEditor")), "reopened");
        click(again->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(again) == base + 1, kWriterWait);
        QCOMPARE(text_of(item_by_id(again, id)["text"]), QStringLiteral("reopened"));
    }

    // The project's files are damaged behind the app's back: the next reading
    // refuses them, says so in the error banner, keeps the last good state on
    // screen and writes nothing to repair or replace them.
    void damaged_files_keep_last_good_state_data() {
        // Qt Test runs the method below once for each row. The value picks the branch that does
        // the damage and also becomes part of folder and file names, so a new row needs a unique
        // value that is valid in a path, and a branch of its own.
        QTest::addColumn<QString>("damage");
        QTest::newRow("session replaced by garbage") << "garbage";
        QTest::newRow("preview replaced by a link") << "link";
        QTest::newRow("preview bytes changed") << "bytes";
    }
    void damaged_files_keep_last_good_state() {
        QFETCH(QString, damage);
        const QString project = tmp.path() + "/damaged-" + damage;
        auto w = workspace(project, "Damaged");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        const std::int64_t rev = rev_of(page);
        // Copies from before the damage. The page must still hold the same revision, number of
        // items and image bytes once the files can no longer be read.
        const auto items = page->_state.items;
        const QByteArray png = page->_state.current_png_data;
        QVERIFY(page->_state.current_png.has_value());
        const QString pngPath = *page->_state.current_png;
        const QString sessionPath = project + "/.talvenor/native/session.json";
        auto* banner = page->findChild<QWidget*>(QStringLiteral("errorBanner"));
        // The banner has to start hidden, or its appearance later would prove nothing. If it is
        // already showing, its message is printed.
        QVERIFY2(!banner->isVisible(),
                 qPrintable(page->findChild<QLabel*>(QStringLiteral("errorMessage"))->text()));

        QString damagedPath;
        if (damage == "garbage") {
            damagedPath = sessionPath;
            // The garbage is written beside the real file and renamed over it, so a refresh
            // running meanwhile sees the old file or the complete new one, not half of it. The C
            // rename is used because QFile::rename does not overwrite an existing target.
            QFile f(sessionPath + ".new");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{\"schema\": not json");
            f.close();
            QVERIFY(::rename(QFile::encodeName(sessionPath + ".new"),
                             QFile::encodeName(sessionPath)) == 0);
        } else if (damage == "link") {
            // Same bytes elsewhere: only the link itself may be the reason.
            damagedPath = pngPath;
            // The order matters: the copy needs the original still in place, and QFile::link does
            // not replace an existing file, so the original is removed before the link takes its
            // name.
            QVERIFY(QFile::copy(pngPath, tmp.path() + "/elsewhere-" + damage + ".png"));
            QVERIFY(QFile::remove(pngPath));
            QVERIFY(QFile::link(tmp.path() + "/elsewhere-" + damage + ".png", pngPath));
        } else {
            damagedPath = pngPath;
            QFile f(pngPath);
            // ReadWrite keeps the existing content, whereas WriteOnly alone would truncate the
            // file and change its size.
            QVERIFY(f.open(QIODevice::ReadWrite));
            // In a file of 1000 bytes this moves to offset 995, so the five letters cover bytes
            // 995 to 999 and the size stays 1000.
            f.seek(f.size() - 5);
            f.write("XXXXX");  // same size, other bytes
        }
        // Recorded before the refresh, as the reference for showing that the app left the damaged
        // file alone. For a link it is the target path rather than the image content.
        const QByteArray damagedBytes =
            QFileInfo(damagedPath).isSymLink() ? QFile::symLinkTarget(damagedPath).toUtf8() : [&] {
                QFile f(damagedPath);
                f.open(QIODevice::ReadOnly);
                return f.readAll();
            }();

        QTest::keyClick(w.get(), Qt::Key_F5);
        QTRY_VERIFY_WITH_TIMEOUT(banner->isVisible(), 5000);
        QVERIFY(!page->findChild<QLabel*>(QStringLiteral("errorMessage"))->text().isEmpty());
        QCOMPARE(rev_of(page), rev);
        QCOMPARE(page->_state.items.size(), items.size());
        QCOMPARE(page->_state.current_png_data, png);

        // A few more refresh rounds later the damage is still as it was left.
        QTest::qWait(1200);
        QCOMPARE(rev_of(page), rev);
        // A repair would show here as an ordinary file in place of the link, or as bytes that
        // differ from the damaged ones.
        if (damage == "link") {
            QVERIFY(QFileInfo(damagedPath).isSymLink());
        } else {
            QFile f(damagedPath);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), damagedBytes);
        }
        w->shutdown();
    }

    // The person pauses AI writing: an agent's write is refused while the
    // person's own edit goes through; resuming hands the instruction over and
    // clears it once the writer confirmed.
    void gate_pause_and_resume() {
        // Two clients write to the same session under the gate, the agent through its own
        // connection and the person through the page. The agent's write is tried once while paused
        // and once after resuming, on the same connection, so what changes between the two is the
        // gate.
        const QString project = tmp.path() + "/gate";
        auto w = workspace(project, "Gate");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        auto* panel = page->findChild<AiControlPanel*>(QStringLiteral("aiControlPanel"));
        QVERIFY(panel);
        QTRY_COMPARE(panel->status_text(), QStringLiteral("AI editing enabled"));
        // Finds a button by its exact English label and is called afresh for each use. A label
        // that does not match gives null, so changed wording in the panel has to be changed here
        // too.
        const auto button = [&](const char* text) {
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->text() == QLatin1String(text)) return b;
            // The cast gives both return statements the same type; a bare nullptr would make the
            // lambda's return type ambiguous and fail to compile.
            return static_cast<QPushButton*>(nullptr);
        };
        click(button("Pause AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing paused"), 15000);
        // A missing epoch reads as -1. If it were missing both here and after resuming, the later
        // check that it has grown would fail, since -1 is not above -1.
        const std::int64_t pausedEpoch =
            page->_state.ai_control.value("epoch", Json(-1)).get<std::int64_t>();

        test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
        agent.initialize("some-agent");
        const QString id = first_text_object(page);
        const Json refused =
            agent.tool("apply", Json{{"ops", Json::array({Json{{"op", "set"},
                                                               {"id", id.toStdString()},
                                                               {"text", "agent while paused"}}})},
                                     {"edit", agent.edit()}});
        // Searched in the whole answer, so the check does not depend on where the refusal places
        // its code.
        QVERIFY2(refused.dump().find("ai_paused") != std::string::npos, refused.dump().c_str());

        // Taken after the refused write, so the rise below belongs to the person's own edit.
        const std::int64_t base = rev_of(page);
        click(row_with_id(page, id));
        replace_text(page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor")),
                     "person while paused");
        click(page->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base, 15000);
        QCOMPARE(text_of(item_by_id(page, id)["text"]), QStringLiteral("person while paused"));

        // Typed before resuming, because the resume request carries it. The field is expected to
        // be empty only once the panel reports that editing is enabled again.
        QTest::keyClicks(panel->instruction(), QStringLiteral("carry on with the title"));
        click(button("Resume AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing enabled"),
                                  15000);
        QVERIFY(panel->instruction()->text().isEmpty());
        QVERIFY(page->_state.ai_control.value("epoch", Json(-1)).get<std::int64_t>() > pausedEpoch);
        const Json allowed =
            agent.tool("apply", Json{{"ops", Json::array({Json{{"op", "set"},
                                                               {"id", id.toStdString()},
                                                               {"text", "agent after resume"}}})},
                                     {"edit", agent.edit()}});
        QVERIFY2(allowed.value("ok", true), allowed.dump().c_str());
        w->shutdown();
    }

    // The gate connection dies with a pause in flight: the pause stays
    // pending, checking the same request is refused because its connection is
    // gone, and only a status read lets the person end the wait.
    void gate_request_with_lost_answer_stays_pending() {
        const QString project = tmp.path() + "/gate-lost";
        auto w = workspace(project, "Gate lost");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        auto* panel = page->findChild<AiControlPanel*>(QStringLiteral("aiControlPanel"));
        const auto button = [&](const char* text) {
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->text() == QLatin1String(text)) return b;
            return static_cast<QPushButton*>(nullptr);
        };
        // A first pause and resume open the gate's own connection.
        click(button("Pause AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing paused"), 15000);
        click(button("Resume AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing enabled"),
                                  15000);
        // Noted after the first pause and resume. The lost pause must leave it unchanged, which
        // the last check of this test compares.
        const std::int64_t epoch =
            page->_state.ai_control.value("epoch", Json(-1)).get<std::int64_t>();

        // The attached core process that carries the gate's requests.
        const pid_t gateWriter = attached_writer_pid(project, *page->_state.sid);
        // Must be positive before it is given to kill, since zero and negative values address
        // groups of processes.
        QVERIFY(gateWriter > 0);
        // Frozen before the click so that the pause can be sent but not answered. Killing the
        // process afterwards leaves its outcome open.
        QCOMPARE(::kill(gateWriter, SIGSTOP), 0);  // the pause waits in the pipe
        click(button("Pause AI editing"));
        QTRY_COMPARE(panel->status_text(), QStringLiteral("Waiting for AI editing control"));
        QTest::qWait(300);
        QCOMPARE(::kill(gateWriter, SIGKILL), 0);
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(),
                                  QStringLiteral("AI editing control outcome needs checking"),
                                  15000);
        QVERIFY(w->active_controller()->pending_control.has_value());
        // While one request is unresolved the panel offers no second pause, so two control
        // requests cannot overlap.
        QVERIFY(!button("Pause AI editing")->isEnabled());

        click(button("Check the same control request"));
        QTRY_VERIFY_WITH_TIMEOUT(!w->active_controller()->control_working, 15000);
        QCOMPARE(panel->message_text(),
                 QStringLiteral("The original control connection closed. Check the status, then "
                                "explicitly finish waiting for the request."));
        // Checking again must not settle anything by itself: the request stays pending, and the
        // button that ends the wait is still hidden until a status has been read.
        QVERIFY(w->active_controller()->pending_control.has_value());
        QVERIFY(!button("Finish waiting with the checked status")->isVisible());

        click(button("Check AI editing status"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(),
                                  QStringLiteral("Checked AI editing status: AI editing enabled"),
                                  15000);
        click(button("Finish waiting with the checked status"));
        // Checked without waiting, so finishing has to clear the pending request before the click
        // returns.
        QVERIFY(!w->active_controller()->pending_control.has_value());
        QCOMPARE(panel->status_text(), QStringLiteral("AI editing enabled"));
        QVERIFY(button("Pause AI editing")->isEnabled());
        // Nothing was sent again: the gate never moved.
        QCOMPARE(page->_state.ai_control.value("epoch", Json(-1)).get<std::int64_t>(), epoch);
        w->shutdown();
    }

    // A change session recorded from the recordings tab: start, a prompt, a
    // linked edit, stop, then an MP4 export through the system's encoder.
    void recording_start_prompt_stop_export() {
        const QString project = tmp.path() + "/recorded";
        const QString video = tmp.path() + "/videos/session.mp4";
        auto w = workspace(project, "Recorded");
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        auto* panel = page->findChild<RecordingPanel*>();
        QVERIFY(panel);
        // Replaces the save answer from workspace(), which without a path would mean no choice.
        // The test does not create the videos folder, so the export has to.
        w->active_controller()->dialogs.choose_save = [video](QWidget*, const QString&,
                                                              const QString&, const QString&) {
            return std::optional<QString>(video);
        };
        auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
        // The click goes to the tab bar at the centre of the tab's rectangle, as a person would
        // switch tabs, instead of setting the current index.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(tabs->indexOf(panel)).center());
        QTRY_VERIFY(panel->isVisible());
        // The system's encoder is probed in the background and named in the panel.
        const auto encoder_named = [&] {
            for (auto* label : panel->findChildren<QLabel*>())
                if (label->text().startsWith(QStringLiteral("MP4 encoder: ffmpeg version")))
                    return true;
            return false;
        };
        // The labels are scanned again on each poll because the probe finishes in the background.
        // The test needs ffmpeg installed on the machine.
        QTRY_VERIFY_WITH_TIMEOUT(encoder_named(), 10000);
        // The probe ran on the tab's recording threads, named for it.
        QStringList threads;
        // On Linux this folder has one entry per thread of the process, and comm holds the
        // thread's name followed by a newline, hence the trimming. The kernel keeps at most 15
        // characters of a name, exactly the length of talvenor-record, so a longer one would be
        // cut.
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            // A thread can end between the listing and this open; it is then skipped.
            if (comm.open(QIODevice::ReadOnly))
                threads << QString::fromUtf8(comm.readAll()).trimmed();
        }
        QVERIFY2(threads.contains(QStringLiteral("talvenor-record")),
                 qPrintable(threads.join(", ")));
        const auto button = [&](const char* text) {
            for (QPushButton* b : panel->findChildren<QPushButton*>())
                if (b->text() == QLatin1String(text)) return b;
            return static_cast<QPushButton*>(nullptr);
        };

        click(button("Start recording"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->session_line(),
                                  QStringLiteral("Recording this document · 0 prompts"), 15000);
        auto* prompt = panel->findChild<QPlainTextEdit*>();
        // In a QPlainTextEdit the viewport is the widget that receives mouse events, so the click
        // goes there while the keys go to the editor itself.
        QTest::mouseClick(prompt->viewport(), Qt::LeftButton);
        QTest::keyClicks(prompt, QStringLiteral("Make the title friendlier"));
        click(button("Register prompt"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->session_line(),
                                  QStringLiteral("Recording this document · 1 prompts"), 15000);
        QTRY_VERIFY(prompt->toPlainText().isEmpty());
        ButtonRows* links = nullptr;
        for (ButtonRows* r : panel->findChildren<ButtonRows*>())
            if (r->accessibleName() == QLatin1String("Prompt linked to my edits")) links = r;
        // One registered prompt gives two rows. The second, at index 1, is clicked, and it must
        // yield a prompt id that is not empty.
        QTRY_COMPARE_WITH_TIMEOUT(links->count(), 2, 15000);
        QTest::mouseClick(links->item(1), Qt::LeftButton);
        QVERIFY(!panel->linked_prompt_id().isEmpty());

        const std::int64_t base = rev_of(page);
        const QString id = first_text_object(page);
        // The object list and editors are on the first tab, so the test leaves the recordings tab
        // for the edit and returns to it for the stop button.
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(0).center());
        click(row_with_id(page, id));
        replace_text(page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor")), "Hello there");
        click(page->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(page) > base, 15000);

        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                          tabs->tabBar()->tabRect(tabs->indexOf(panel)).center());
        click(button("Stop recording"));
        QTRY_COMPARE_WITH_TIMEOUT(
            panel->session_line(),
            QStringLiteral("Ready · start and stop recording for each document."), 15000);
        // Awaited separately, because the session line can already say ready while the export is
        // not yet enabled.
        QTRY_VERIFY_WITH_TIMEOUT(button("Export MP4")->isEnabled(), 15000);
        click(button("Export MP4"));
        QTRY_COMPARE_WITH_TIMEOUT(page->status_text(), QStringLiteral("Video saved: ") + video,
                                  120000);
        QProcess probe;
        // ffprobe counts the frames by decoding the video stream and prints one line without a
        // section name, for example h264,1920,1080,90, which splits into the four fields checked
        // below.
        probe.start("ffprobe",
                    {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                     "stream=codec_name,width,height,nb_read_frames", "-of", "csv=p=0", video});
        QVERIFY(probe.waitForFinished(60000));
        const QStringList fields =
            QString::fromUtf8(probe.readAllStandardOutput()).trimmed().split(',');
        QCOMPARE(fields.size(), 4);
        QCOMPARE(fields[1] + "x" + fields[2], QStringLiteral("1920x1080"));
        // toInt() gives 0 for text that is not a number, so a frame count that could not be
        // determined fails as well as an empty video.
        QVERIFY2(fields[3].toInt() > 0, qPrintable(fields.join(',')));
        w->shutdown();
    }

    // One tab's writer stalls mid-change; the other tab and the window go on.
    void stalled_writer_blocks_neither_ui_nor_other_tab() {
        const QString first = tmp.path() + "/stall-a";
        const QString second = tmp.path() + "/stall-b";
        auto w = workspace(first, "A");
        MainWindow* a = create_through_new_button(*w, kWriterWait);
        QVERIFY(a);
        // Replaced before the second document is created; otherwise the new tab would be given the
        // first project's folder.
        w->choose_folder = [second](QWidget*, const QString&) {
            return std::optional<QString>(second);
        };
        QTest::keyClick(w.get(), Qt::Key_T, Qt::ControlModifier);  // new tab
        QTRY_VERIFY(w->active_page() != a);
        MainWindow* b = create_through_new_button(*w, kWriterWait);
        QVERIFY(b);

        QFile lock(first + "/.talvenor/native/writer.lock");
        QVERIFY(lock.open(QIODevice::ReadOnly));
        const pid_t writerA = pid_t(parse_json(lock.readAll()).at("pid").get<long long>());
        // Stops the writer of the first project alone; the second tab has a writer of its own.
        QCOMPARE(::kill(writerA, SIGSTOP), 0);
        w->tabs()->setCurrentWidget(a);
        const QString idA = first_text_object(a);
        click(row_with_id(a, idA));
        replace_text(a->findChild<QPlainTextEdit*>(QStringLiteral("textEditor")), "stalled");
        click(a->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY(a->_busy);

        // The event loop keeps running and tab B edits through its own writer.
        QElapsedTimer clock;
        // qWait runs the event loop for 50 ms. A handler blocked on the stopped writer would hold
        // it up far longer, and the limit of 1000 ms leaves room for a slow machine.
        clock.start();
        QTest::qWait(50);
        QVERIFY(clock.elapsed() < 1000);
        w->tabs()->setCurrentWidget(b);
        const std::int64_t baseB = rev_of(b);
        const QString idB = first_text_object(b);
        click(row_with_id(b, idB));
        replace_text(b->findChild<QPlainTextEdit*>(QStringLiteral("textEditor")), "not blocked");
        click(b->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY_WITH_TIMEOUT(rev_of(b) > baseB, kWriterWait);
        QCOMPARE(text_of(item_by_id(b, idB)["text"]), QStringLiteral("not blocked"));
        // Still busy at this point, which shows that the second tab's edit was completed during
        // the stall and not after it.
        QVERIFY(a->_busy);

        // Unlike the killed writer, this one continues and answers the waiting request, so the
        // edit ends as applied and not as uncertain.
        QCOMPARE(::kill(writerA, SIGCONT), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!a->_busy, kWriterWait);
        QTRY_COMPARE(text_of(item_by_id(a, idA)["text"]), QStringLiteral("stalled"));
        w->shutdown();
    }
};

// QTEST_MAIN supplies main() with the application object that widgets need. The moc include after
// it is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(WholeFlowTest)
#include "test_whole_flow.moc"
