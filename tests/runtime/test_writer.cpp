// The real runtime through its launcher: protocol handling, session file,
// edit safety, idempotency, per-actor history, the AI gate, bundles, exports
// and ownership.
#include <QtTest>
#include <csignal>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "raw_mcp.h"

using namespace talvenor;
using namespace talvenor::test;

// Each test talks to the runtime as a client would, through RawMcp, and checks both the replies
// and the files left in the project folder. Calls that change a document carry an edit context:
// mcp.edit() fetches the current one and with_edit adds it to the arguments. It has to be fetched
// anew after each change, since the base revision has moved on.
class WriterTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    QString root() const { return dir->path(); }

  private Q_SLOTS:
    // QtTest calls this before each test and each data row. The new folder replaces and removes
    // the previous one, so no session file or ownership carries over between rows.
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    // The codes are those of JSON-RPC 2.0: -32700 for text that is not JSON, -32600 for JSON that
    // is no valid request, -32601 for an unknown method and -32602 for bad parameters.
    void protocol_errors_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<int>("code");
        QTest::newRow("not json") << QByteArray("{oops") << -32700;
        // This parses as JSON, so it must be reported as a bad request and not as a parse error.
        QTest::newRow("not an object") << QByteArray("42") << -32600;
        QTest::newRow("no jsonrpc") << QByteArray(R"({"id":1,"method":"ping"})") << -32600;
        QTest::newRow("method not a string")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":5})") << -32600;
        QTest::newRow("unknown method")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"nope"})") << -32601;
        // The shape of params is checked even for ping, which succeeds with an empty object.
        QTest::newRow("params not structured")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"ping","params":3})") << -32602;
        // A missing tool name is a protocol error, whereas a name that no tool has is answered by
        // a tool result with ok false, as handshake_and_tools shows.
        QTest::newRow("tool name missing")
            << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{}})")
            << -32602;
    }
    // Sends the raw line without initialize, so both the error reply and the ping after it must
    // work before any handshake.
    void protocol_errors() {
        QFETCH(QByteArray, line);
        QFETCH(int, code);
        RawMcp mcp(root());
        mcp.send_line(line);
        const auto reply = mcp.next();
        // Stops here if no reply came, before the line below dereferences it.
        QVERIFY(reply);
        QCOMPARE((*reply)["error"]["code"].get<int>(), code);
        // The server keeps serving after a bad message.
        QVERIFY(mcp.rpc("ping", Json::object()).contains("result"));
    }

    void handshake_and_tools() {
        RawMcp mcp(root());
        const Json init = mcp.initialize("some-agent");
        QCOMPARE(init["result"]["protocolVersion"], Json("2025-03-26"));
        const Json tools = mcp.rpc("tools/list", Json::object())["result"]["tools"];
        QStringList names;
        for (const Json& t : tools) {
            names << QString::fromStdString(t["name"].get<std::string>());
            QCOMPARE(t["inputSchema"]["type"], Json("object"));
        }
        // Compares the order too, so adding, removing or reordering a tool means changing this
        // list.
        QCOMPARE(names, QStringList({"doc", "apply", "history", "inspect", "input", "export"}));
        const Json unknown = mcp.tool("nope", Json::object());
        QCOMPARE(unknown["ok"], Json(false));
        QCOMPARE(unknown["error"]["code"], Json("unknown_tool"));
    }

    // Follows one session from a new document to its regular end and checks the session file at
    // both points: active with a matching PNG while the runtime runs, closed after it has exited.
    void new_document_writes_a_valid_session() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        const Json created = mcp.tool(
            "doc", Json{{"action", "new"}, {"width", 640}, {"height", 480}, {"title", "Poster"}});
        QCOMPARE(created["ok"], Json(true));
        QCOMPARE(created["doc"]["canvas"], Json::array({640, 480}));
        QVERIFY(created["objects"].size() >= 2);
        Json session;
        // validate_session returns an empty string for a valid file and fills in the parsed
        // session, which the next checks read.
        QCOMPARE(validate_session(root(), &session), QString());
        QCOMPARE(session["status"], Json("active"));
        QCOMPARE(session["doc"]["title"], Json("Poster"));
        // The session file stores the path relative to the project folder.
        const QImage png(
            root() + "/" +
            QString::fromStdString(session["current"]["png"]["path"].get<std::string>()));
        QCOMPARE(png.size(), QSize(640, 480));
        // Closing the input is the regular way to end. The process must have exited before the
        // file is read again, or the status could still be active.
        mcp.close_input();
        QVERIFY(mcp.process().wait_for(std::chrono::seconds(10)));
        QCOMPARE(validate_session(root(), &session), QString());
        QCOMPARE(session["status"], Json("closed"));
    }

    // Each fault is a key that edit_context_is_checked turns into one change to a valid edit
    // context. An absent or mistyped part gives precondition_required, while a well-formed context
    // that doesn't match the current state gets a conflict code.
    void edit_context_is_checked_data() {
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("code");
        QTest::newRow("missing edit") << "missing"
                                      << "precondition_required";
        QTest::newRow("no request id") << "no_request_id"
                                       << "precondition_required";
        QTest::newRow("stale base") << "stale"
                                    << "revision_conflict";
        QTest::newRow("other session") << "sid"
                                       << "document_changed";
        QTest::newRow("other document") << "doc"
                                        << "document_changed";
        // A JSON true must not be read as revision 1.
        QTest::newRow("boolean base") << "bool_base"
                                      << "precondition_required";
    }
    void edit_context_is_checked() {
        QFETCH(QString, fault);
        QFETCH(QString, code);
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        // This edit must succeed first: it gives the stale row an older revision to name and
        // leaves the text "one" that the last check looks for.
        QCOMPARE(mcp.tool("apply", with_edit(set_text("note", "one"), mcp.edit()))["ok"],
                 Json(true));
        // Starts from arguments that would be accepted, so the single fault put in below is the
        // only reason for a refusal.
        Json args = with_edit(set_text("note", "two"), mcp.edit());
        if (fault == "missing") args.erase("edit");
        if (fault == "no_request_id") args["edit"].erase("request_id");
        if (fault == "stale") args["edit"]["base_rev"] = args["edit"]["base_rev"].get<int>() - 1;
        if (fault == "sid") args["edit"]["sid"] = "another";
        if (fault == "doc") args["edit"]["doc"] = "doc-other";
        if (fault == "bool_base") args["edit"]["base_rev"] = true;
        const Json r = mcp.tool("apply", args);
        QCOMPARE(r["ok"], Json(false));
        QCOMPARE(QString::fromStdString(r["error"]["code"].get<std::string>()), code);
        // Nothing was applied.
        QCOMPARE(mcp.tool("inspect", Json{{"lod", "full"}})["objects"][3]["text"], Json("one"));
    }

    // A client that lost a reply can send its request again. The same id with the same content
    // returns the first result without another edit; the same id with other content is refused, as
    // the old result would not be an answer to it.
    void repeated_request_id_applies_once() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        // The request id is part of these arguments, so sending them twice repeats the id as well.
        const Json args = with_edit(set_text("note", "hello"), mcp.edit());
        const Json first = mcp.tool("apply", args);
        const Json again = mcp.tool("apply", args);
        QCOMPARE(again, first);
        // One edit after the new document gives revision 2. Had the repeat been applied too, it
        // would be 3.
        QCOMPARE(mcp.tool("doc", Json{{"action", "status"}})["doc"]["rev"], Json(2));
        Json other = args;
        other["ops"][0]["text"] = "changed";
        const Json refused = mcp.tool("apply", other);
        QCOMPARE(refused["error"]["code"], Json("idempotency_conflict"));
    }

    void ops_are_all_or_nothing() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        // The first op is valid and the second names an unknown object, so the batch fails after
        // work that could already have been done.
        Json args{
            {"ops", Json::array(
                        {Json{{"op", "add"}, {"kind", "rect"}, {"bbox", Json::array({1, 2, 3, 4})}},
                         Json{{"op", "delete"}, {"id", "missing"}}})}};
        const Json r = mcp.tool("apply", with_edit(args, mcp.edit()));
        QCOMPARE(r["error"]["code"], Json("object_not_found"));
        // The index counts from 0 and points at the delete.
        QCOMPARE(r["error"]["details"]["index"], Json(1));
        // A new document has 4 objects; 5 would mean that the rectangle from the failed batch had
        // stayed.
        QCOMPARE(mcp.tool("inspect", Json::object())["objects"].size(), 4u);
    }

    // Two clients share one session and edit different objects in turn. Undo and redo must walk
    // each client's own changes, even when the other's edit is the newest in the document.
    void history_is_per_actor() {
        RawMcp agent(root());
        agent.initialize("agent");
        agent.tool("doc", Json{{"action", "new"}});
        const std::string sid = agent.tool("doc", Json{{"action", "status"}})["session"];
        // Attaching with the owner's session id lets a second client join a project that is
        // already owned.
        RawMcp human(root(), {"--attach-session", QString::fromStdString(sid)});
        human.initialize("talvenor-desktop", true);
        QCOMPARE(
            agent.tool("apply", with_edit(set_text("title", "agent title"), agent.edit()))["ok"],
            Json(true));
        QCOMPARE(human.tool("apply", with_edit(set_text("note", "human note"), human.edit()))["ok"],
                 Json(true));
        // The agent's undo takes back the agent's change only.
        QCOMPARE(agent.tool("history",
                            with_edit(Json{{"action", "undo"}, {"steps", 1}}, agent.edit()))["ok"],
                 Json(true));
        Json objects = agent.tool("inspect", Json{{"lod", "full"}})["objects"];
        // Index 1 is the title and index 3 the note. The title is back at its default although the
        // human's edit came later, and that edit is still there.
        QCOMPARE(objects[1]["text"], Json("Untitled"));
        QCOMPARE(objects[3]["text"], Json("human note"));
        QCOMPARE(agent.tool("history", with_edit(Json{{"action", "redo"}}, agent.edit()))["ok"],
                 Json(true));
        objects = agent.tool("inspect", Json{{"lod", "full"}})["objects"];
        QCOMPARE(objects[1]["text"], Json("agent title"));
        // Undoing a change that someone else has since overwritten is refused.
        QCOMPARE(
            human.tool("apply", with_edit(set_text("title", "human title"), human.edit()))["ok"],
            Json(true));
        // The agent's last change set the title to "agent title", but the title now reads "human
        // title". Undoing would wipe out the human's text, so it is refused.
        const Json refused =
            agent.tool("history", with_edit(Json{{"action", "undo"}}, agent.edit()));
        QCOMPARE(refused["error"]["code"], Json("history_conflict"));
        // The human has undone nothing, so there is nothing to redo, whatever the agent has
        // undone.
        const Json empty = human.tool("history", with_edit(Json{{"action", "redo"}}, human.edit()));
        QCOMPARE(empty["error"]["code"], Json("history_empty"));
    }

    // Follows the gate through pause and resume with a human owner and an attached agent. The
    // epoch rises by one at each switch, from 0 to 1 on pause and to 2 on resume, so a request
    // made for an earlier state can be told apart.
    void ai_gate() {
        RawMcp human(root());
        human.initialize("talvenor-desktop", true);
        human.tool("doc", Json{{"action", "new"}});
        const std::string sid = human.tool("doc", Json{{"action", "status"}})["session"];
        RawMcp agent(root(), {"--attach-session", QString::fromStdString(sid)});
        agent.initialize("assistant");
        // The agent's edit context is valid; it is refused because an agent may not work the gate.
        QCOMPARE(agent.tool("doc",
                            with_edit(Json{{"action", "ai_pause"}}, agent.edit()))["error"]["code"],
                 Json("ai_control_forbidden"));
        const Json paused =
            human.tool("doc", with_edit(Json{{"action", "ai_pause"}}, human.edit()));
        QCOMPARE(paused["ai_control"],
                 (Json{{"state", "paused"}, {"epoch", 1}, {"inference_control", "unavailable"}}));
        Json session;
        QCOMPARE(validate_session(root(), &session), QString());
        QCOMPARE(session["ai_control"]["state"], Json("paused"));
        // The context is current here too, so the pause alone stops the edit. The human's edit
        // below goes through while the gate stays paused.
        QCOMPARE(agent.tool("apply",
                            with_edit(set_text("note", "agent"), agent.edit()))["error"]["code"],
                 Json("ai_paused"));
        QCOMPARE(human.tool("apply", with_edit(set_text("note", "human"), human.edit()))["ok"],
                 Json(true));
        // A stale gate epoch is refused; the current one resumes with an instruction.
        Json stale = human.edit();
        // Epoch 0 is the state before the pause, while the gate now stands at 1. A resume must
        // name the pause it ends.
        stale["control_epoch"] = 0;
        QCOMPARE(human.tool("doc", Json{{"action", "ai_resume"}, {"edit", stale}})["error"]["code"],
                 Json("context_stale"));
        Json edit = human.edit();
        edit["control_epoch"] = 1;
        const Json resumed = human.tool(
            "doc", Json{{"action", "ai_resume"}, {"text", "Keep it blue"}, {"edit", edit}});
        QCOMPARE(resumed["ai_control"]["state"], Json("running"));
        QCOMPARE(resumed["ai_control"]["epoch"], Json(2));
        // The text given on resume reaches the agent through its own status call.
        QCOMPARE(agent.tool("doc", Json{{"action", "status"}})["ai_instruction"]["text"],
                 Json("Keep it blue"));
        QCOMPARE(agent.tool("apply", with_edit(set_text("note", "agent"), agent.edit()))["ok"],
                 Json(true));
    }

    // Saves a bundle, checks its files against the manifest, loads it again and then changes one
    // file to see it refused.
    void bundle_round_trip_and_tampering() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}, {"title", "Saved"}});
        mcp.tool("apply", with_edit(set_text("note", "kept in the bundle"), mcp.edit()));
        const Json saved = mcp.tool(
            "doc", with_edit(Json{{"action", "bundle_save"}, {"name", "first"}}, mcp.edit()));
        QCOMPARE(saved["path"], Json(".talvenor/bundles/first.talvenor"));
        const QString bundle = root() + "/.talvenor/bundles/first.talvenor";
        const Json manifest = parse_json(read_regular_limited(bundle + "/manifest.json", 1 << 20));
        QCOMPARE(manifest["files"].size(), 3u);
        for (const Json& f : manifest["files"]) {
            const QByteArray bytes = read_regular_limited(
                bundle + "/" + QString::fromStdString(f["path"].get<std::string>()), 1 << 26);
            // The manifest lists a digest for each file, which must match the bytes on disk.
            QCOMPARE(sha256_hex(bytes), f["sha256"].get<std::string>());
        }
        // Loading takes an absolute path here and, unlike saving, no edit context.
        const Json loaded =
            mcp.tool("doc", Json{{"action", "bundle_load"}, {"path", bundle.toStdString()}});
        QCOMPARE(loaded["ok"], Json(true));
        QCOMPARE(mcp.tool("inspect", Json{{"lod", "full"}})["objects"][3]["text"],
                 Json("kept in the bundle"));
        QCOMPARE(validate_session(root()), QString());
        // A bundle whose scene no longer matches its manifest is refused.
        QFile scene(bundle + "/scene.json");
        // One added space leaves scene.json valid JSON with the same meaning, so only a comparison
        // of the bytes with the manifest can notice the change.
        QVERIFY(scene.open(QIODevice::Append));
        scene.write(" ");
        scene.close();
        const Json refused =
            mcp.tool("doc", Json{{"action", "bundle_load"}, {"path", bundle.toStdString()}});
        QCOMPARE(refused["error"]["code"], Json("invalid_bundle"));
        // The name becomes part of a path under the bundles folder, so one that climbs out of it
        // is refused as an argument.
        QCOMPARE(mcp.tool("doc", with_edit(Json{{"action", "bundle_save"}, {"name", "../x"}},
                                           mcp.edit()))["error"]["code"],
                 Json("invalid_arguments"));
    }

    // Relative paths count from the project folder. The store row shows that lying inside the
    // project is not enough, as the runtime's own data is closed to exports.
    void export_paths_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("default folder") << "out/a.png" << true;
        QTest::newRow("parent") << "../a.png" << false;
        QTest::newRow("store") << ".talvenor/store/a.png" << false;
        QTest::newRow("absolute outside") << "/tmp/talvenor-export.png" << false;
    }
    void export_paths() {
        QFETCH(QString, path);
        QFETCH(bool, accepted);
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}, {"width", 200}, {"height", 100}});
        const Json r = mcp.tool("export", Json{{"format", "png"}, {"path", path.toStdString()}});
        QCOMPARE(r["ok"], Json(accepted));
        // A refused export has no file or digest to check.
        if (!accepted) return;
        const QByteArray bytes = read_regular_limited(root() + "/" + path, 1 << 24);
        // The digest in the reply must be that of the bytes that reached the disk, not just of the
        // image in memory.
        QCOMPARE(sha256_hex(bytes), r["sha256"].get<std::string>());
        QCOMPARE(QImage::fromData(bytes).size(), QSize(200, 100));
    }

    // A project has one owner at a time. A second client that doesn't attach is turned away, as is
    // one that attaches with a wrong id, and the project becomes free when the owner ends.
    void ownership() {
        RawMcp owner(root());
        owner.initialize("agent");
        const std::string sid = owner.tool("doc", Json{{"action", "status"}})["session"];
        RawMcp second(root());
        // Sends initialize by hand, because the refusal is expected as its JSON-RPC error.
        const Json busy = second.rpc("initialize", Json{{"protocolVersion", "2025-03-26"},
                                                        {"capabilities", Json::object()}});
        QCOMPARE(busy["error"]["data"]["code"], Json("project_busy"));
        // The refusal names the running session, which is the id a client needs to attach instead.
        QCOMPARE(busy["error"]["data"]["details"]["sid"], Json(sid));
        RawMcp wrong(root(), {"--attach-session", "not-the-sid"});
        const Json refused = wrong.rpc("initialize", Json{{"protocolVersion", "2025-03-26"},
                                                          {"capabilities", Json::object()}});
        QCOMPARE(refused["error"]["data"]["code"], Json("document_changed"));
        // Once the owner ends, the project can be owned again at once.
        owner.close_input();
        // Waits for the owner to exit; until then the next client could still find the project
        // busy.
        QVERIFY(owner.process().wait_for(std::chrono::seconds(10)));
        RawMcp next(root());
        QVERIFY(next.initialize("agent").contains("result"));
        // Taking over starts a new session rather than continuing the old one.
        QVERIFY(next.tool("doc", Json{{"action", "status"}})["session"] != Json(sid));
    }

    // The launcher gets SIGKILL and so can't tidy up or pass anything on. The core has to notice
    // the loss by itself, close the session and give up the project.
    void killed_launcher_closes_the_session() {
        RawMcp mcp(root());
        mcp.initialize("agent");
        mcp.tool("doc", Json{{"action", "new"}});
        ::kill(mcp.process().pid(), SIGKILL);  // the launcher, not the core
        // Waits for the launcher only. The core may still be running afterwards, which is why the
        // session file is polled below.
        QVERIFY(mcp.process().wait_for(std::chrono::seconds(5)));
        // The core follows its parent and marks the session closed.
        Json session;
        // Tries again until both parts hold or 10 seconds pass. validate_session has to come
        // first, as it fills the session whose status is then read.
        QTRY_VERIFY_WITH_TIMEOUT(
            validate_session(root(), &session).isEmpty() && session["status"] == "closed", 10000);
        RawMcp again(root());
        QVERIFY(again.initialize("agent").contains("result"));
    }

    // However the session ends, a recording it was making is never left
    // "recording" with nobody to stop it: it is finished as incomplete, in
    // the session file and in its manifest alike.
    void session_end_finishes_a_running_recording_data() {
        QTest::addColumn<QString>("ending");
        QTest::newRow("input closed") << "close";
        QTest::newRow("launcher killed") << "launcher";
        QTest::newRow("writer killed, then taken over") << "core";
    }
    // Starts a recording, ends the session in the way the row names and waits until the session
    // file shows no active recording. The one recording listed must then be the one that was
    // started, marked incomplete.
    void session_end_finishes_a_running_recording() {
        QFETCH(QString, ending);
        // Only the core row passes true as the third argument; the process killed below is then
        // the writer itself, so nothing is left to finish the recording.
        auto mcp = std::make_unique<RawMcp>(root(), QStringList(), ending == "core");
        mcp->initialize("talvenor-desktop", true);
        mcp->tool("doc", Json{{"action", "new"}});
        const Json started = mcp->tool("doc", Json{{"action", "recording_start"}});
        QVERIFY2(started.value("ok", false), started.dump().c_str());
        // Kept from the reply, since the process that gave it is about to end.
        const Json id = started["recording"]["recording_id"];
        if (ending == "close")
            mcp->close_input();
        else
            ::kill(mcp->process().pid(), SIGKILL);
        QVERIFY(mcp->process().wait_for(std::chrono::seconds(10)));
        std::unique_ptr<RawMcp> next;
        if (ending == "core") {
            // Killed outright nothing runs at its end; the next owner finishes it.
            Json left;
            QVERIFY(validate_session(root(), &left).isEmpty());
            // The file must still show the recording as active, otherwise the next owner would
            // have nothing to finish and the row would test nothing.
            QVERIFY(left["recordings"]["active"].is_object());
            next = std::make_unique<RawMcp>(root());
            QVERIFY(next->initialize("agent").contains("result"));
        }
        Json session;
        // Polls because in the launcher row the core finishes its work after the process waited
        // for above has gone.
        QTRY_VERIFY_WITH_TIMEOUT(validate_session(root(), &session).isEmpty() &&
                                     session["recordings"]["active"].is_null(),
                                 10000);
        const Json items = session["recordings"]["items"];
        QCOMPARE(items.size(), std::size_t(1));
        // The same id shows that the started recording was finished and not replaced by a new
        // entry.
        QCOMPARE(items[0]["recording_id"], id);
        QCOMPARE(items[0]["status"], Json("incomplete"));
        const QByteArray manifest = read_regular_limited(
            root() + "/" + QString::fromStdString(items[0]["path"].get<std::string>()), 1 << 24);
        // The manifest changes when the recording is finished, so the digest in the session file
        // must have been updated with it. A match shows that the two files agree.
        QCOMPARE(sha256_hex(manifest), items[0]["sha256"].get<std::string>());
        QCOMPARE(parse_json(manifest)["status"], Json("incomplete"));
    }
};

QTEST_MAIN(WriterTest)
#include "test_writer.moc"
