// The "Connect an AI client" window: the ready-to-paste configuration for the
// open project (mcpServers JSON and command line, --join), copy buttons, and
// the agents connected now as the session lists them, in both languages.
#include <QApplication>
#include <QClipboard>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "base/json.h"
#include "shell/i18n.h"
#include "store/state_record.h"
#include "workspace/connect_dialog.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

namespace {

Json inputs_with(const Json& clients) {
    return Json{
        {"assets", Json::array()}, {"context_rev", 0}, {"stale", false}, {"clients", clients}};
}

}  // namespace

class ConnectDialogTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void init() { set_language("ko"); }

    void shows_the_configuration_of_the_open_project() {
        QString root = QStringLiteral("/tmp/some project");
        Json inputs = inputs_with(Json::array());
        ConnectDialog dialog([&] { return std::pair<QString, Json>{root, inputs}; });
        const Json config = parse_json(dialog.configuration().toStdString());
        const Json& server = config["mcpServers"]["talvenor"];
        QVERIFY(server["command"].is_string());
        Json args = server["args"];
        QVERIFY(std::find(args.begin(), args.end(), Json("/tmp/some project")) != args.end());
        // A development build runs the launcher with --join; a package names talvenor-mcp,
        // which adds it.
        QVERIFY(server["command"] == "talvenor-mcp" ||
                std::find(args.begin(), args.end(), Json("--join")) != args.end());
        auto* command = dialog.findChild<QLineEdit*>(QStringLiteral("connectAiClientCommand"));
        QVERIFY(command->text().contains(QStringLiteral("'/tmp/some project'")));
        QCOMPARE(command->cursorPosition(), 0);  // shows the program first
        // The copy buttons put exactly what is shown on the clipboard.
        dialog.copy_configuration();
        QCOMPARE(QApplication::clipboard()->text(), dialog.configuration());
        dialog.copy_command();
        QCOMPARE(QApplication::clipboard()->text(), command->text());
        // Another project: the configuration follows it.
        root = QStringLiteral("/tmp/other");
        dialog.refresh();
        QVERIFY(dialog.configuration().contains(QStringLiteral("/tmp/other")));
    }

    void lists_the_agents_connected_now() {
        Json inputs = inputs_with(Json::array(
            {Json{{"actor", "human"},
                  {"client_id", "human:talvenor-desktop"},
                  {"connections", Json::array({Json{{"pid", 1}, {"client", "talvenor-desktop"}}})}},
             Json{{"actor", "agent"}, {"client_id", "agent:gone"}},
             Json{{"actor", "agent"},
                  {"client_id", "agent:claude"},
                  {"connections",
                   Json::array({Json{{"pid", 2}, {"client", "claude"}, {"vision", true}}})}}}));
        ConnectDialog dialog([&] { return std::pair<QString, Json>{"/tmp/p", inputs}; });
        QCOMPARE(dialog.agents(), QStringList{QStringLiteral("claude · 비전 켜짐")});
        auto* list = dialog.findChild<QListWidget*>(QStringLiteral("connectAiClientAgents"));
        QCOMPARE(list->count(), 1);
        set_language("en");
        dialog.refresh();
        QCOMPARE(list->item(0)->text(), QStringLiteral("claude · vision on"));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("Connect an AI client"));
        // The agent disconnects: the list empties and says so.
        inputs = inputs_with(Json::array());
        dialog.refresh();
        QCOMPARE(list->count(), 0);
    }

    // A tab in the background whose project an agent changed is marked until shown.
    void background_tab_marked_until_shown() {
        DocumentTab tab;
        StateRecord s;
        s.doc = Json{{"id", "d1"}};
        auto revision = [&](int rev, const char* actor) {
            s.revisions.push_back(Json{{"rev", rev}, {"doc", "d1"}, {"actor", actor}});
        };
        revision(1, "human");
        note_agent_changes(tab, s, false);  // first look: what is there is seen
        QVERIFY(!tab.agent_changed);
        revision(2, "human");  // the person's own change elsewhere: no mark
        note_agent_changes(tab, s, false);
        QVERIFY(!tab.agent_changed);
        revision(3, "agent");
        note_agent_changes(tab, s, false);
        QVERIFY(tab.agent_changed);
        note_agent_changes(tab, s, false);  // stays until shown
        QVERIFY(tab.agent_changed);
        note_agent_changes(tab, s, true);
        QVERIFY(!tab.agent_changed);
        note_agent_changes(tab, s, false);  // seen: nothing new
        QVERIFY(!tab.agent_changed);
        // An agent opens another document of the project in the background.
        s.doc = Json{{"id", "d2"}};
        s.revisions.push_back(Json{{"rev", 1}, {"doc", "d2"}, {"actor", "agent"}});
        note_agent_changes(tab, s, false);
        QVERIFY(tab.agent_changed);
    }

    void without_a_project_nothing_to_copy() {
        ConnectDialog dialog([] { return std::pair<QString, Json>{}; });
        QVERIFY(dialog.configuration().isEmpty());
        for (QPushButton* b : dialog.findChildren<QPushButton*>())
            if (b->text() != QStringLiteral("닫기")) QVERIFY(!b->isEnabled());
    }
};

QTEST_MAIN(ConnectDialogTest)
#include "test_connect_dialog.moc"
