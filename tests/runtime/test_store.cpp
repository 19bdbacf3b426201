// The writer's store in process: what stays bounded however long the history
// (head, session file, revision folders, request records), a project left by
// the whole-state writer, and writes below an opened folder.
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>

#include "base/safe_file.h"
#include "base/uuid.h"
#include "confined_dir.h"
#include "project_store.h"
#include "tool_error.h"
#include "writer.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// A writer owning a project in a temporary folder.
struct Owned {
    QTemporaryDir dir;
    std::optional<ProjectStore> store;
    WriterRole role;
    std::optional<FileLock> lock;
    std::optional<Writer> writer;

    Owned() { start(); }
    void start() {
        store.emplace(dir.path());
        role.sid = new_uuid4().toStdString();
        role.owner = true;
        role.client_key = "agent:test";
        lock = store->claim_ownership(role.sid);
        writer.emplace(*store, role);
        writer->open_session();
    }
    Json edit() {
        Json e = writer->call("doc", Json{{"action", "status"}})["edit_context"];
        e.erase("shared");
        e["request_id"] = new_uuid4().toStdString();
        return e;
    }
    Json set_text(const std::string& id, const std::string& text, const std::string& note = {}) {
        Json args{{"ops", Json::array({Json{{"op", "set"}, {"id", id}, {"text", text}}})},
                  {"edit", edit()}};
        if (!note.empty()) args["note"] = note;
        return writer->call("apply", args);
    }
    qint64 size_of(const QString& relative) const {
        return QFileInfo(dir.path() + "/" + relative).size();
    }
    int entries(const QString& relative) const {
        return static_cast<int>(QDir(dir.path() + "/" + relative)
                                    .entryList(QDir::AllEntries | QDir::NoDotAndDotDot)
                                    .size());
    }
};

Json session_of(const QString& root) {
    return parse_json(
        read_regular_limited(root + "/.talvenor/native/session.json", 8 * 1024 * 1024));
}

}  // namespace

class StoreTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Thousands of edits with the longest notes: the head and the session
    // file stay the same size, old revision folders and request records are
    // removed, and the last change can still be undone. Another client's
    // first request is still answered, not applied again, once its revision
    // folder is long gone.
    void long_history_stays_bounded() {
        Owned p;
        p.writer->call("doc", Json{{"action", "new"}, {"width", 16}, {"height", 16}});
        p.writer->role().client_key = "agent:early";
        const Json early{
            {"ops", Json::array({Json{{"op", "set"}, {"id", "title"}, {"text", "early"}}})},
            {"edit", p.edit()}};
        const Json earlyResult = p.writer->call("apply", early);
        QCOMPARE(earlyResult["ok"], Json(true));
        p.writer->role().client_key = "agent:test";
        const std::string note(1000, 'n');
        qint64 headAt = 0, sessionAt = 0;
        const int edits = static_cast<int>(2 * kKeptRevisions) + 50;
        for (int i = 0; i < edits; ++i) {
            QCOMPARE(p.set_text("note", "text " + std::to_string(i), note)["ok"], Json(true));
            if (i == 200) {
                headAt = p.size_of(".talvenor/store/head.json");
                sessionAt = p.size_of(".talvenor/native/session.json");
            }
        }
        QVERIFY(p.size_of(".talvenor/store/head.json") <= headAt + 4096);
        QVERIFY(p.size_of(".talvenor/native/session.json") <= sessionAt + 4096);
        const Json session = session_of(p.dir.path());
        QCOMPARE(session["revisions"].size(), kSessionRevisions);
        for (const Json& r : session["revisions"])
            QVERIFY(code_point_length(r["summary"].get_ref<const std::string&>()) <=
                    kMaxSummaryCodePoints);
        const std::string doc = session["doc"]["id"];
        QVERIFY(p.entries(".talvenor/store/revs/" + QString::fromStdString(doc)) <=
                static_cast<int>(2 * kKeptRevisions) + 1);
        QVERIFY(p.entries(".talvenor/store/requests") <= static_cast<int>(2 * kKeptRequests) + 2);
        QVERIFY(!QFileInfo::exists(p.dir.path() + "/.talvenor/store/revs/" +
                                   QString::fromStdString(doc) + "/2"));
        p.writer->role().client_key = "agent:early";
        QCOMPARE(p.writer->call("apply", early), earlyResult);
        p.writer->role().client_key = "agent:test";
        const Json undo = p.writer->call("history", Json{{"action", "undo"}, {"edit", p.edit()}});
        QCOMPARE(undo["ok"], Json(true));
    }

    // A writer killed after staging a change's request record but before
    // committing it leaves the record behind; a later change took that
    // revision number. Sending the request again must apply it, not answer
    // from the stray record.
    void stray_request_record_is_not_an_answer() {
        Owned p;
        p.writer->call("doc", Json{{"action", "new"}, {"width", 16}, {"height", 16}});
        QCOMPARE(p.set_text("note", "committed by another request")["ok"], Json(true));
        const Json status = p.writer->call("doc", Json{{"action", "status"}});
        Json edit = p.edit();
        const std::string id = edit["request_id"];
        const Json stray{{"request_id", id},
                         {"fingerprint", std::string(64, '0')},
                         {"serial", 1},
                         {"doc", status["doc"]["id"]},
                         {"rev", status["doc"]["rev"]},
                         {"result", Json{{"ok", true}, {"stray", true}}}};
        make_private_dirs(p.dir.path() + "/.talvenor/store/requests");
        atomic_replace(p.dir.path() + "/" + QString::fromStdString(request_record_path(id)),
                       QByteArray::fromStdString(dump_compact(stray)), 0600);
        const Json r = p.writer->call(
            "apply",
            Json{{"ops", Json::array({Json{{"op", "set"}, {"id", "note"}, {"text", "mine"}}})},
                 {"edit", edit}});
        QCOMPARE(r["ok"], Json(true));
        QCOMPARE(r["rev"], Json(status["doc"]["rev"].get<long long>() + 1));
        // Now committed, the same request is answered from its record.
        const Json again = p.writer->call(
            "apply",
            Json{{"ops", Json::array({Json{{"op", "set"}, {"id", "note"}, {"text", "mine"}}})},
                 {"edit", edit}});
        QCOMPARE(again, r);
    }

    // Whatever a head holds, the session file derived from it stays within
    // its budget (the app refuses a file above 8 MiB).
    void session_file_keeps_its_budget() {
        Json head = parse_json(
            std::string_view(R"({"serial":1,"sid":"s","status":"active","doc":null,"mode":"vector",
            "current":{},"findings":[],"revisions":[],"ai_control":{"state":"running","epoch":0,"inference_control":"unavailable"}})"));
        const std::string huge(100000, 'x');
        for (int i = 0; i < 400; ++i)
            head["revisions"].push_back(
                Json{{"rev", i}, {"doc", "d"}, {"snap", Json::object()}, {"summary", huge}});
        for (int i = 0; i < 5000; ++i)
            head["findings"].push_back(Json{{"rule", "text_overflow"},
                                            {"msg", std::string(2000, 'm')},
                                            {"ids", Json::array({"a"})}});
        const Json session = ProjectStore::session_from_head(head, "/p");
        QVERIFY(dump_pretty(session).size() <= kSessionBudgetBytes);
        QVERIFY(!session["revisions"].empty() || !session["findings"].empty());
    }

    // A project whose old whole-state file is still readable keeps its
    // document; one whose file is past any limit opens at its newest revision.
    void project_left_by_the_whole_state_writer_opens_data() {
        QTest::addColumn<bool>("readable");
        QTest::newRow("readable state") << true;
        QTest::newRow("state past its limit") << false;
    }
    void project_left_by_the_whole_state_writer_opens() {
        QFETCH(bool, readable);
        Owned p;
        p.writer->call("doc",
                       Json{{"action", "new"}, {"width", 64}, {"height", 48}, {"title", "Old"}});
        p.set_text("note", "kept");
        const Json before = session_of(p.dir.path());
        // Turn the project back into what the earlier writer left.
        const QString store = p.dir.path() + "/.talvenor/store";
        p.writer.reset();
        p.lock.reset();
        QVERIFY(QFile::remove(store + "/head.json"));
        if (readable) {
            Json state{{"kind", "talvenor.core-state"},
                       {"version", 1},
                       {"serial", 9},
                       {"sid", "old"},
                       {"status", "active"},
                       {"doc", before["doc"]},
                       {"mode", "vector"},
                       {"current", before["current"]},
                       {"findings", Json::array()},
                       {"revisions", before["revisions"]},
                       {"ai_control", before["ai_control"]},
                       {"history", Json::object()},
                       {"requests", Json::array()}};
            atomic_replace(store + "/state.json", QByteArray::fromStdString(dump_compact(state)),
                           0600);
        } else {
            QFile big(store + "/state.json");
            QVERIFY(big.open(QIODevice::WriteOnly));
            QVERIFY(
                big.resize(300LL * 1024 * 1024));  // sparse: past the old reader's 256 MiB limit
        }
        p.start();
        const Json status = p.writer->call("doc", Json{{"action", "status"}});
        QCOMPARE(status["doc"]["id"], before["doc"]["id"]);
        QCOMPARE(status["doc"]["rev"], before["doc"]["rev"]);
        QCOMPARE(p.writer->call("inspect", Json{{"lod", "full"}})["objects"][3]["text"],
                 Json("kept"));
        QCOMPARE(p.set_text("note", "edited again")["ok"], Json(true));
        QVERIFY(!QFile::exists(store + "/state.json"));
    }

    // A folder of the path swapped for a link after it was opened: the file
    // still lands in the folder that was opened, never behind the link.
    void confined_write_survives_a_swapped_folder() {
        QTemporaryDir root, outside;
        const ConfinedDir out = ConfinedDir::open(root.path(), {"out", "sub"});
        QVERIFY(QDir(root.path()).rename("out", "moved"));
        QVERIFY(QFile::link(outside.path(), root.path() + "/out"));
        out.replace("a.png", "bytes");
        QVERIFY(QFile::exists(root.path() + "/moved/sub/a.png"));
        QVERIFY(!QFile::exists(outside.path() + "/sub/a.png"));
        // Opened afresh, the link is refused.
        try {
            ConfinedDir::open(root.path(), {"out", "sub"});
            QFAIL("a linked folder was followed");
        } catch (const ToolError& e) {
            QCOMPARE(e.code(), std::string("path_not_allowed"));
        }
    }
};

QTEST_MAIN(StoreTest)
#include "test_store.moc"
