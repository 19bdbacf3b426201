// The writer at its limits: sequences of legal calls that used to leave a
// project no writer could use again (a crash while a recording is saved, the
// findings of many documents, a recording full of long prompts), each followed
// by a new writer that must start, find the recording finished and readable,
// edit, and record, stop and start another.
#include <QDirIterator>
#include <QtTest>

#include "base/safe_file.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "raw_mcp.h"
#include "recording/files/recording_files.h"
#include "recording/recording.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {

Json session_of(const QString& root) {
    Json s;
    const QString problem = validate_session(root, &s);
    if (!problem.isEmpty()) qWarning() << "session:" << problem;
    return s;
}

// The files below .talvenor whose names this writer gives its temporary files.
QStringList temporaries(const QString& root) {
    QStringList found;
    QDirIterator it(root + "/.talvenor", QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        if (it.fileName().contains(".tmp-")) found << it.filePath();
    }
    return found;
}

}  // namespace

class LimitsTest : public QObject {
    Q_OBJECT
    std::unique_ptr<QTemporaryDir> dir;
    QString root() const { return dir->path(); }

    // A recording as the session names it: its manifest must be the file the
    // summary describes, and the app must load it with that status.
    void check_recording(const Json& summary, const QStringList& statuses) {
        QVERIFY2(summary.is_object(), summary.dump().c_str());
        const QString path = QString::fromStdString(summary["path"].get<std::string>());
        const QByteArray bytes = read_regular_limited(root() + "/" + path, 64 << 20);
        QCOMPARE(sha256_hex(bytes), summary["sha256"].get<std::string>());
        try {
            const RecordingPtr recording = load_recording(root(), path);
            QVERIFY2(statuses.contains(recording->status), qPrintable(recording->status));
        } catch (const std::exception& e) {
            QFAIL(e.what());
        }
    }

    // What must still work on the project: a new writer starts on it and
    // finds the recording its predecessor left finished and readable (no
    // recording runs without its writer), edits the current document, and
    // records, stops and starts another recording.
    void check_usable(const std::string& object) {
        RawMcp next(root(), {}, true);
        QVERIFY(next.initialize("agent").contains("result"));
        Json session = session_of(root());
        QCOMPARE(validate_session(root()), QString());
        QVERIFY2(session["recordings"]["active"].is_null(), session["recordings"].dump().c_str());
        check_recording(session["recordings"]["items"].back(), {"incomplete", "stopped", "failed"});
        if (QTest::currentTestFailed()) return;
        const Json applied = next.tool("apply", with_edit(set_text(object, "after"), next.edit()));
        QVERIFY2(code_of(applied) == "ok", applied.dump().c_str());
        const Json started = next.tool("doc", Json{{"action", "recording_start"}});
        QVERIFY2(code_of(started) == "ok", started.dump().c_str());
        const std::string id = started["recording"]["recording_id"];
        const Json recorded =
            next.tool("apply", with_edit(set_text(object, "recorded"), next.edit()));
        QVERIFY2(code_of(recorded) == "ok", recorded.dump().c_str());
        const Json stopped =
            next.tool("doc", Json{{"action", "recording_stop"}, {"recording_id", id}});
        QVERIFY2(code_of(stopped) == "ok", stopped.dump().c_str());
        check_recording(stopped["recording"], {"stopped"});
        const Json again_started = next.tool("doc", Json{{"action", "recording_start"}});
        QVERIFY2(code_of(again_started) == "ok", again_started.dump().c_str());
        const Json again = next.tool("apply", with_edit(set_text(object, "again"), next.edit()));
        QVERIFY2(code_of(again) == "ok", again.dump().c_str());
        session = session_of(root());
        QCOMPARE(validate_session(root()), QString());
        check_recording(session["recordings"]["active"], {"recording"});
    }

    // Ends a writer as a crash would, leaving its recording running.
    static void kill(RawMcp& writer) {
        writer.process().kill();
        QVERIFY(writer.process().wait_for(std::chrono::seconds(5)));
    }

  private Q_SLOTS:
    void init() { dir = std::make_unique<QTemporaryDir>(); }

