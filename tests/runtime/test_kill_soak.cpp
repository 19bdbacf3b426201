// The writer killed (SIGKILL) at random moments across changes of every kind,
// recordings included. After every kill a new writer must start on the
// project, the session file and every artifact it names must read back the
// way the app reads them, no document's revision may go backwards, and every
// request that was answered must be answered the same way again without being
// applied twice. A request whose answer the kill swallowed is resent once, as
// a careful client would, and must then be answered the same way every time.
//
// TALVENOR_SOAK_KILLS sets how many kills (default: as many as fit in
// TALVENOR_SOAK_SECONDS, default 90; CTest gives it 60); TALVENOR_SOAK_SEED
// repeats a run.
#include <QtTest>
#include <chrono>
#include <map>
#include <random>
#include <thread>

#include "base/uuid.h"
#include "raw_mcp.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {

// The message is kept whole so that a resend differs from the first sending only in its JSON-RPC
// id; the request_id inside its arguments stays the same, and that is what marks it as the same
// change. note_answer stores the full reply in answer, and result_of unwraps it when the two
// answers are compared.
struct Sent {
    Json message;  // the whole tools/call request, as first sent
    Json answer;   // its result object, when one arrived
};

// Only a request that carries its id can be sent again safely.
bool resendable(const Json& message) {
    // A request_id can sit in two places: prompt_register carries it among its arguments, while
    // document changes carry it inside edit. The recording_start and recording_stop calls built
    // below have neither, so they are not sent a second time.
    const Json& args = message["params"]["arguments"];
    return args.contains("request_id") ||
           (args.contains("edit") && args["edit"].contains("request_id"));
}

// The tool's result is itself JSON, packed as text in the first content item, so it has to be
// parsed a second time. A reply without a result member gives "no answer" instead of failing on
// the missing key.
std::string result_code(const Json& reply) {
    if (!reply.contains("result")) return "no answer";
    return code_of(parse_json(reply["result"]["content"][0]["text"].get<std::string>()));
}

// Expects a reply that has a result. Callers first see "ok" from result_code, which rules out a
// reply without one.
Json result_of(const Json& reply) {
    return parse_json(reply["result"]["content"][0]["text"].get<std::string>());
}

}  // namespace

