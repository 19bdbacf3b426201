// A change whose answer never came, checked again against the real writer:
// the writer is held (SIGSTOP) so the first answer is lost, and released
// before the person presses "Check the same request again". Whatever the
// writer then answers is definite, so the page must leave its doubt and keep
// every draft; and the check must be the very request that was first sent.
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <csignal>

#include "controller/controller.h"
#include "raw_mcp.h"
#include "recording/panel/recording_panel.h"
#include "support/ended_project.h"
#include "support/page_driving.h"
#include "ui/ai_control_panel.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
constexpr int kWriterWait = 30000;

pid_t writer_pid(const QString& project) {
    QFile lock(project + "/.talvenor/native/writer.lock");
    if (!lock.open(QIODevice::ReadOnly)) return 0;
    return pid_t(parse_json(lock.readAll()).value("pid", 0LL));
}

QPushButton* button(QWidget* parent, const QString& text) {
    for (QPushButton* b : parent->findChildren<QPushButton*>())
        if (b->text() == text) return b;
    return nullptr;
}

void show_tab(MainWindow* page, QWidget* panel) {
    auto* tabs = page->findChild<QTabWidget*>(QStringLiteral("inspectorTabs"));
    QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {},
                      tabs->tabBar()->tabRect(panel ? tabs->indexOf(panel) : 0).center());
}
}  // namespace

class RetryFlowTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;
    int projects = 0;

    std::unique_ptr<WorkspaceWindow> workspace(const QString& folder) {
        return answering_workspace(folder, QStringLiteral("Retried"), [](Controller* c) {
            c->dialogs.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
                return std::optional<QString>(QStringLiteral("kept-bundle"));
            };
        });
    }

  private Q_SLOTS:
    void initTestCase() {
        use_built_runtime();
        QVERIFY(tmp.isValid());
    }

    // The first answer is lost; meanwhile an agent may change the same
    // object, so that the writer then refuses the request as stale.
    void definite_answer_ends_the_doubt_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("agentChanges");
        QTest::newRow("edit, confirmed") << "edit" << false;
        QTest::newRow("edit, refused as stale") << "edit" << true;
        QTest::newRow("bundle save, confirmed") << "save" << false;
        QTest::newRow("bundle save, refused as stale") << "save" << true;
    }
    void definite_answer_ends_the_doubt() {
        QFETCH(QString, action);
        QFETCH(bool, agentChanges);
        const QString project = tmp.path() + "/doubt-" + QString::number(++projects);
        auto w = workspace(project);
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        Controller* controller = w->active_controller();
        RecordingPanel* panel = controller->recording_panel;
        QPushButton* start = button(panel, "Start recording");
        QVERIFY(start && start->isEnabled());
        const std::int64_t base = rev_of(page);
        const QString id = first_text_object(page);
        const QString original = json_text(item_by_id(page, id)["text"]);
        auto* textEditor = page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor"));
        click(row_with_id(page, id));
        replace_text(textEditor, "typed by the person");

        test::RawMcp agent(project, {"--attach-session", *page->_state.sid});
        agent.initialize("some-agent");
        const Json agentEdit = agent.edit();

        const pid_t writer = writer_pid(project);
        QVERIFY(writer > 0);
        controller->current_client()->set_call_timeout(std::chrono::milliseconds(1500));
        QCOMPARE(::kill(writer, SIGSTOP), 0);  // the answer will come too late
        const auto resume = qScopeGuard([writer] { ::kill(writer, SIGCONT); });
        if (action == "edit")
            click(page->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        else
            click(toolbar_button(*w, "actionSaveBundle"));
        QTRY_VERIFY_WITH_TIMEOUT(page->_uncertain, 15000);
        QTRY_VERIFY(!page->_busy);
        QVERIFY(controller->pending_mutation.has_value());
        // The recording commands are locked with the page, not one operation late.
        QVERIFY(!start->isEnabled());

        if (agentChanges) {
            const Json op{{"op", "set"}, {"id", id.toStdString()}, {"text", "agent text"}};
            const Json changed =
                agent.tool("apply", Json{{"ops", Json::array({op})}, {"edit", agentEdit}});
            QVERIFY2(changed.value("ok", false), changed.dump().c_str());
        }
        QCOMPARE(::kill(writer, SIGCONT), 0);
        // The check may wait for the writer to finish the first send.
        controller->current_client()->set_call_timeout(std::chrono::seconds(45));
        click(page->findChild<QPushButton*>(QStringLiteral("retryRequestButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->pending_mutation && !page->_busy, kWriterWait);

        QVERIFY(!page->_uncertain);
        QVERIFY(!page->findChild<QPushButton*>(QStringLiteral("retryRequestButton"))->isVisible());
        QTRY_VERIFY(start->isEnabled());
        if (agentChanges) {
            // Refused: the conflict is shown and the typed words are still there.
            QVERIFY(page->_conflicted);
            QVERIFY(page->_conflict_banner->isVisible());
            QVERIFY(
                page->findChild<QPushButton*>(QStringLiteral("reloadDraftButton"))->isVisible());
            QCOMPARE(textEditor->toPlainText(), QStringLiteral("typed by the person"));
            QTRY_COMPARE_WITH_TIMEOUT(json_text(item_by_id(page, id)["text"]),
                                      QStringLiteral("agent text"), kWriterWait);
            QVERIFY(!QFileInfo::exists(project + "/.talvenor/bundles/kept-bundle.talvenor"));
        } else if (action == "edit") {
            QTRY_COMPARE_WITH_TIMEOUT(rev_of(page), base + 1, kWriterWait);
            QCOMPARE(json_text(item_by_id(page, id)["text"]),
                     QStringLiteral("typed by the person"));
            QVERIFY(!page->_draft_dirty);
        } else {
            // The save went through; the unrelated draft typed before it stays.
            QVERIFY(page->status_text().startsWith("Bundle saved: "));
            QCOMPARE(textEditor->toPlainText(), QStringLiteral("typed by the person"));
            QVERIFY(page->_draft_dirty);
            QVERIFY(textEditor->isEnabled());
            QCOMPARE(json_text(item_by_id(page, id)["text"]), original);
        }
        w->shutdown();
    }

    // An edit made while recording carries the prompt it was linked to. When
    // another prompt is linked before the check, the check still sends the
    // first request's bytes, which the writer recognises as the same request.
    void retry_sends_the_first_bytes() {
        const QString project = tmp.path() + "/same-bytes";
        auto w = workspace(project);
        MainWindow* page = create_through_new_button(*w, kWriterWait);
        QVERIFY(page);
        Controller* controller = w->active_controller();
        RecordingPanel* panel = controller->recording_panel;
        show_tab(page, panel);
        QTRY_VERIFY(panel->isVisible());
        click(button(panel, "Start recording"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->session_line(),
                                  QStringLiteral("Recording this document · 0 prompts"), 15000);
        auto* prompt = panel->findChild<QPlainTextEdit*>();
        for (const char* text : {"First idea", "Second idea"}) {
            QTest::mouseClick(prompt->viewport(), Qt::LeftButton);
            QTest::keyClicks(prompt, QString::fromLatin1(text));
            QTRY_VERIFY(button(panel, "Register prompt")->isEnabled());
            click(button(panel, "Register prompt"));
            QTRY_VERIFY_WITH_TIMEOUT(prompt->toPlainText().isEmpty(), 15000);
        }
        ButtonRows* links = nullptr;
        for (ButtonRows* r : panel->findChildren<ButtonRows*>())
            if (r->accessibleName() == QLatin1String("Prompt linked to my edits")) links = r;
        QVERIFY(links);
        QTRY_COMPARE_WITH_TIMEOUT(links->count(), 3, 15000);
        QTest::mouseClick(links->item(1), Qt::LeftButton);
        const QString first = panel->linked_prompt_id();
        QVERIFY(!first.isEmpty());

        const std::int64_t base = rev_of(page);
        const QString id = first_text_object(page);
        show_tab(page, nullptr);
        click(row_with_id(page, id));
        replace_text(page->findChild<QPlainTextEdit*>(QStringLiteral("textEditor")), "linked edit");
        const pid_t writer = writer_pid(project);
        QVERIFY(writer > 0);
        controller->current_client()->set_call_timeout(std::chrono::milliseconds(1500));
        QCOMPARE(::kill(writer, SIGSTOP), 0);
        const auto resume = qScopeGuard([writer] { ::kill(writer, SIGCONT); });
        click(page->findChild<QPushButton*>(QStringLiteral("applyEditButton")));
        QTRY_VERIFY_WITH_TIMEOUT(page->_uncertain, 15000);
        const Json sent = controller->pending_mutation->arguments;
        QCOMPARE(json_text(sent.value("prompt_id", Json())), first);

        // The link has moved on to the second prompt by the time of the check.
        const QString second = links->item(2)->data(Qt::UserRole).toString();
        QVERIFY(!second.isEmpty() && second != first);
        controller->linked_prompt_id = second;

        QCOMPARE(::kill(writer, SIGCONT), 0);
        controller->current_client()->set_call_timeout(std::chrono::seconds(45));
        click(page->findChild<QPushButton*>(QStringLiteral("retryRequestButton")));
        QTRY_VERIFY_WITH_TIMEOUT(!controller->pending_mutation && !page->_busy, kWriterWait);
        QVERIFY(!page->_uncertain);
        QVERIFY2(!page->_conflicted,
                 qPrintable(page->findChild<QLabel*>(QStringLiteral("conflictMessage"))->text()));
        QTRY_COMPARE_WITH_TIMEOUT(rev_of(page), base + 1, kWriterWait);
        QCOMPARE(json_text(item_by_id(page, id)["text"]), QStringLiteral("linked edit"));
        w->shutdown();
    }

    // A pause whose answer was lost belongs to the document it was made for.
    // Once the tab shows another document it is dropped, so pausing there is
    // offered and works instead of being swallowed silently.
    void gate_request_of_another_document_is_dropped() {
        const QString first = tmp.path() + "/gate-first";
        const QString second = tmp.path() + "/gate-second";
        QVERIFY(end_a_project(second, "Second"));
        MainWindow page;
        Controller controller(&page);
        controller.dialogs.choose_folder = [second](QWidget*, const QString&) {
            return std::optional<QString>(second);
        };
        page.resize(1280, 900);
        page.show();
        controller.create_project(first, QStringLiteral("First"));
        QTRY_VERIFY_WITH_TIMEOUT(page._state.editable, kWriterWait);
        auto* panel = page.findChild<AiControlPanel*>(QStringLiteral("aiControlPanel"));
        QVERIFY(panel);
        click(button(panel, "Pause AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing paused"), 15000);
        click(button(panel, "Resume AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing enabled"),
                                  15000);
        const pid_t gate = attached_writer_pid(first, *page._state.sid);
        QVERIFY(gate > 0);
        QCOMPARE(::kill(gate, SIGSTOP), 0);  // the pause waits in the pipe
        click(button(panel, "Pause AI editing"));
        QTest::qWait(300);
        QCOMPARE(::kill(gate, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!controller.control_working, 15000);
        QVERIFY(controller.pending_control.has_value());

        page._open->trigger();
        QTRY_COMPARE_WITH_TIMEOUT(page._state.title, QStringLiteral("Second"), kWriterWait);
        QTRY_VERIFY_WITH_TIMEOUT(page._state.editable, kWriterWait);
        QVERIFY(!controller.pending_control.has_value());
        QTRY_VERIFY(button(panel, "Pause AI editing")->isEnabled());
        click(button(panel, "Pause AI editing"));
        QTRY_COMPARE_WITH_TIMEOUT(panel->status_text(), QStringLiteral("AI editing paused"), 15000);
        controller.close();
    }
};

QTEST_MAIN(RetryFlowTest)
#include "test_retry_flow.moc"