    // The writer dies after a change's files are published and before the
    // head naming them is, while a recording runs: the manifest the head
    // names must be the one on disk.
    void kill_while_a_recording_is_saved_data() {
        QTest::addColumn<QString>("call");
        QTest::newRow("edit recorded as a frame") << "apply";
        QTest::newRow("prompt") << "prompt_register";
        QTest::newRow("stop") << "recording_stop";
        QTest::newRow("undo recorded as a frame") << "undo";
    }
    void kill_while_a_recording_is_saved() {
        QFETCH(QString, call);
        QTemporaryDir control;
        const QString killFile = control.path() + "/kill";
        qputenv("TALVENOR_TEST_KILL_FILE", killFile.toLocal8Bit());
        {
            RawMcp writer(root(), {}, true, TALVENOR_FAULTY_CORE);
            qunsetenv("TALVENOR_TEST_KILL_FILE");
            writer.initialize("agent");
            QCOMPARE(code_of(writer.tool("doc", Json{{"action", "new"}})), std::string("ok"));
            const Json started = writer.tool("doc", Json{{"action", "recording_start"}});
            QVERIFY2(code_of(started) == "ok", started.dump().c_str());
            const std::string id = started["recording"]["recording_id"];
            QCOMPARE(code_of(writer.tool("apply",
                                         with_edit(set_text("note", "recorded"), writer.edit()))),
                     std::string("ok"));
            QVERIFY(QFile(killFile).open(QIODevice::WriteOnly));
            Json args;
            if (call == "apply")
                args = with_edit(set_text("note", "lost in the crash"), writer.edit());
            else if (call == "undo")
                args = with_edit(Json{{"action", "undo"}}, writer.edit());
            else if (call == "prompt_register")
                args = Json{{"action", "prompt_register"},
                            {"recording_id", id},
                            {"text", "a prompt"},
                            {"request_id", new_uuid4().toStdString()}};
            else
                args = Json{{"action", "recording_stop"}, {"recording_id", id}};
            const Json answer = writer.tool(call == "apply"  ? "apply"
                                            : call == "undo" ? "history"
                                                             : "doc",
                                            args);
            QCOMPARE(code_of(answer), std::string("no answer"));
            QVERIFY(writer.process().wait_for(std::chrono::seconds(5)));
        }
        // The crash left the head and session files it was about to publish.
        QVERIFY(!temporaries(root()).isEmpty());
        check_usable("note");
        if (QTest::currentTestFailed()) return;
        // The next start removed what the crash left: temporary files and the
        // manifest version no head names.
        QCOMPARE(temporaries(root()), QStringList());
        const Json session = session_of(root());
        const QString recording =
            root() + "/.talvenor/recordings/" +
            QString::fromStdString(session["recordings"]["items"].back()["recording_id"]);
        QCOMPARE(QDir(recording).entryList({"manifest*"}, QDir::Files).size(), 1);
    }

    // A project whose recording an earlier writer kept in one manifest.json,
    // rewritten in place, and left running when it died: the next writer
    // finishes it into a versioned manifest that reads.
    void recording_of_an_earlier_writer_is_finished() {
        std::string id;
        {
            RawMcp writer(root(), {}, true);
            writer.initialize("agent");
            writer.tool("doc", Json{{"action", "new"}});
            id = writer.tool("doc",
                             Json{{"action", "recording_start"}})["recording"]["recording_id"];
            kill(writer);
        }
        // The head as the earlier writer left it: the summary names manifest.json.
        const QString headPath = root() + "/.talvenor/store/head.json";
        Json head = parse_json(read_regular_limited(headPath, 16 << 20));
        const std::string folder = ".talvenor/recordings/" + id;
        const QString current =
            root() + "/" + QString::fromStdString(head["recordings"]["active"]["path"]);
        QVERIFY(QFile::rename(current,
                              root() + "/" + QString::fromStdString(folder) + "/manifest.json"));
        head["recordings"]["active"]["path"] = folder + "/manifest.json";
        atomic_replace(headPath, QByteArray::fromStdString(dump_compact(head)), 0600);
        check_usable("note");
        if (QTest::currentTestFailed()) return;
        const QStringList left = QDir(root() + "/" + QString::fromStdString(folder))
                                     .entryList({"manifest*"}, QDir::Files);
        QCOMPARE(left.size(), 1);
        QVERIFY(left.front() != "manifest.json");
    }

