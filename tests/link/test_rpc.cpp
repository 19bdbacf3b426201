// McpClient against the real runtime, and against a scripted writer for the
// failures a real one cannot be made to show.
#include <QtTest>
#include <csignal>

#include "base/process.h"
#include "base/uuid.h"
#include "link/rpc.h"
#include "shell/i18n.h"

using namespace talvenor;

namespace {
// An unset variable reads as an empty string, and use_real_runtime() would then point the client
// at "/talvenor".
QString build_dir() {
    return qEnvironmentVariable("TALVENOR_BUILD_DIR");
}

// Builds the arguments of one "apply" call, bound to the edit context the client holds at this
// moment. Every call draws a new request_id, so two calls make two separate requests, while
// sending the same returned value again makes a retry of one request.
Json set_text(const McpClient& c, const std::string& id, const std::string& text) {
    Json edit = c.edit_context();
    edit.erase("shared");
    edit["request_id"] = new_uuid4().toStdString();
    return Json{{"ops", Json::array({Json{{"op", "set"}, {"id", id}, {"text", text}}})},
                {"edit", edit}};
}

// Turns a throw into a value the tests can compare. Only McpError is caught, so another exception
// type escapes to the test. When nothing is thrown the code is "none", which makes the caller's
// comparison of the code fail instead of passing silently.
McpError error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const McpError& e) {
        return e;
    }
    return McpError(LocalizedText::plain("no error"), "none");
}
}  // namespace

// Tests that need a particular writer choose it through environment variables before they build an
// McpClient. Those variables belong to the whole process and stay set from one slot to the next,
// so a new test should call use_real_runtime() or use_scripted() itself instead of relying on the
// order of slots.
class RpcTest : public QObject {
    Q_OBJECT
    QTemporaryDir scripted;  // a runtime folder whose cli.ts is the scripted writer

    void use_real_runtime() { qputenv("TALVENOR_RUNTIME", (build_dir() + "/talvenor").toUtf8()); }
    // The mode picks which failure the scripted writer plays. Call this before constructing the
    // client, because a child process gets its environment when it starts.
    void use_scripted(const QByteArray& mode) {
        qputenv("TALVENOR_RUNTIME", scripted.path().toUtf8());
        qputenv("SCRIPTED_WRITER_MODE", mode);
    }

  private Q_SLOTS:
    void initTestCase() {
        // Several tests compare whole message texts, which are the English ones.
        set_language("en");
        // QFile::copy does not create missing folders, so src/ has to exist first.
        QVERIFY(QDir().mkpath(scripted.path() + "/src"));
        QVERIFY(QFile::copy(
            qEnvironmentVariable("TALVENOR_SOURCE_DIR") + "/tests/link/scripted_writer.js",
            scripted.path() + "/src/cli.ts"));
    }

    void from_error_data() {
        QTest::addColumn<QByteArray>("error");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QByteArray>("details");
        // The numeric code -32000 gives way to the string code inside "data", and since "data" has
        // no "details" of its own, the whole of it becomes the details.
        QTest::newRow("json-rpc with data code")
            << QByteArray(
                   R"({"code":-32000,"message":"stale","data":{"code":"revision_conflict","current_rev":7}})")
            << "stale"
            << "revision_conflict" << QByteArray(R"({"code":"revision_conflict","current_rev":7})");
        QTest::newRow("tool error")
            << QByteArray(R"({"code":"project_busy","message":"busy","details":{"sid":"s1"}})")
            << "busy"
            << "project_busy" << QByteArray(R"({"sid":"s1"})");
        // A "details" object inside "data" wins over "data" itself, so the result is {"a":1}
        // without the "code" member beside it.
        QTest::newRow("nested details")
            << QByteArray(R"({"message":"m","data":{"code":"x","details":{"a":1}}})") << "m"
            << "x" << QByteArray(R"({"a":1})");
        // The number 5 does not count as a code, so the generic "mcp_error" is used. With neither
        // "data" nor "details" present, the whole error object is kept as details and the 5 is
        // still there to read.
        QTest::newRow("numeric code only")
            << QByteArray(R"({"code":5,"message":"m"})") << "m"
            << "mcp_error" << QByteArray(R"({"code":5,"message":"m"})");
        // A "details" member that is present but is an array yields an empty object. It does not
        // fall back to the whole error as the row above does.
        QTest::newRow("details not a map")
            << QByteArray(R"({"code":"c","message":"m","details":[1]})") << "m"
            << "c" << QByteArray("{}");
        // Without a message the person sees the error object itself as compact JSON.
        QTest::newRow("no message") << QByteArray(R"({"code":"c"})") << R"({"code":"c"})"
                                    << "c" << QByteArray(R"({"code":"c"})");
        QTest::newRow("not an object") << QByteArray(R"("plain failure")") << "plain failure"
                                       << "mcp_error" << QByteArray("{}");
        QTest::newRow("empty") << QByteArray("{}") << "{}"
                               << "mcp_error" << QByteArray("{}");
    }
    void from_error() {
        QFETCH(QByteArray, error);
        QFETCH(QString, message);
        QFETCH(QString, code);
        QFETCH(QByteArray, details);
        const McpError e = McpError::from_error(parse_json(error));
        QCOMPARE(e.message().text(), message);
        QCOMPARE(e.code(), code);
        // Both sides are compared as parsed values, so spacing in the rows does not matter.
        QCOMPARE(e.details(), parse_json(details));
    }

