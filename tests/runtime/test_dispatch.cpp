// The writer's dispatch table against the tool list it advertises, and the
// AI pause on every row: an agent is refused exactly the calls that would
// change the person's work.
#include <QTemporaryDir>
#include <QtTest>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "base/json.h"
#include "project_store.h"
#include "tool_catalog.h"
#include "tool_error.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

using Row = std::pair<std::string, std::string>;

// Whether a paused agent is refused each row of the dispatch table; a "*"
// row is tried with an action nobody offers.
struct PausedRow {
    const char* tool;
    const char* action;
    bool refused;
};
constexpr PausedRow kPaused[] = {
    {"doc", "status", false},
    {"doc", "new", true},
    {"doc", "open", true},
    {"doc", "bundle_save", true},
    {"doc", "bundle_load", true},
    {"doc", "ai_pause", false},
    {"doc", "ai_resume", false},
    {"doc", "recording_stop", false},
    {"doc", "prompt_register", false},
    {"doc", "recording_start", false},
    {"apply", "", true},
    {"history", "undo", true},
    {"history", "redo", true},
    {"history", "list", false},
    {"history", "*", true},
    {"inspect", "", false},
    {"export", "", true},
    {"input", "import", true},
    {"input", "select", true},
    {"input", "read", false},
    {"input", "*", true},
};

std::string listed(const std::set<Row>& rows) {
    std::string out;
    for (const auto& [tool, action] : rows) out += " " + tool + "/" + action;
    return out;
}

}  // namespace

class DispatchTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    std::optional<ProjectStore> store_;
    std::optional<Writer> writer_;
    std::string bundle_;

  private Q_SLOTS:
    // A paused project with a document and a saved bundle, so that every row
    // reaches its gate (bundle_load reads its bundle before it).
    void initTestCase() {
        QVERIFY(dir_.isValid());
        store_.emplace(dir_.path());
        WriterRole role;
        role.sid = "sid-dispatch";
        role.owner = true;
        role.actor = "human";
        role.client_key = "human:";
        writer_.emplace(*store_, role);
        writer_->open_session();
        int request = 0;
        auto edit = [&](const Json& context) {
            Json e = context;
            e["request_id"] = "r" + std::to_string(++request);
            return e;
        };
        Json r = writer_->call("doc", Json{{"action", "new"}, {"mode", "pixel"}});
        r = writer_->call(
            "doc",
            Json{{"action", "bundle_save"}, {"name", "kept"}, {"edit", edit(r["edit_context"])}});
        bundle_ = r["path"].get<std::string>();
        r = writer_->call("doc", Json{{"action", "ai_pause"}, {"edit", edit(r["edit_context"])}});
        QCOMPARE(r["ai_control"]["state"], Json("paused"));
        writer_->role().actor = "agent";
        writer_->role().client_key = "agent:dispatch";
    }

    // Every tool and action the tool list offers has its row, and every
    // named row is offered; a "*" row takes the actions a tool refuses only
    // once its gate and edit context have passed.
    void every_advertised_action_has_one_row() {
        std::set<Row> advertised, rows;
        std::set<std::string> tools;
        for (const Json& tool : tool_list(Json::array())) {
            const std::string name = tool["name"].get<std::string>();
            tools.insert(name);
            const Json* action = member(tool["inputSchema"]["properties"], "action");
            if (!action) {
                advertised.insert({name, ""});
                continue;
            }
            for (const Json& a : (*action)["enum"]) advertised.insert({name, a.get<std::string>()});
        }
        for (const WriterRoute& r : Writer::routes()) {
            const Row row{std::string(r.tool), std::string(r.action)};
            QVERIFY2(r.run, (row.first + "/" + row.second).c_str());
            if (r.action == "*") {
                QVERIFY2(tools.count(row.first), row.first.c_str());
                continue;
            }
            QVERIFY2(rows.insert(row).second, ("two rows for" + listed({row})).c_str());
        }
        std::set<Row> missing, extra;
        std::set_difference(advertised.begin(), advertised.end(), rows.begin(), rows.end(),
                            std::inserter(missing, missing.end()));
        std::set_difference(rows.begin(), rows.end(), advertised.begin(), advertised.end(),
                            std::inserter(extra, extra.end()));
        QVERIFY2(missing.empty(), ("offered without a row:" + listed(missing)).c_str());
        QVERIFY2(extra.empty(), ("a row nobody is offered:" + listed(extra)).c_str());
    }

    void paused_agent_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("refused");
        for (const PausedRow& r : kPaused)
            QTest::addRow("%s/%s", r.tool, r.action)
                << r.tool << (std::string(r.action) == "*" ? "sideways" : r.action) << r.refused;
    }

    // While the person has paused AI editing an agent may still look (status,
    // inspect, history list, its context) and record, and change nothing.
    void paused_agent() {
        QFETCH(QString, tool);
        QFETCH(QString, action);
        QFETCH(bool, refused);
        Json args = Json::object();
        if (!action.isEmpty()) args["action"] = action.toStdString();
        if (action == "bundle_load") args["path"] = bundle_;
        std::string code = "ok";
        try {
            writer_->call(tool.toStdString(), args);
        } catch (const ToolError& e) {
            code = e.code();
        }
        if (refused)
            QCOMPARE(QString::fromStdString(code), QString("ai_paused"));
        else
            QVERIFY2(code != "ai_paused", code.c_str());
    }

    // A new row of the dispatch table needs its decision in kPaused.
    void every_row_has_a_pause_decision() {
        std::set<Row> decided, rows;
        for (const PausedRow& r : kPaused) decided.insert({r.tool, r.action});
        for (const WriterRoute& r : Writer::routes())
            rows.insert({std::string(r.tool), std::string(r.action)});
        QCOMPARE(listed(rows), listed(decided));
    }

    // Unknown tools and actions keep their codes and words: agents match them.
    void unknown_calls_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("args");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::addRow("tool") << "draw"
                              << "{}"
                              << "unknown_tool"
                              << "There is no tool named draw.";
        QTest::addRow("doc action") << "doc"
                                    << "{\"action\":\"fly\"}"
                                    << "invalid_arguments"
                                    << "Unknown doc action: fly.";
        QTest::addRow("doc without action") << "doc"
                                            << "{}"
                                            << "invalid_arguments"
                                            << "Unknown doc action: .";
        QTest::addRow("doc viewer") << "doc"
                                    << "{\"action\":\"viewer\"}"
                                    << "unsupported_action"
                                    << "This writer has no viewer; the desktop app shows the "
                                       "session.";
        QTest::addRow("doc action not text") << "doc"
                                             << "{\"action\":7}"
                                             << "invalid_arguments"
                                             << "action must be text of at most 32 characters.";
    }

    void unknown_calls() {
        QFETCH(QString, tool);
        QFETCH(QString, args);
        QFETCH(QString, code);
        QFETCH(QString, message);
        try {
            writer_->call(tool.toStdString(), parse_json(args.toStdString()));
            QFAIL("answered");
        } catch (const ToolError& e) {
            QCOMPARE(QString::fromStdString(e.code()), code);
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }
};

QTEST_MAIN(DispatchTest)
#include "test_dispatch.moc"