    // A project an earlier writer left with a manifest newer than the digest
    // its head records (rewritten in place, killed before the head): the
    // recording ends as failed instead of refusing every later change.
    void recording_left_damaged_ends_as_failed() {
        {
            RawMcp writer(root(), {}, true);
            writer.initialize("agent");
            writer.tool("doc", Json{{"action", "new"}});
            writer.tool("doc", Json{{"action", "recording_start"}});
            kill(writer);
        }
        const Json active = session_of(root())["recordings"]["active"];
        QFile manifest(root() + "/" + QString::fromStdString(active["path"]));
        QVERIFY(manifest.open(QIODevice::Append));
        manifest.write("\n");
        manifest.close();
        RawMcp writer(root(), {}, true);
        QVERIFY(writer.initialize("agent").contains("result"));
        const Json applied = writer.tool("apply", with_edit(set_text("note", "x"), writer.edit()));
        QVERIFY2(code_of(applied) == "ok", applied.dump().c_str());
        const Json recordings = session_of(root())["recordings"];
        QVERIFY(recordings["active"].is_null());
        QCOMPARE(recordings["items"].back()["recording_id"], active["recording_id"]);
        QCOMPARE(recordings["items"].back()["status"], Json("failed"));
        QCOMPARE(code_of(writer.tool("doc", Json{{"action", "recording_start"}})),
                 std::string("ok"));
    }

    // Many documents, each with the most findings a document keeps: the head
    // once held them all and outgrew its own read limit.
    void many_documents_with_many_findings() {
        constexpr int kDocuments = 75;
        std::string first;
        {
            RawMcp writer(root(), {}, true);
            writer.initialize("agent");
            for (int d = 0; d < kDocuments; ++d) {
                const Json created =
                    writer.tool("doc", Json{{"action", "new"}, {"width", 16}, {"height", 16}});
                QVERIFY2(code_of(created) == "ok", created.dump().c_str());
                if (d == 0) {
                    first = created["doc"]["id"];
                    QCOMPARE(code_of(writer.tool("doc", Json{{"action", "recording_start"}})),
                             std::string("ok"));
                }
                // Empty text boxes outside the canvas: two findings each, with
                // the longest ids an object may have.
                for (int part = 0; part < 2; ++part) {
                    Json ops = Json::array();
                    for (int i = 0; i < 250; ++i) {
                        std::string oid =
                            "d" + std::to_string(d) + "-" + std::to_string(part * 250 + i) + "-";
                        oid += std::string(64 - oid.size(), 'x');
                        ops.push_back(Json{{"op", "add"},
                                           {"id", oid},
                                           {"kind", "text"},
                                           {"text", ""},
                                           {"bbox", Json::array({100, 100, 10, 10})}});
                    }
                    const Json applied =
                        writer.tool("apply", with_edit(Json{{"ops", ops}}, writer.edit()));
                    QVERIFY2(code_of(applied) == "ok", applied.dump().c_str());
                }
                QCOMPARE(writer.tool("doc", Json{{"action", "status"}})["findings"].size(),
                         std::size_t(1000));
            }
        }
        // However many documents carry findings, the head stays small.
        QVERIFY(QFileInfo(root() + "/.talvenor/store/head.json").size() < 1024 * 1024);
        {
            RawMcp writer(root(), {}, true);
            QVERIFY(writer.initialize("agent").contains("result"));
            const Json opened = writer.tool(
                "doc", with_edit(Json{{"action", "open"}, {"doc", first}}, writer.edit()));
            QVERIFY2(code_of(opened) == "ok", opened.dump().c_str());
            // Each document's findings come back with it.
            QCOMPARE(writer.tool("doc", Json{{"action", "status"}})["findings"].size(),
                     std::size_t(1000));
            QCOMPARE(session_of(root())["findings"].size(), std::size_t(1000));
        }
        check_usable("note");
    }