    void real_writer_edit_cycle() {
        use_real_runtime();
        QTemporaryDir project;
        McpClient client(project.path());
        QVERIFY(client.owns_writer());
        QVERIFY(client.sid() && !client.sid()->isEmpty());
        client.call("doc",
                    Json{{"action", "new"}, {"width", 320}, {"height", 200}, {"title", "t"}});
        // The client was given no revision by the test: its edit context follows the answers to
        // its own calls, to 1 after the new document and to 2 after the first apply.
        QCOMPARE(client.edit_context()["base_rev"], Json(1));
        // Kept in a variable because the retry below has to carry the same request_id. Its
        // base_rev is still 1 by then, while the document is at 2, and it must be answered all the
        // same.
        const Json args = set_text(client, "note", "from the app");
        client.call("apply", args);
        QCOMPARE(client.edit_context()["base_rev"], Json(2));
        // A retry of the same request is answered without a second change.
        client.call("apply", args);
        QCOMPARE(client.call("doc", Json{{"action", "status"}})["doc"]["rev"], Json(2));
        // A stale base is refused with the writer's code and details.
        Json stale = set_text(client, "note", "late");
        // set_text() has just bound this edit to revision 2, so the base is set back by hand. The
        // request_id is new, which keeps the writer from taking the edit for a retry of the first
        // one.
        stale["edit"]["base_rev"] = 1;
        const McpError conflict = error_of([&] { client.call("apply", stale); });
        QCOMPARE(conflict.code(), QString("revision_conflict"));
        QCOMPARE(conflict.details()["current_rev"], Json(2));
        client.close();
        client.close();  // harmless twice
        QVERIFY(!client.running());
    }

    void busy_project_and_attach() {
        use_real_runtime();
        QTemporaryDir project;
        McpClient owner(project.path());
        // The constructor itself throws while the owner is alive. The details name the session
        // that holds the project, which is the value a client needs in order to attach to it.
        const McpError busy = error_of([&] { McpClient second(project.path()); });
        QCOMPARE(busy.code(), QString("project_busy"));
        QCOMPARE(QString::fromStdString(busy.details()["sid"].get<std::string>()), *owner.sid());
        // The fourth argument asks for an existing session by its sid. Such a client shares the
        // owner's writer and reports that it does not own one.
        McpClient attached(project.path(), std::nullopt, {}, owner.sid());
        QVERIFY(!attached.owns_writer());
        QCOMPARE(attached.sid(), owner.sid());
        // The sid must match the running session: "nope" is refused in the constructor with
        // "document_changed", not with "project_busy".
        const McpError wrong =
            error_of([&] { McpClient other(project.path(), std::nullopt, {}, QString("nope")); });
        QCOMPARE(wrong.code(), QString("document_changed"));
    }