// Each round starts a writer, checks the project with check_after_restart, resends the request
// lost in the round before, makes a few changes and kills the writer in the middle of another. The
// state that outlives a writer is kept here: answered and highest_rev say what the next writer
// must still honour, and the temporary project directory is shared by the whole run.
class KillSoakTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // One generator picks the changes, their number and the delay before each kill, so a seed
    // repeats those choices. Where the kill lands inside the writer still depends on the machine,
    // and request ids come from new_uuid4.
    std::mt19937 random;
    // Messages and resends take their ids from here, so exchange cannot take the reply to one
    // sending for the reply to another.
    long long next_id = 1000;
    // Keyed by document because the run keeps making new ones. A document with no recorded answer
    // reads as 0, which any revision passes.
    std::map<std::string, long long> highest_rev;  // by document id, from answers
    std::vector<Sent> answered;                    // answered changes, oldest first
    // changes also numbers the objects, notes and tracks that next_change makes. It goes up after
    // each one, so their ids do not repeat within a run.
    int kills = 0, lost_answers = 0, resent = 0, changes = 0;

    QString root() const { return dir.path(); }

    std::unique_ptr<RawMcp> start() {
        auto writer = std::make_unique<RawMcp>(root(), QStringList{}, true);
        const Json init = writer->initialize("soak-agent");
        // An initialize reply without a result means the writer did not come up properly. The
        // reply is logged with the kill count, and the null pointer makes the caller's QVERIFY end
        // the test.
        if (!init.contains("result")) {
            qWarning("initialize after kill %d: %s", kills, init.dump().c_str());
            return nullptr;
        }
        return writer;
    }

    // Sends one request and waits for its reply (nullopt when none came).
    std::optional<Json> exchange(RawMcp& writer, Json message, int timeoutMs) {
        // Lines that belong to something else, such as notifications, are read and dropped until
        // the reply with this id comes. The timeout applies to each wait for a line, so unrelated
        // lines can stretch the total beyond timeoutMs.
        const long long id = message["id"].get<long long>();
        writer.send_line(QByteArray::fromStdString(dump_compact(message)));
        for (;;) {
            auto line = writer.next(timeoutMs);
            if (!line) return std::nullopt;
            if (line->value("id", Json(nullptr)) == Json(id)) return line;
        }
    }

    Json call(const std::string& tool, const Json& args) {
        return Json{{"jsonrpc", "2.0"},
                    {"id", next_id++},
                    {"method", "tools/call"},
                    {"params", Json{{"name", tool}, {"arguments", args}}}};
    }

    // The next change, chosen at random among what the current document allows.
    Json next_change(RawMcp& writer) {
        // The status is asked for afresh before each change, because the edit context and the open
        // document may differ after a restart, an undo or a new document.
        const Json status = writer.tool("doc", Json{{"action", "status"}});
        const Json edit = [&] {
            Json e = status.value("edit_context", Json::object());
            e.erase("shared");
            // A new request_id for each change makes it a request of its own. A resend copies the
            // finished message and so keeps this id.
            e["request_id"] = new_uuid4().toStdString();
            return e;
        }();
        // An empty mode means that no document is open, and the next change must then create one.
        // An open document whose status names no mode counts as vector.
        const std::string mode = status.contains("doc") && status["doc"].is_object()
                                     ? status["doc"].value("mode", std::string("vector"))
                                     : std::string();
        const Json recording = status.value("recordings", Json::object()).value("active", Json());
        // Of ten equal picks, 0 makes a document, 1 undoes, 2 starts or stops a recording and 3
        // registers a prompt while one is active. The rest edit the document, as does 3 when
        // nothing is being recorded.
        const int pick = std::uniform_int_distribution<int>(0, 9)(random);
        const std::string n = std::to_string(changes);
        if (mode.empty() || pick == 0) {
            static const char* modes[] = {"vector", "pixel", "music", "audio"};
            const std::string m = modes[std::uniform_int_distribution<int>(0, 3)(random)];
            Json args{{"action", "new"}, {"mode", m}, {"title", "Soak " + n}};
            // The 16 by 16 canvas matches the coordinates used for set_pixels below, which are
            // taken modulo 16.
            if (m == "pixel") args["width"] = 16, args["height"] = 16;
            if (status.contains("edit_context")) args["edit"] = edit;
            return call("doc", args);
        }
        if (pick == 1) return call("history", Json{{"action", "undo"}, {"edit", edit}});
        if (pick == 2) {
            if (recording.is_object() && recording.contains("recording_id"))
                return call("doc", Json{{"action", "recording_stop"},
                                        {"recording_id", recording["recording_id"]}});
            return call("doc", Json{{"action", "recording_start"}});
        }
        if (pick == 3 && recording.is_object() && recording.contains("recording_id"))
            return call("doc", Json{{"action", "prompt_register"},
                                    {"recording_id", recording["recording_id"]},
                                    {"text", "Prompt " + n},
                                    {"request_id", new_uuid4().toStdString()}});
        // The change number walks the canvas row by row: change 37 paints x 5, y 2 with index 3.
        // When the walk comes back to a pixel 256 changes later the index differs, because 256 % 7
        // is 4, and index 0 is never used.
        if (mode == "pixel")
            return call("apply",
                        Json{{"pixel_ops",
                              Json::array({Json{
                                  {"op", "set_pixels"},
                                  {"frame_id", "frame1"},
                                  {"layer_id", "layer1"},
                                  {"pixels", Json::array({Json{{"x", changes % 16},
                                                               {"y", (changes / 16) % 16},
                                                               {"index", 1 + changes % 7}}})}}})},
                             {"edit", edit}});
        // Neighbouring notes overlap in time but differ in pitch. A pitch comes back after 30
        // changes, which is 300 ticks later and past the end of the 120-tick note before it.
        if (mode == "music")
            return call("apply", Json{{"music_ops",
                                       Json::array({Json{{"op", "note_add"},
                                                         {"track_id", "track1"},
                                                         {"note", Json{{"id", "n" + n},
                                                                       {"tick", changes * 10},
                                                                       {"duration", 120},
                                                                       {"pitch", 48 + changes % 30},
                                                                       {"velocity", 90}}}}})},
                                      {"edit", edit}});
        if (mode == "audio")
            return call(
                "apply",
                Json{{"audio_ops", Json::array({Json{{"op", "track_add"},
                                                     {"track", Json{{"id", "t" + n},
                                                                    {"name", "Track " + n},
                                                                    {"gain", 1},
                                                                    {"mute", false},
                                                                    {"solo", false},
                                                                    {"clips", Json::array()}}}}})},
                     {"edit", edit}});
        return call("apply",
                    Json{{"ops", Json::array({Json{{"op", "add"},
                                                   {"id", "o" + n},
                                                   {"kind", "text"},
                                                   {"text", "Object " + n},
                                                   {"bbox", Json::array({10, 10, 80, 20})}}})},
                         {"edit", edit}});
    }

    void note_answer(const Json& message, const Json& reply) {
        // A refusal is no failure of the soak, since a random undo may have nothing to undo. It is
        // left out of the records, so nothing is expected of it after a restart.
        if (result_code(reply) != "ok") return;
        const Json result = result_of(reply);
        if (result.contains("doc") && result["doc"].is_object() && result["doc"].contains("rev")) {
            long long& high = highest_rev[result["doc"]["id"].get<std::string>()];
            // The maximum keeps a late or repeated answer with an older revision from lowering the
            // bar.
            high = std::max(high, result["doc"]["rev"].get<long long>());
        }
        if (!resendable(message)) return;
        answered.push_back(Sent{message, reply});
        // Eight requests at most are kept, and the oldest goes first, so the replay after each
        // kill stays short however long the run lasts.
        if (answered.size() > 8) answered.erase(answered.begin());
    }

    // What must hold whenever a writer has just started after a kill.
    void check_after_restart(RawMcp& writer) {
        // An empty string means that the session and what it names read back without a fault. The
        // checks in this method return from it alone, so the caller has to ask whether the test
        // has failed.
        QCOMPARE(validate_session(root()), QString());
        const Json status = writer.tool("doc", Json{{"action", "status"}});
        QVERIFY2(code_of(status) == "ok", status.dump().c_str());
        if (status.contains("doc") && status["doc"].is_object()) {
            const std::string doc = status["doc"]["id"].get<std::string>();
            const long long rev = status["doc"]["rev"].get<long long>();
            // A higher revision than the recorded one is fine: the writer may have applied a
            // change and been killed before its answer got out.
            QVERIFY2(rev >= highest_rev[doc],
                     qPrintable(QStringLiteral("%1 went back from %2 to %3")
                                    .arg(QString::fromStdString(doc))
                                    .arg(highest_rev[doc])
                                    .arg(rev)));
        }
        // Answered requests are answered again, the same way, and change nothing.
        const Json before = writer.tool("doc", Json{{"action", "status"}});
        for (const Sent& s : answered) {
            Json again = s.message;
            again["id"] = next_id++;
            const auto reply = exchange(writer, again, 10000);
            QVERIFY2(reply, "a resent request got no answer");
            QVERIFY2(result_code(*reply) == "ok", reply->dump().substr(0, 400).c_str());
            const Json first = result_of(s.answer), second = result_of(*reply);
            // The answer must name the revision the change made the first time, even when later
            // changes have moved the document on.
            if (first.contains("doc") && first["doc"].is_object())
                QCOMPARE(second["doc"]["rev"], first["doc"]["rev"]);
            if (first.contains("prompt")) QCOMPARE(second["prompt"], first["prompt"]);
            ++resent;
        }
        // A resend that was applied again would raise the revision or change the open document, so
        // the two status answers would differ.
        const Json after = writer.tool("doc", Json{{"action", "status"}});
        QCOMPARE(after.value("doc", Json()), before.value("doc", Json()));
    }

  private Q_SLOTS:
    void killed_writers_leave_a_usable_project() {
        const unsigned seed = qEnvironmentVariableIsSet("TALVENOR_SOAK_SEED")
                                  ? unsigned(qEnvironmentVariableIntValue("TALVENOR_SOAK_SEED"))
                                  : std::random_device{}();
        random.seed(seed);
        const int wantedKills = qEnvironmentVariableIsSet("TALVENOR_SOAK_KILLS")
                                    ? qEnvironmentVariableIntValue("TALVENOR_SOAK_KILLS")
                                    : 0;
        const int seconds = qEnvironmentVariableIsSet("TALVENOR_SOAK_SECONDS")
                                ? qEnvironmentVariableIntValue("TALVENOR_SOAK_SECONDS")
                                : 90;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        qInfo("seed %u", seed);
        std::optional<Json> unanswered;
        // A positive kill count decides the length of the run and the clock is ignored; with 0 or
        // no count the loop runs until the time is up.
        while (wantedKills > 0 ? kills < wantedKills : std::chrono::steady_clock::now() < until) {
            auto writer = start();
            QVERIFY2(writer, "no writer could start after a kill");
            check_after_restart(*writer);
            if (QTest::currentTestFailed()) return;
            // The lost request is sent after the restart checks, and its answer goes into the
            // records like any other. From the next restart on it has to be answered the same way
            // again.
            if (unanswered) {
                // The careful client's one resend of a request the kill swallowed.
                Json again = *unanswered;
                again["id"] = next_id++;
                const auto reply = exchange(*writer, again, 10000);
                QVERIFY2(reply, "a resent request got no answer");
                note_answer(again, *reply);
                unanswered.reset();
            }
            // A few changes answered in full, then one cut short.
            const int whole = std::uniform_int_distribution<int>(0, 3)(random);
            for (int i = 0; i < whole; ++i, ++changes) {
                const Json message = next_change(*writer);
                const auto reply = exchange(*writer, message, 10000);
                QVERIFY2(reply, message.dump().substr(0, 300).c_str());
                note_answer(message, *reply);
            }
            const Json message = next_change(*writer);
            ++changes;
            writer->send_line(QByteArray::fromStdString(dump_compact(message)));
            // The delay of 0 to 40 ms lets the kill land before, during or after the writer's work
            // on the request.
            std::this_thread::sleep_for(
                std::chrono::microseconds(std::uniform_int_distribution<int>(0, 40000)(random)));
            writer->process().kill();
            // The old process must be gone before the next round starts a writer on the same
            // project.
            QVERIFY(writer->process().wait_for(std::chrono::seconds(5)));
            if (++kills % 100 == 0)
                qInfo("%d kills, %d changes, %d answers lost, %d resent", kills, changes,
                      lost_answers, resent);
            // An answer written before the kill still counts as given.
            std::optional<Json> reply;
            // Output that the writer had already produced can still be read after its death.
            // Reading goes on until 200 ms pass without a line.
            while (auto line = writer->next(200))
                if (line->value("id", Json(nullptr)) == message["id"]) reply = line;
            if (reply)
                note_answer(message, *reply);
            else {
                ++lost_answers;
                if (resendable(message)) unanswered = message;
            }
        }
        // The loop checks at the top of a round, so the last kill needs one more start and check
        // of its own.
        auto writer = start();
        QVERIFY(writer);
        check_after_restart(*writer);
        qInfo("%d kills, %d changes, %d answers lost to a kill, %d answered requests resent", kills,
              changes, lost_answers, resent);
    }
};

QTEST_GUILESS_MAIN(KillSoakTest)
#include "test_kill_soak.moc"