    // A head written by an earlier writer keeps every document's findings;
    // they move to their records and come back when the document is opened.
    void findings_of_an_earlier_head_are_kept() {
        std::string first;
        {
            RawMcp writer(root(), {}, true);
            writer.initialize("agent");
            first = writer.tool("doc", Json{{"action", "new"}})["doc"]["id"];
            writer.tool("doc", Json{{"action", "new"}});
        }
        const QString headPath = root() + "/.talvenor/store/head.json";
        Json head = parse_json(read_regular_limited(headPath, 16 << 20));
        const Json finding{{"rule", "outside_canvas"},
                           {"sev", "warning"},
                           {"msg", "Object note reaches outside the canvas."},
                           {"ids", Json::array({"note"})}};
        for (Json& d : head["docs"]) {
            d.erase("findings_record");
            d["findings"] = Json::array({finding});
        }
        atomic_replace(headPath, QByteArray::fromStdString(dump_compact(head)), 0600);
        RawMcp writer(root(), {}, true);
        QVERIFY(writer.initialize("agent").contains("result"));
        head = parse_json(read_regular_limited(headPath, 16 << 20));
        for (const Json& d : head["docs"]) QVERIFY(!d.contains("findings"));
        const Json opened =
            writer.tool("doc", with_edit(Json{{"action", "open"}, {"doc", first}}, writer.edit()));
        QVERIFY2(code_of(opened) == "ok", opened.dump().c_str());
        QCOMPARE(writer.tool("doc", Json{{"action", "status"}})["findings"],
                 Json::array({finding}));
    }

    // Prompts of the longest text a prompt may have, until the recording is
    // full: the one that would pass the manifest's limit is refused with the
    // limit named, the manifest stays readable, and edits go on.
    void long_prompts_fill_a_recording() {
        std::string longest;
        for (int i = 0; i < 16384; ++i) longest += "\xF0\x9F\x98\x80";  // U+1F600
        {
            RawMcp writer(root(), {}, true);
            writer.initialize("agent");
            writer.tool("doc", Json{{"action", "new"}});
            const std::string id = writer.tool(
                "doc", Json{{"action", "recording_start"}})["recording"]["recording_id"];
            const Json nonCharacter = writer.tool("doc", Json{{"action", "prompt_register"},
                                                              {"recording_id", id},
                                                              {"text", "a\xEF\xBF\xBF"}});
            QCOMPARE(code_of(nonCharacter), std::string("invalid_arguments"));
            Json refused;
            int registered = 0;
            for (; registered < 400; ++registered) {
                const Json r = writer.tool("doc", Json{{"action", "prompt_register"},
                                                       {"recording_id", id},
                                                       {"text", longest},
                                                       {"request_id", new_uuid4().toStdString()}});
                if (code_of(r) != "ok") {
                    refused = r;
                    break;
                }
            }
            QVERIFY2(code_of(refused) == "recording_full", refused.dump().c_str());
            QCOMPARE(refused["error"]["details"]["max_manifest_bytes"], Json(16777216));
            QVERIFY(registered > 200);
            // An edit still succeeds; the full recording keeps its last frames.
            QCOMPARE(code_of(writer.tool("apply", with_edit(set_text("note", "x"), writer.edit()))),
                     std::string("ok"));
        }
        const Json last = session_of(root())["recordings"]["items"].back();
        QVERIFY(last["bytes"].get<long long>() <= 16777216);
        check_usable("note");
    }

    // One line may carry a batch of any length, and each request may cost far
    // more in reply than in request: a batch is bounded in requests, and its
    // replies in bytes.
    void batches_are_bounded() {
        RawMcp mcp(root(), {}, true);
        mcp.initialize("agent");
        QByteArray huge = "[";
        for (int i = 0; i < 200000; ++i)
            huge += (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","id":)") +
                    QByteArray::number(i) + R"(,"method":"tools/list"})";
        mcp.send_line(huge + "]");
        const auto refused = mcp.next(60000);
        QVERIFY(refused);
        QVERIFY2(refused->is_object(), refused->dump().substr(0, 200).c_str());
        QCOMPARE((*refused)["error"]["code"], Json(-32600));
        QCOMPARE((*refused)["error"]["data"]["max_requests"], Json(1000));
        QVERIFY(mcp.rpc("ping", Json::object()).contains("result"));

        // Replies that pass the budget: the requests after it are answered
        // without being run, each id once.
        mcp.tool("doc", Json{{"action", "new"}});
        const std::string text(10000, 'w');
        Json ops = Json::array();
        for (int i = 0; i < 40; ++i)
            ops.push_back(Json{{"op", "add"},
                               {"kind", "text"},
                               {"text", text},
                               {"bbox", Json::array({0, 0, 50, 50})}});
        QCOMPARE(code_of(mcp.tool("apply", with_edit(Json{{"ops", ops}}, mcp.edit()))),
                 std::string("ok"));
        QByteArray batch = "[";
        for (int i = 0; i < 1000; ++i)
            batch +=
                (i ? "," : "") + QByteArray(R"({"jsonrpc":"2.0","id":)") + QByteArray::number(i) +
                R"(,"method":"tools/call","params":{"name":"inspect","arguments":{"lod":"full"}}})";
        mcp.send_line(batch + "]");
        const auto replies = mcp.next(60000);
        QVERIFY(replies && replies->is_array());
        QCOMPARE(replies->size(), std::size_t(1000));
        int run = 0, notRun = 0;
        for (std::size_t i = 0; i < replies->size(); ++i) {
            const Json& r = (*replies)[i];
            QCOMPARE(r["id"], Json(i));
            if (r.contains("result")) {
                QCOMPARE(notRun, 0);  // once one is not run, none after it is
                ++run;
            } else {
                QCOMPARE(r["error"]["data"]["code"], Json("batch_reply_full"));
                ++notRun;
            }
        }
        QVERIFY(run > 0 && notRun > 0);
        QVERIFY(mcp.rpc("ping", Json::object()).contains("result"));
    }