    // Which calls may have changed the project when their writer is lost:
    // that decides between an unknown outcome and a plain failure.
    void changes_state_data() {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("action");  // empty: no action member
        QTest::addColumn<bool>("changes");
        QTest::newRow("apply") << "apply"
                               << "" << true;
        QTest::newRow("input import") << "input"
                                      << "import" << true;
        QTest::newRow("input select") << "input"
                                      << "select" << true;
        QTest::newRow("input list") << "input"
                                    << "list" << false;
        // A missing action counts as harmless for "input" but as a change for "history" below, so
        // the two tools have different defaults and a common fallback would break one of these
        // rows.
        QTest::newRow("input without action") << "input"
                                              << "" << false;
        QTest::newRow("history undo") << "history"
                                      << "undo" << true;
        QTest::newRow("history redo") << "history"
                                      << "redo" << true;
        QTest::newRow("history without action") << "history"
                                                << "" << true;
        QTest::newRow("history diff") << "history"
                                      << "diff" << false;
        QTest::newRow("history list") << "history"
                                      << "list" << false;
        QTest::newRow("doc open") << "doc"
                                  << "open" << true;
        QTest::newRow("doc recording start") << "doc"
                                             << "recording_start" << true;
        QTest::newRow("doc recording stop") << "doc"
                                            << "recording_stop" << true;
        QTest::newRow("doc status") << "doc"
                                    << "status" << false;
        QTest::newRow("doc viewer") << "doc"
                                    << "viewer" << false;
        QTest::newRow("doc recording list") << "doc"
                                            << "recording_list" << false;
        QTest::newRow("doc recording status") << "doc"
                                              << "recording_status" << false;
        QTest::newRow("inspect") << "inspect"
                                 << "" << false;
        QTest::newRow("export") << "export"
                                << "png" << false;
    }
    void changes_state() {
        QFETCH(QString, tool);
        QFETCH(QString, action);
        QFETCH(bool, changes);
        // An empty column leaves the "action" member out altogether, which is a different case
        // from sending an empty string.
        const Json args =
            action.isEmpty() ? Json::object() : Json{{"action", action.toStdString()}};
        QCOMPARE(McpClient::changes_state(tool, args), changes);
    }

    void scripted_failures_data() {
        QTest::addColumn<QByteArray>("mode");
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("message");
        QTest::newRow("non-json line") << QByteArray("non_json") << "inspect"
                                       << "writer_closed"
                                       << "MCP sent a non-JSON response.";
        // The limit is 64 * 1024 * 1024 = 67108864 bytes. A line that passes it without a line end
        // is reported like a non-JSON line, with the size added on a second line.
        QTest::newRow("line without end")
            << QByteArray("endless_line") << "inspect"
            << "writer_closed"
            << "MCP sent a non-JSON response.\n(a line of more than 67108864 bytes)";
        // The same loss of the writer gives two results: "apply" may already have changed the
        // project, so its outcome is unknown, while the status row below can simply report a
        // closed writer.
        QTest::newRow("exit during apply")
            << QByteArray("exit") << "apply"
            << "outcome_unknown"
            << "The writer connection closed, so the change result cannot be confirmed.";
        QTest::newRow("exit during status") << QByteArray("exit") << "status"
                                            << "writer_closed"
                                            << "The production engine connection closed.";
        QTest::newRow("isError without text") << QByteArray("is_error_no_text") << "inspect"
                                              << "mcp_error"
                                              << "{}";
        QTest::newRow("json-rpc error") << QByteArray("rpc_error") << "apply"
                                        << "revision_conflict"
                                        << "stale base";
    }
    void scripted_failures() {
        QFETCH(QByteArray, mode);
        QFETCH(QString, tool);
        QFETCH(QString, code);
        QFETCH(QString, message);
        QTemporaryDir project;
        use_scripted(mode);
        McpClient client(project.path());
        QCOMPARE(client.sid(), std::optional<QString>("scripted-sid"));
        // "status" in the tool column is not a tool name. It stands for the "doc" tool with the
        // action "status", and the call below translates it.
        const Json args = tool == "status" ? Json{{"action", "status"}} : Json{{"x", 1}};
        const McpError e = error_of([&] {
            if (mode == "exit" && tool == "status") {
                client.call("inspect", Json::object());  // makes the writer exit
            }
            client.call(tool == "status" ? "doc" : tool, args);
        });
        QCOMPARE(e.code(), code);
        // Only the start is compared, because a closed-connection message can be followed by lines
        // the writer wrote to standard error, as the next test shows.
        QVERIFY2(e.message().text().startsWith(message), qPrintable(e.message().text()));
        if (code == "outcome_unknown") QCOMPARE(e.details(), (Json{{"reason", "writer_closed"}}));
        if (mode == "exit" && tool == "apply") QVERIFY(e.message().text().isEmpty() == false);
    }

