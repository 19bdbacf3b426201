// Owner and attached writers changing one project at once while a third
// process validates the session file, and a writer killed mid-change.
#include <QtTest>
#include <csignal>
#include <thread>

#include "base/uuid.h"
#include "raw_mcp.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// Sets object id's text, re-reading the edit base after each conflict.
void edit_until_applied(RawMcp& mcp, const std::string& id, const std::string& text,
                        int& conflicts) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        Json args{{"ops", Json::array({Json{{"op", "set"}, {"id", id}, {"text", text}}})},
                  {"edit", mcp.edit()}};
        const Json r = mcp.tool("apply", args);
        if (r.value("ok", false)) return;
        // A conflict is the one error worth another attempt; anything else ends the loop at once
        // with the whole reply as the message.
        if (r["error"]["code"] != "revision_conflict") throw std::runtime_error(dump_compact(r));
        ++conflicts;
    }
    throw std::runtime_error("never applied");
}
}  // namespace

class ConcurrencyTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void owner_and_attached_interleave() {
        QTemporaryDir dir;
        RawMcp owner(dir.path());
        owner.initialize("agent-a");
        owner.tool("doc", Json{{"action", "new"}});
        const std::string sid = owner.tool("doc", Json{{"action", "status"}})["session"];
        // The second writer joins the owner's session by its id, so the owner must have created
        // the document and reported its session first.
        RawMcp attached(dir.path(), {"--attach-session", QString::fromStdString(sid)});
        attached.initialize("agent-b");

        ChildProcess reader;
        // The reader starts before the first edit so that its reads overlap the writes.
        reader.start(build_dir() + "/tests/session_reader", {dir.path()});
        const int outFd = reader.take_stdout();

        // The new document is revision 1, so twelve changes from each of two writers must end at 1
        // + 2 * 12 = 25.
        constexpr int kEach = 12;
        int conflictsA = 0, conflictsB = 0;
        std::string failure;
        std::thread a([&] {
            try {
                for (int i = 0; i < kEach; ++i)
                    edit_until_applied(owner, "title", "a" + std::to_string(i), conflictsA);
            } catch (const std::exception& e) {
                // An exception leaving a std::thread would terminate the whole test program, so
                // its text is handed over here. The main thread reads it after join, which is why
                // it needs no lock.
                failure = e.what();
            }
        });
        for (int i = 0; i < kEach; ++i)
            edit_until_applied(attached, "note", "b" + std::to_string(i), conflictsB);
        a.join();
        QVERIFY2(failure.empty(), failure.c_str());

        // Input is closed first, then output is drained, then the exit is awaited; waiting before
        // draining could hang on a full pipe.
        reader.close_stdin();
        const Json report = parse_json(read_all(outFd, 1 << 16));
        QVERIFY(reader.wait_for(std::chrono::seconds(10)));
        // Without at least one read, the two checks below would pass without having tested
        // anything.
        QVERIFY(report["reads"].get<long long>() > 0);
        QVERIFY2(report["invalid"] == 0, dump_compact(report).c_str());
        QCOMPARE(report["went_back"], Json(false));

        Json session;
        QCOMPARE(validate_session(dir.path(), &session), QString());
        // No change was lost: one revision per change, numbered without gaps.
        QCOMPARE(session["doc"]["rev"], Json(1 + 2 * kEach));
        long long expected = 1;
        for (const Json& r : session["revisions"]) QCOMPARE(r["rev"].get<long long>(), expected++);
        const Json objects = owner.tool("inspect", Json{{"lod", "full"}})["objects"];
        // The last texts are a11 and b11. Asking the owner for both also shows that it sees the
        // attached writer's changes.
        QCOMPARE(objects[1]["text"], Json("a" + std::to_string(kEach - 1)));
        QCOMPARE(objects[3]["text"], Json("b" + std::to_string(kEach - 1)));
    }

    void killed_mid_change_leaves_a_valid_session() {
        QTemporaryDir dir;
        {
            RawMcp writer(dir.path(), {}, true);
            writer.initialize("agent");
            writer.tool("doc", Json{{"action", "new"}});
            // The base is fetched once and then advanced by hand, because waiting for replies
            // would leave nothing in flight when the writer is killed. Change i is sent against
            // the first base plus i.
            Json edit = writer.edit();
            // A stream of changes that are not awaited; the writer dies among them.
            for (int i = 0; i < 40; ++i) {
                edit["request_id"] = new_uuid4().toStdString();
                Json args{{"ops", Json::array({Json{{"op", "add"},
                                                    {"kind", "rect"},
                                                    {"bbox", Json::array({i, i, 10, 10})}}})},
                          {"edit", edit}};
                writer.send_line(QByteArray::fromStdString(
                    dump_compact(Json{{"jsonrpc", "2.0"},
                                      {"id", 100 + i},
                                      {"method", "tools/call"},
                                      {"params", Json{{"name", "apply"}, {"arguments", args}}}})));
                // Follow the base forward so every change applies.
                edit["base_rev"] = edit["base_rev"].get<long long>() + 1;
            }
            QVERIFY(writer.next());  // at least one change is under way
            ::kill(writer.process().pid(), SIGKILL);
            // The process must be gone before the file is checked, so that nothing can still be
            // writing to it.
            QVERIFY(writer.process().wait_for(std::chrono::seconds(5)));
        }
        Json before;
        // This check comes before the reopening, so it judges what the kill left behind and not
        // what a new writer may have repaired.
        QCOMPARE(validate_session(dir.path(), &before), QString());
        RawMcp reopened(dir.path());
        QVERIFY(reopened.initialize("agent").contains("result"));
        const Json status = reopened.tool("doc", Json{{"action", "status"}});
        QCOMPARE(status["status"], Json("active"));
        // How many of the forty changes survive depends on timing, so no fixed revision is
        // expected. Reopening may move the revision forward but must not lose any that were
        // already in the file.
        QVERIFY(status["doc"]["rev"].get<long long>() >= before["doc"]["rev"].get<long long>());
        Json after;
        QCOMPARE(validate_session(dir.path(), &after), QString());
        QCOMPARE(after["doc"]["rev"], status["doc"]["rev"]);
        // The recovered session must also accept a new change, not just load.
        QCOMPARE(reopened.tool("apply",
                               Json{{"ops", Json::array({Json{{"op", "delete"}, {"id", "note"}}})},
                                    {"edit", reopened.edit()}})["ok"],
                 Json(true));
    }
};

QTEST_MAIN(ConcurrencyTest)
#include "test_concurrency.moc"