    // A request answered ok is answered, not applied again, when its client
    // sends it again after a great many requests of other clients.
    void answered_requests_stay_answered() {
        RawMcp first(root());
        first.initialize("agent-first");
        first.tool("doc", Json{{"action", "new"}});
        const std::string recording =
            first.tool("doc", Json{{"action", "recording_start"}})["recording"]["recording_id"];
        const Json prompt{{"action", "prompt_register"},
                          {"recording_id", recording},
                          {"text", "once"},
                          {"request_id", new_uuid4().toStdString()}};
        const Json registered = first.tool("doc", prompt);
        QCOMPARE(code_of(registered), std::string("ok"));
        const Json edit = with_edit(set_text("note", "once"), first.edit());
        const Json applied = first.tool("apply", edit);
        QCOMPARE(code_of(applied), std::string("ok"));

        const std::string sid = first.tool("doc", Json{{"action", "status"}})["session"];
        RawMcp other(root(), {"--attach-session", QString::fromStdString(sid)});
        other.initialize("agent-other");
        Json context = other.edit();
        for (int i = 0; i < 1100; ++i) {
            context["request_id"] = new_uuid4().toStdString();
            const Json r = other.tool("input", Json{{"action", "select"},
                                                    {"items", Json::array()},
                                                    {"base_context_rev", i},
                                                    {"edit", context}});
            QVERIFY2(code_of(r) == "ok", r.dump().c_str());
        }
        Json again = first.tool("doc", prompt);
        QCOMPARE(again["prompt"], registered["prompt"]);
        QCOMPARE(first.tool("apply", edit), applied);
        const Json session = session_of(root());
        QCOMPARE(session["recordings"]["active"]["prompt_count"], Json(1));
        QCOMPARE(session["doc"]["rev"], applied["rev"]);
    }