    void standard_error_lines_join_the_closed_message() {
        QTemporaryDir project;
        use_scripted("exit");
        McpClient client(project.path());
        const McpError e = error_of([&] {
            // Uses request() directly instead of call(). The writer's two standard error lines
            // must follow the message in the order they were written, one per line.
            client.request("tools/call", Json{{"name", "inspect"}, {"arguments", Json::object()}});
        });
        QCOMPARE(e.code(), QString("writer_closed"));
        QCOMPARE(e.message().text(),
                 QString("The production engine connection closed.\nstatus asked\ngoing away"));
    }

    void late_answer_is_dropped() {
        QTemporaryDir project;
        use_scripted("late");
        McpClient client(project.path());
        // The first request gives up after 300 ms, and its answer arrives when nobody waits for it
        // any more. The next call must then return its own answer, marked "current", and not the
        // one left over from the first.
        const McpError timeout = error_of([&] {
            client.request("tools/call", Json{{"name", "x"}}, std::chrono::milliseconds(300));
        });
        // A tool call that times out here has an unknown outcome, whereas the "ping" in
        // timeout_and_cancel() times out with the plain code "timeout".
        QCOMPARE(timeout.code(), QString("outcome_unknown"));
        QCOMPARE(client.call("x", Json::object())["which"], Json("current"));
        QCOMPARE(client.edit_context()["base_rev"], Json(4));
    }

    void timeout_and_cancel() {
        QTemporaryDir project;
        use_scripted("silent");
        // The flag is shared because the detached thread below holds a copy of the pointer, so it
        // can still write to the flag after this test has returned.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        McpClient client(project.path(), std::nullopt, cancel);
        // A request that runs into its time limit leaves the client usable: the cancelled call
        // below goes through the same one.
        QCOMPARE(error_of([&] {
                     client.request("ping", Json::object(), std::chrono::milliseconds(300));
                 }).code(),
                 QString("timeout"));
        std::thread([cancel] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            *cancel = true;
        }).detach();
        QElapsedTimer t;
        t.start();
        const McpError e = error_of([&] { client.call("apply", Json::object()); });
        QCOMPARE(e.message().text(), QString("The production connection closed."));
        QCOMPARE(e.code(), QString("mcp_error"));
        // The thread sets the flag after about 200 ms, and the remaining 400 ms are the room given
        // to the client to notice it and return. The writer stays silent, so without the flag the
        // call would not end in this time.
        QVERIFY(t.elapsed() < 200 + 250 + 150);
    }

    void missing_project_is_an_mcp_error() {
        QTemporaryDir parent;
        const QString gone = parent.path() + "/no-such-project";
        // The folder is checked during construction, and the system's error text is reported
        // behind the path as an McpError, so callers need no second kind of error handling.
        const McpError e = error_of([&] { McpClient c(gone); });
        QCOMPARE(e.code(), QString("mcp_error"));
        QCOMPARE(e.message().text(), gone + ": No such file or directory");
    }

    void attach_to_another_session_is_refused() {
        QTemporaryDir project;
        use_scripted("other_session");
        // Here the client asks for "scripted-sid" but the writer answers for a different session.
        // The constructor has to compare the two and throw, or edits would go to a document the
        // person did not select.
        const McpError e = error_of(
            [&] { McpClient c(project.path(), std::nullopt, {}, QString("scripted-sid")); });
        QCOMPARE(e.code(), QString("document_changed"));
        QCOMPARE(e.message().text(),
                 QString("The connected writer differs from the selected session."));
    }

    void close_ends_a_request_waiting_on_another_thread() {
        QTemporaryDir project;
        use_scripted("silent");
        McpClient client(project.path());
        // close() runs on this thread while the main thread is blocked inside call(), so the
        // client must allow the two at the same time and wake the waiting request.
        std::thread closer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            client.close();
        });
        const McpError e = error_of([&] { client.call("inspect", Json::object()); });
        // Joined before the comparisons, because a failing QCOMPARE returns from the test at once,
        // and destroying a thread that is still joinable terminates the process.
        closer.join();
        QCOMPARE(e.code(), QString("writer_closed"));
        QVERIFY(!client.running());
    }
};

QTEST_GUILESS_MAIN(RpcTest)
#include "test_rpc.moc"