    // Temporary files a killed writer left inside .talvenor are removed when
    // the next one starts; nothing else is, and nothing outside .talvenor.
    void leftovers_are_removed_at_start() {
        {
            RawMcp writer(root(), {}, true);
            writer.initialize("agent");
            writer.tool("doc", Json{{"action", "new"}});
        }
        const QString store = root() + "/.talvenor/store";
        const QStringList ours{store + "/.head.json.tmp-Ab12Cd",
                               root() + "/.talvenor/native/.session.json.tmp-zz99ZZ",
                               store + "/requests/.abc.json.tmp-000000",
                               root() +
                                   "/.talvenor/bundles/.tmp-0f0e0d0c-1111-4222-8333-444455556666/"
                                   "preview.png"};
        const QStringList others{store + "/notes.tmp-abcdef", store + "/.head.json.tmp-abc",
                                 root() + "/.talvenor/inputs/.0f0e0d0c.part",
                                 root() + "/out/.a.png.tmp-AbCdEf",
                                 root() + "/.tmp-0f0e0d0c-1111-4222-8333-444455556666"};
        for (const QString& path : ours + others) {
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        RawMcp writer(root(), {}, true);
        QVERIFY(writer.initialize("agent").contains("result"));
        for (const QString& path : ours) QVERIFY2(!QFileInfo::exists(path), qPrintable(path));
        QVERIFY(!QFileInfo::exists(root() +
                                   "/.talvenor/bundles/.tmp-0f0e0d0c-1111-4222-8333-444455556666"));
        for (const QString& path : others) QVERIFY2(QFileInfo::exists(path), qPrintable(path));
        QCOMPARE(validate_session(root()), QString());
    }

    void oversized_music_is_refused_before_it_is_built_data() {
        QTest::addColumn<int>("notes");
        QTest::addColumn<QString>("code");
        QTest::addColumn<int>("peakMiB");  // the most the writer may have held; 0: not judged
        QTest::addRow("600000 notes in one track") << 600000 << "invalid_ops" << 256;
        QTest::addRow("one note over") << 65537 << "invalid_ops" << 0;
        QTest::addRow("the most a track holds") << 65536 << "ok" << 0;
    }

    // A note list longer than a song may hold is refused with the limit named,
    // and is never built in memory in full: the writer stops reading it where
    // it passes the longest list any request may carry, so it neither holds
    // nor ever held the memory the whole list would take. A list at the limit
    // is taken whole.
    void oversized_music_is_refused_before_it_is_built() {
        QFETCH(int, notes);
        QFETCH(QString, code);
        QFETCH(int, peakMiB);
        RawMcp writer(root(), {}, true);
        writer.initialize("agent");
        QCOMPARE(code_of(writer.tool(
                     "doc", Json{{"action", "new"}, {"mode", "music"}, {"length_ticks", 1000000}})),
                 std::string("ok"));
        // The line is written out by hand: as a parsed document it would take
        // this test as much memory as the writer.
        const Json call{
            {"jsonrpc", "2.0"},
            {"id", "big"},
            {"method", "tools/call"},
            {"params",
             Json{{"name", "apply"},
                  {"arguments",
                   Json{{"music_ops", Json::array({Json{{"op", "track_add"},
                                                        {"track", Json{{"id", "t2"},
                                                                       {"name", "t2"},
                                                                       {"channel", 0},
                                                                       {"program", 0},
                                                                       {"mute", false},
                                                                       {"solo", false},
                                                                       {"notes", "NOTES"}}}}})},
                        {"edit", writer.edit()}}}}}};
        std::string list = "[";
        for (int i = 0; i < notes; ++i)
            list += (i ? ",{\"id\":\"n" : "{\"id\":\"n") + std::to_string(i) +
                    "\",\"tick\":" + std::to_string(i) +
                    ",\"pitch\":60,\"duration\":1,\"velocity\":100}";
        list += "]";
        std::string line = dump_compact(call);
        line.replace(line.find("\"NOTES\""), 7, list);
        list.clear();
        list.shrink_to_fit();
        writer.send_line(QByteArray::fromStdString(line));
        line.clear();
        line.shrink_to_fit();
        const auto reply = writer.next(120000);
        QVERIFY(reply);
        Json r = parse_json((*reply)["result"]["content"][0]["text"].get<std::string>());
        QCOMPARE(QString::fromStdString(code_of(r)), code);
        if (code != "ok") {
            QCOMPARE(r["error"]["details"]["max_notes"], Json(65536));
            QVERIFY(QString::fromStdString(r["error"]["message"]).contains("65536"));
        }
        // What the writer holds once it has answered, and the most it held.
        QFile status(QString("/proc/%1/status").arg(writer.process().pid()));
        QVERIFY(status.open(QIODevice::ReadOnly));
        long long residentKiB = -1, peakKiB = -1;
        for (const QByteArray& l : status.readAll().split('\n')) {
            if (l.startsWith("VmRSS:")) residentKiB = l.mid(6).trimmed().split(' ')[0].toLongLong();
            if (l.startsWith("VmHWM:")) peakKiB = l.mid(6).trimmed().split(' ')[0].toLongLong();
        }
        if (code != "ok")
            QVERIFY2(residentKiB > 0 && residentKiB < 256 * 1024,
                     qPrintable(QString::number(residentKiB)));
        if (peakMiB > 0)
            QVERIFY2(peakKiB > 0 && peakKiB < peakMiB * 1024LL,
                     qPrintable(QString::number(peakKiB)));
        QCOMPARE(code_of(writer.tool("doc", Json{{"action", "status"}})), std::string("ok"));
    }
};

QTEST_MAIN(LimitsTest)
#include "test_limits.moc"
