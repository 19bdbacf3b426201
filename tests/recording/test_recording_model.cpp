/*
 * Builds recording folders on disk through RecordingFixture, damages one detail of the manifest or
 * its files, and checks the exact text of the error that loading raises. Table-driven slots take
 * their rows from the slot of the same name ending in _data, and the long list of manifest defects
 * lives in refusals(). The later tests load intact recordings and check what can be done with
 * them: sampling a moment, labelling and serialising control markers, decoding snapshots through a
 * bounded cache, and verifying the files again. Tests that damage files or raw JSON write first
 * and then call load_recording directly, because f.load() writes the manifest itself before
 * reading it.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <QtTest>
#include <cmath>
#include <thread>

#include "base/sha256.h"
#include "recording/files/recording_files.h"
#include "recording/recording.h"
#include "recording/recording_timestamp.h"
#include "recording_fixture.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

using Mutation = std::function<void(RecordingFixture&)>;

// One row of the defect table. The name labels the test row, mutate edits the in-memory manifest
// before it is written, and message must equal the loader's error text in full, so rewording an
// error in the loader means changing it here too.
struct Refusal {
    const char* name;
    Mutation mutate;
    const char* message;
};

// A fixture with a baseline, one frame, a prompt and a paused marker: every
// refusal below starts from it and breaks one thing.
void populate(RecordingFixture& f) {
    // The order of these calls fixes the indexes that the helpers and mutations rely on: event 0
    // is the baseline, 1 the prompt, 2 the second frame and 3 the marker. An event inserted in
    // between would make the mutations hit the wrong target.
    f.add_frame(0, Qt::red);
    f.add_prompt("p1", "draw a house", 1000);
    // The event is logged at 2000 ms but its picture counts from 1500 ms. Keeping the two times
    // apart lets the tests tell which of them the loader uses.
    f.add_frame(2000, Qt::green, 1500);
    // The reference points into the events array, so the marker is filled in before anything else
    // is appended.
    Json& marker = f.add_event("journal", 3000);
    marker["journal_type"] = "ai.control";
    marker["ai_control"] = {{"phase", "paused"},
                            {"state", "paused"},
                            {"epoch", 1},
                            {"scope", "project"},
                            {"inference_control", "unavailable"}};
}

// Gives a writable event by its zero-based position. The seq stored in an event counts from 1, so
// ev(f, 3) is the event with seq 4.
Json& ev(RecordingFixture& f, int index) {
    return f.manifest["events"][static_cast<std::size_t>(index)];
}
// The registered prompt, which is separate from its event at ev(f, 1). The loader compares the
// two, so a mutation of one side alone shows up as a mismatch unless an earlier check refuses it.
Json& prompt(RecordingFixture& f) {
    return f.manifest["prompts"][0];
}
// Works only on a fixture laid out by populate(), where event 3 is the journal marker.
Json& control(RecordingFixture& f) {
    return ev(f, 3)["ai_control"];
}
// A complete payload for the resumed phase. Phase and state have to agree: resumed goes with
// running as paused goes with paused, and the "marker state" row shows a paused phase with a
// running state being refused.
Json resumed_payload() {
    return {{"phase", "resumed"},
            {"state", "running"},
            {"epoch", 2},
            {"scope", "project"},
            {"inference_control", "unavailable"}};
}
// Makes n well-formed handoff entries with revisions 0 to n-1, so a caller can break the count, or
// one field of one entry, and leave the rest valid.
Json items(int n) {
    Json list = Json::array();
    for (int i = 0; i < n; ++i) list.push_back({{"rev", i}, {"summary", "edit"}});
    return list;
}

// The table of single defects and the message each must produce. Where one edit would trip a
// different check first, the mutation adjusts related fields too, so that the intended check is
// the one that answers.
const std::vector<Refusal>& refusals() {
    // Built once and shared, since refuses_defects_data() passes just an index per row and
    // refuses_defects() looks the same entry up again. The functions themselves never have to
    // travel through Qt's test data.
    static const std::vector<Refusal> cases = {
        {"kind", [](RecordingFixture& f) { f.manifest["kind"] = "talvenor.movie"; },
         "Recording format or clock is unsupported"},
        {"v float", [](RecordingFixture& f) { f.manifest["v"] = 1.0; },
         "Recording format or clock is unsupported"},
        {"v bool", [](RecordingFixture& f) { f.manifest["v"] = true; },
         "Recording format or clock is unsupported"},
        {"clock", [](RecordingFixture& f) { f.manifest["clock"] = "wall"; },
         "Recording format or clock is unsupported"},
        {"status", [](RecordingFixture& f) { f.manifest["status"] = "paused"; },
         "Recording status is invalid"},
        {"empty id", [](RecordingFixture& f) { f.manifest["recording_id"] = ""; },
         "Recording identity is invalid"},
        {"long sid", [](RecordingFixture& f) { f.manifest["sid"] = std::string(201, 's'); },
         "Recording identity is invalid"},
        {"canvas zero",
         [](RecordingFixture& f) {
             // A side of zero is refused even though the other side is fine.
             f.manifest["canvas"] = {0, 100};
         },
         "Recording canvas is invalid"},
        {"canvas wide",
         [](RecordingFixture& f) {
             // One past the largest accepted side: accepts_edge_values loads a canvas of 32768 by
             // 32768.
             f.manifest["canvas"] = {32769, 1};
         },
         "Recording canvas is invalid"},
        {"canvas three",
         [](RecordingFixture& f) {
             // Three valid numbers still fail, because the canvas must be a pair.
             f.manifest["canvas"] = {1, 1, 1};
         },
         "Recording canvas is invalid"},
        {"duration", [](RecordingFixture& f) { f.manifest["duration_ms"] = 86400001; },
         "Recording duration exceeds its limit"},
        {"policy", [](RecordingFixture& f) { f.manifest["frame_policy"] = "screen"; },
         "Recording frame policy is unsupported"},
        {"capture side", [](RecordingFixture& f) { f.manifest["capture_max_side"] = 8193; },
         "Recording frame policy is unsupported"},
        {"source mode", [](RecordingFixture& f) { f.manifest["source_mode"] = "raster"; },
         "Recording source mode is unsupported"},
        {"started no offset",
         [](RecordingFixture& f) { f.manifest["started_at"] = "2024-05-01T10:00:00"; },
         "Recording wall time is invalid"},
        {"stopped bad", [](RecordingFixture& f) { f.manifest["stopped_at"] = "yesterday"; },
         "Recording wall time is invalid"},
        {"seq span", [](RecordingFixture& f) { f.manifest["source_seq_end"] = -1; },
         "Recording source sequence is invalid"},
        {"seq order", [](RecordingFixture& f) { f.manifest["source_seq_start"] = 11; },
         "Recording source sequence is invalid"},
        {"events type", [](RecordingFixture& f) { f.manifest["events"] = Json::object(); },
         "Recording event count exceeds its limit"},
        {"seq from 0", [](RecordingFixture& f) { ev(f, 0)["seq"] = 0; },
         "Recording event sequence/time is invalid"},
        {"seq skip", [](RecordingFixture& f) { ev(f, 2)["seq"] = 4; },
         "Recording event sequence/time is invalid"},
        {"time backwards", [](RecordingFixture& f) { ev(f, 2)["elapsed_ms"] = 500; },
         "Recording event sequence/time is invalid"},
        {"time past end", [](RecordingFixture& f) { ev(f, 3)["elapsed_ms"] = 10001; },
         "Recording event sequence/time is invalid"},
        {"event type", [](RecordingFixture& f) { ev(f, 2)["type"] = "screenshot"; },
         "Recording event provenance is invalid"},
        {"event doc", [](RecordingFixture& f) { ev(f, 2)["doc"] = "doc-2"; },
         "Recording event provenance is invalid"},
        {"event actor", [](RecordingFixture& f) { ev(f, 2)["actor"] = "robot"; },
         "Recording event provenance is invalid"},
        {"event wall", [](RecordingFixture& f) { ev(f, 2)["wall_time"] = "2024-05-01"; },
         "Recording event provenance is invalid"},
        {"source seq", [](RecordingFixture& f) { ev(f, 2)["source_seq"] = "7"; },
         "Recording event source sequence is invalid"},
        {"frame missing", [](RecordingFixture& f) { ev(f, 2).erase("frame"); },
         "Recording frame event has no frame"},
        {"journal with frame", [](RecordingFixture& f) { ev(f, 3)["frame"] = ev(f, 2)["frame"]; },
         "Recording frame event is invalid"},
        {"frame path", [](RecordingFixture& f) { ev(f, 2)["frame"]["path"] = "media/../x.png"; },
         "Recording frame path/hash is invalid"},
        {"frame path other sha",
         [](RecordingFixture& f) { ev(f, 2)["frame"]["path"] = ev(f, 0)["frame"]["path"]; },
         "Recording frame path/hash is invalid"},
        {"effective after event",
         [](RecordingFixture& f) { ev(f, 2)["frame"]["effective_ms"] = 2001; },
         "Recording frame effective time is invalid"},
        {"commit differs",
         [](RecordingFixture& f) { ev(f, 2)["frame"]["commit_elapsed_ms"] = 1400; },
         "Recording frame effective time is invalid"},
        {"baseline late",
         [](RecordingFixture& f) {
             // Both times move to 1 ms. With the effective time alone changed, it would lie after
             // its own event at 0 ms, which is the defect that "effective after event" already
             // covers.
             ev(f, 0)["frame"]["effective_ms"] = 1;
             ev(f, 0)["elapsed_ms"] = 1;
         },
         "Recording frame effective time is invalid"},
        {"baseline second", [](RecordingFixture& f) { ev(f, 2)["type"] = "baseline"; },
         "Recording frame effective time is invalid"},
        {"no baseline first", [](RecordingFixture& f) { ev(f, 0)["type"] = "frame"; },
         "Recording frames have no initial canvas baseline"},
        {"area",
         [](RecordingFixture& f) {
             // 5000 × 3201 is 16,005,000 pixels, just over the 5000 × 3200 = 16,000,000 that
             // accepts_edge_values loads. The limit is on the area, so neither side is unusual by
             // itself.
             ev(f, 2)["frame"]["w"] = 5000;
             ev(f, 2)["frame"]["h"] = 3201;
         },
         "Recording frame size exceeds its limit"},
        {"bytes zero", [](RecordingFixture& f) { ev(f, 2)["frame"]["bytes"] = 0; },
         "Recording frame size exceeds its limit"},
        {"bytes differ",
         [](RecordingFixture& f) {
             // The declared size stays plausible and is off by a single byte, so it has to be
             // compared with the real file to be noticed.
             ev(f, 2)["frame"]["bytes"] = ev(f, 2)["frame"]["bytes"].get<int>() + 1;
         },
         "Recording frame bytes do not match their manifest"},
        {"header size", [](RecordingFixture& f) { ev(f, 2)["frame"]["w"] = 65; },
         "Recording frame bytes do not match their manifest"},
        {"sha of missing file",
         [](RecordingFixture& f) {
             // Path and hash are changed together and agree with each other, which gets past the
             // path/hash check. What is left to fail is the lookup of a file that does not exist.
             const std::string sha(64, 'a');
             ev(f, 2)["frame"]["sha256"] = sha;
             ev(f, 2)["frame"]["path"] = "media/" + sha + ".png";
         },
         "Recording artifact is missing"},
        {"marker fields", [](RecordingFixture& f) { control(f)["extra"] = 1; },
         "Recording control fields are invalid"},
        {"marker null", [](RecordingFixture& f) { control(f) = nullptr; },
         "Recording control fields are invalid"},
        {"marker state", [](RecordingFixture& f) { control(f)["state"] = "running"; },
         "Recording control phase or scope is invalid"},
        {"marker scope", [](RecordingFixture& f) { control(f)["scope"] = "document"; },
         "Recording control phase or scope is invalid"},
        {"marker inference",
         [](RecordingFixture& f) { control(f)["inference_control"] = "available"; },
         "Recording control phase or scope is invalid"},
        {"marker epoch", [](RecordingFixture& f) { control(f)["epoch"] = -1; },
         "Recording control phase or scope is invalid"},
        {"paused_at keys",
         [](RecordingFixture& f) {
             // A pause position needs both doc and rev; here rev is absent.
             control(f)["paused_at"] = {{"doc", "d"}};
         },
         "Recording control fields are invalid"},
        {"paused_at empty doc",
         [](RecordingFixture& f) {
             // An empty doc is refused while a null one is accepted, as the resumed case in
             // accepts_edge_values shows. Unknown and empty are therefore different things here.
             control(f)["paused_at"] = {{"doc", ""}, {"rev", 1}};
         },
         "Paused document identity is empty"},
        {"paused_at long doc",
         [](RecordingFixture& f) {
             // The text is 201 characters long, and rev is valid so that the length is what fails.
             control(f)["paused_at"] = {{"doc", std::string(201, 'd')}, {"rev", 1}};
         },
         "Recording control text exceeds its limit"},
        {"paused_at rev",
         [](RecordingFixture& f) {
             // The null doc is acceptable, which leaves the fractional revision as the defect:
             // revisions have to be whole numbers.
             control(f)["paused_at"] = {{"doc", nullptr}, {"rev", 1.5}};
         },
         "Paused revision is invalid"},
        {"resume text on paused", [](RecordingFixture& f) { control(f)["resume_text"] = "go"; },
         "Resume text belongs only to a resumed marker"},
        {"handoff on paused",
         [](RecordingFixture& f) {
             // The handoff is consistent in itself, with no items and a total of 0, so the refusal
             // comes from the paused phase it is attached to.
             control(f)["human_changes"] = {{"from_rev", 1},
                                            {"to_rev", 2},
                                            {"total", 0},
                                            {"truncated", false},
                                            {"items", Json::array()}};
         },
         "Human handoff belongs only to a resumed marker"},
        {"resume text long",
         [](RecordingFixture& f) {
             // Switches to the resumed phase first, because a paused marker is refused for having
             // any resume text, and the length would not be what is reported.
             control(f) = resumed_payload();
             control(f)["resume_text"] = std::string(2001, 'x');
         },
         "Recording control text exceeds its limit"},
        {"handoff 21 items",
         [](RecordingFixture& f) {
             // The total matches the 21 items and truncated is false, so the numbers agree and the
             // length of the list is what breaks the bound.
             control(f) = resumed_payload();
             control(f)["human_changes"] = {{"from_rev", 1},
                                            {"to_rev", 2},
                                            {"total", 21},
                                            {"truncated", false},
                                            {"items", items(21)}};
         },
         "Human handoff exceeds its bounds"},
        {"handoff total small",
         [](RecordingFixture& f) {
             // The total counts all changes, listed or not, so it may exceed the number of items
             // but not fall below it. Here it claims 1 while 2 are listed.
             control(f) = resumed_payload();
             control(f)["human_changes"] = {{"from_rev", 1},
                                            {"to_rev", 2},
                                            {"total", 1},
                                            {"truncated", true},
                                            {"items", items(2)}};
         },
         "Human handoff exceeds its bounds"},
        {"handoff item rev",
         [](RecordingFixture& f) {
             // The item's revision becomes the string "1". A number written as text is not
             // converted, just as "source seq" shows for events.
             control(f) = resumed_payload();
             Json list = items(1);
             list[0]["rev"] = "1";
             control(f)["human_changes"] = {{"from_rev", 1},
                                            {"to_rev", 2},
                                            {"total", 1},
                                            {"truncated", false},
                                            {"items", list}};
         },
         "Human handoff revision is invalid"},
        {"handoff item summary",
         [](RecordingFixture& f) {
             // Here the summary of 161 characters is at fault; the count and the total are in
             // order.
             control(f) = resumed_payload();
             Json list = items(1);
             list[0]["summary"] = std::string(161, 's');
             control(f)["human_changes"] = {{"from_rev", 1},
                                            {"to_rev", 2},
                                            {"total", 1},
                                            {"truncated", false},
                                            {"items", list}};
         },
         "Recording control text exceeds its limit"},
        {"marker by agent", [](RecordingFixture& f) { ev(f, 3)["actor"] = "agent"; },
         "Recording control marker provenance is invalid"},
        {"marker on frame event", [](RecordingFixture& f) { ev(f, 2)["ai_control"] = control(f); },
         "Recording control marker provenance is invalid"},
        {"direct edit on baseline",
         [](RecordingFixture& f) {
             // The payload is well formed, but a direct edit cannot be attached to a baseline. A
             // gate phase can: samples_markers_with_baseline_time_zero puts a resumed marker on
             // one.
             ev(f, 0)["ai_control"] = {{"phase", "direct_edit"},
                                       {"state", "paused"},
                                       {"epoch", 1},
                                       {"scope", "project"},
                                       {"inference_control", "unavailable"}};
         },
         "Recording control marker provenance is invalid"},
        {"direct edit as ai.control",
         [](RecordingFixture& f) { control(f)["phase"] = "direct_edit"; },
         "Recording control marker provenance is invalid"},
        {"gate phase on apply", [](RecordingFixture& f) { ev(f, 3)["journal_type"] = "apply"; },
         "Recording control marker provenance is invalid"},
        {"marker client",
         [](RecordingFixture& f) { ev(f, 3)["client_id"] = std::string(501, 'c'); },
         "Recording control client identity is invalid"},
        {"journal without payload", [](RecordingFixture& f) { ev(f, 3).erase("ai_control"); },
         "Recording control journal marker has no payload"},
        {"prompt event id", [](RecordingFixture& f) { ev(f, 1)["prompt_id"] = ""; },
         "Recording prompt event identity is invalid"},
        {"prompt event twice",
         [](RecordingFixture& f) {
             // Turns the marker into a second prompt event for p1, which event 1 has already used.
             // The marker fields are erased first because they do not belong on a prompt event and
             // could be refused in their own right.
             ev(f, 3).erase("ai_control");
             ev(f, 3).erase("journal_type");
             ev(f, 3)["type"] = "prompt";
             ev(f, 3)["prompt_id"] = "p1";
         },
         "Recording prompt event identity is invalid"},
        {"prompt event orphan", [](RecordingFixture& f) { f.manifest["prompts"] = Json::array(); },
         "Recording prompt event has no registered prompt"},
        {"prompt id", [](RecordingFixture& f) { prompt(f)["prompt_id"] = 5; },
         "Recording prompt identity is invalid"},
        {"prompt twice", [](RecordingFixture& f) { f.manifest["prompts"].push_back(prompt(f)); },
         "Recording prompt identity is invalid"},
        {"prompt 16385 chars",
         [](RecordingFixture& f) { prompt(f)["text"] = std::string(16385, 'a'); },
         "Recording prompt text exceeds its limit"},
        {"prompt 65537 bytes",
         [](RecordingFixture& f) {
             std::string text;
             for (int i = 0; i < 16384; ++i) text += "\xF0\x9F\x98\x80";  // 4 bytes each: 65536
             // One more byte brings the text to 65537 bytes, spread over 16385 code points.
             text += "a";
             prompt(f)["text"] = text;
         },
         "Recording prompt text exceeds its limit"},
        {"prompt empty", [](RecordingFixture& f) { prompt(f)["text"] = ""; },
         "Recording prompt text exceeds its limit"},
        {"prompt source", [](RecordingFixture& f) { prompt(f)["source"] = "email"; },
         "Recording prompt provenance is invalid"},
        {"prompt time", [](RecordingFixture& f) { prompt(f)["elapsed_ms"] = 10001; },
         "Recording prompt time is invalid"},
        {"prompt model", [](RecordingFixture& f) { prompt(f)["model"] = std::string(501, 'm'); },
         "Recording prompt provenance is invalid"},
        {"prompt wall", [](RecordingFixture& f) { prompt(f)["wall_time"] = "noon"; },
         "Recording prompt event does not match its registered prompt"},
        {"prompt client empty",
         [](RecordingFixture& f) {
             // Both sides are emptied so that prompt and event still agree. The refusal then stems
             // from the empty client id and not from a difference between the two.
             prompt(f)["client_id"] = "";
             ev(f, 1)["client_id"] = "";
         },
         "Recording prompt event does not match its registered prompt"},
        {"prompt time differs", [](RecordingFixture& f) { prompt(f)["elapsed_ms"] = 1001; },
         "Recording prompt event does not match its registered prompt"},
        {"prompt actor differs", [](RecordingFixture& f) { prompt(f)["actor"] = "agent"; },
         "Recording prompt event does not match its registered prompt"},
        {"prompt client differs", [](RecordingFixture& f) { ev(f, 1)["client_id"] = "client-2"; },
         "Recording prompt event does not match its registered prompt"},
    };
    return cases;
}

// Writes the bytes and closes the file on return, when f goes out of scope. QVERIFY leaves just
// this helper on failure, so the test is marked as failed but its caller carries on. No folder is
// created, so the parent must exist.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Manifest paths are relative to the recording's folder, hence the prefix. Event 0 must hold a
// frame, as it does after populate().
QString first_frame_file(const RecordingFixture& f) {
    return f.folder() + "/" +
           QString::fromStdString(f.manifest["events"][0]["frame"]["path"].get<std::string>());
}

}  // namespace

// Qt Test calls the private slots in turn, running a slot once per row when a _data partner
// exists. Each test makes its own fixture, so no state passes between them and their order does
// not matter.
class RecordingModelTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Checks how manifest fields end up in the loaded object: four events become two frames, one
    // prompt and one control marker, each in a list of its own.
    void loads_a_valid_recording() {
        RecordingFixture f;
        populate(f);
        f.manifest["source_mode"] = "pixel";
        const RecordingPtr r = f.load();
        QCOMPARE(r->recording_id, QString("rec-1"));
        QCOMPARE(r->canvas, QSize(64, 48));
        QCOMPARE(r->frames.size(), std::size_t(2));
        // A loaded frame takes elapsed_ms from the effective time (1500) and ready_ms from the
        // time of the event (2000). Sampling goes by the former.
        QCOMPARE(r->frames[1].elapsed_ms, 1500);
        QCOMPARE(r->frames[1].ready_ms, 2000);
        QCOMPARE(r->frames[1].path,
                 f.folder() + "/" +
                     QString::fromStdString(ev(f, 2)["frame"]["path"].get<std::string>()));
        QCOMPARE(r->prompts.size(), std::size_t(1));
        QCOMPARE(r->prompts[0].client, QString());
        QCOMPARE(r->controls.size(), std::size_t(1));
        // The marker is the sole entry in controls yet keeps seq 4, since the sequence runs across
        // events of all types.
        QCOMPARE(r->controls[0].seq, 4);
        QCOMPARE(r->source_mode, QString("pixel"));
        // The expected hash is taken over the raw bytes on disk, not over a fresh dump of the
        // parsed JSON, so a difference in spacing alone would change it.
        QFile manifest(f.manifest_path());
        QVERIFY(manifest.open(QIODevice::ReadOnly));
        QCOMPARE(r->manifest_sha256, QString::fromStdString(sha256_hex(manifest.readAll())));
    }

    // The numbers select the cases of the switch in accepts_edge_values(), so rows and cases have
    // to be kept in step.
    void accepts_edge_values_data() {
        QTest::addColumn<int>("which");
        QTest::newRow("largest canvas") << 0;
        QTest::newRow("equal event times") << 1;
        QTest::newRow("no snapshots") << 2;
        QTest::newRow("largest snapshot area") << 3;
        QTest::newRow("resumed marker with text and handoff") << 4;
        QTest::newRow("direct edit on apply") << 5;
        QTest::newRow("null stopped_at and frame") << 6;
    }
    // The counterpart to the defect table: values right at a limit, or optional ones left null,
    // must load without an error. Most cases edit f and fall through to the shared check at the
    // end; two build their own fixture and return early.
    void accepts_edge_values() {
        QFETCH(int, which);
        RecordingFixture f;
        populate(f);
        switch (which) {
            case 0:
                // The largest canvas accepted, one less per side than the width refused by "canvas
                // wide".
                f.manifest["canvas"] = {32768, 32768};
                break;
            case 1:
                // Event 2 now shares its time with the prompt event at 1000 ms, which is allowed
                // because times may repeat but not go backwards. The effective and commit times
                // must come down as well, or 1500 would lie after the event.
                ev(f, 2)["elapsed_ms"] = 1000;
                ev(f, 2)["frame"]["effective_ms"] = 1000;
                ev(f, 2)["frame"]["commit_elapsed_ms"] = 1000;
                break;
            // A recording without a single frame is valid: the demand for an initial baseline
            // applies once there are frames. Sampling it yields a null frame, which callers have
            // to expect.
            case 2: {
                RecordingFixture empty;
                empty.add_event("stop", 10000);
                const RecordingPtr r = empty.load();
                QCOMPARE(r->frames.size(), std::size_t(0));
                QCOMPARE(r->sample(5000).frame, nullptr);
                return;
            }
            // Exactly 16,000,000 pixels. One more row is refused by the "area" entry.
            case 3: {
                RecordingFixture big;
                big.add_frame(0, Qt::blue, 0, 5000, 3200);
                QCOMPARE(big.load()->frames[0].w, 5000);
                return;
            }
            case 4:
                // Covers the optional fields that belong to a resumed marker together. The two
                // items carry revisions 0 and 1 although from_rev is 1, so an item below the
                // stated span is not refused.
                control(f) = resumed_payload();
                control(f)["resume_text"] = "carry on";
                control(f)["human_changes"] = {{"from_rev", 1},
                                               {"to_rev", 3},
                                               {"total", 2},
                                               {"truncated", false},
                                               {"items", items(2)}};
                control(f)["paused_at"] = {{"doc", nullptr}, {"rev", 2}};
                break;
            case 5:
                // A direct edit belongs to an apply entry, as a gate phase belongs to ai.control.
                // Changing one of these two lines without the other gives a provenance error.
                ev(f, 3)["journal_type"] = "apply";
                control(f)["phase"] = "direct_edit";
                break;
            case 6:
                // A null stopped_at loads without an error, and a null frame on a prompt event
                // counts as having no frame.
                f.manifest["stopped_at"] = nullptr;
                ev(f, 1)["frame"] = nullptr;
                break;
        }
        // recording_error_of gives back the text of the error raised, and an empty string means
        // the load went through.
        QCOMPARE(recording_error_of([&] { f.load(); }), QString());
    }

    void refuses_defects_data() {
        QTest::addColumn<int>("index");
        for (std::size_t i = 0; i < refusals().size(); ++i)
            QTest::newRow(refusals()[i].name) << int(i);
    }
    // Loads the recording twice. The first load must succeed, which proves that the fixture was
    // sound and that the error of the second one comes from the mutation.
    void refuses_defects() {
        QFETCH(int, index);
        const Refusal& c = refusals()[static_cast<std::size_t>(index)];
        RecordingFixture f;
        populate(f);
        QCOMPARE(recording_error_of([&] { f.load(); }), QString());
        c.mutate(f);
        QCOMPARE(recording_error_of([&] { f.load(); }), QString(c.message));
    }

    // Separates three kinds of failure: repeated keys, text that does not parse as one UTF-8 JSON
    // value, and valid JSON of the wrong shape.
    void refuses_bad_json_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("message");
        QTest::newRow("repeated top key")
            << QByteArray(R"({"kind":"talvenor.recording","kind":"x"})")
            << "Recording JSON contains duplicate fields";
        QTest::newRow("not json") << QByteArray("{kind") << "Recording manifest is invalid JSON";
        QTest::newRow("not utf-8")
            << QByteArray("{\"kind\":\"\xff\"}") << "Recording manifest is invalid JSON";
        QTest::newRow("trailing data")
            << QByteArray("{} {}") << "Recording manifest is invalid JSON";
        // An array parses without trouble, so this gets past the JSON stage and is turned down by
        // the check of format and clock.
        QTest::newRow("not an object")
            << QByteArray("[]") << "Recording format or clock is unsupported";
    }
    // Uses write_raw and load_recording because f.load() would replace the text under test with
    // the fixture's own manifest.
    void refuses_bad_json() {
        QFETCH(QByteArray, text);
        QFETCH(QString, message);
        RecordingFixture f;
        f.write_raw(text);
        QCOMPARE(recording_error_of([&] { load_recording(f.root(), f.manifest_path()); }), message);
    }

    // Shows that the search for repeated keys reaches nested objects and not just the top level.
    void refuses_repeated_key_inside_an_event() {
        RecordingFixture f;
        populate(f);
        f.write();
        QFile file(f.manifest_path());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // The repeated key has the same value both times, so it is the repetition that is refused,
        // not a contradiction. The search text needs the space after the colon that the fixture
        // writes; without a match the manifest would stay valid and the comparison below would
        // fail.
        text.replace("\"type\": \"journal\"", "\"type\": \"journal\", \"type\": \"journal\"");
        f.write_raw(text);
        QCOMPARE(recording_error_of([&] { load_recording(f.root(), f.manifest_path()); }),
                 QString("Recording JSON contains duplicate fields"));
    }

    void refuses_lying_files_data() {
        QTest::addColumn<QString>("trick");
        QTest::addColumn<QString>("message");
        QTest::newRow("snapshot symlink")
            << "symlink"
            << "Recording artifacts cannot use links or special paths";
        QTest::newRow("snapshot hard link")
            << "hardlink"
            << "Recording artifacts must be ordinary unlinked files";
        QTest::newRow("linked media folder")
            << "folder link"
            << "Recording artifacts cannot use links or special paths";
        QTest::newRow("snapshot fifo") << "fifo"
                                       << "Recording artifacts must be ordinary unlinked files";
        QTest::newRow("snapshot folder") << "folder"
                                         << "Recording artifacts must be ordinary unlinked files";
        QTest::newRow("snapshot changed") << "changed"
                                          << "Recording frame bytes do not match their manifest";
        QTest::newRow("snapshot empty") << "empty"
                                        << "Recording artifact is not a bounded regular file";
        QTest::newRow("manifest symlink")
            << "manifest link"
            << "Recording artifacts cannot use links or special paths";
    }
    // The manifest stays truthful while the files it names are swapped behind its back. f.write()
    // comes first because the tricks need real files to act on.
    void refuses_lying_files() {
        QFETCH(QString, trick);
        QFETCH(QString, message);
        RecordingFixture f;
        populate(f);
        f.write();
        const QString snapshot = first_frame_file(f);
        QTemporaryDir outside;
        if (trick == "symlink") {
            // The genuine snapshot is moved out and linked back in, so reading through the link
            // would give the right bytes. The link itself is the reason for refusal.
            QVERIFY(QFile::rename(snapshot, outside.path() + "/real.png"));
            QVERIFY(QFile::link(outside.path() + "/real.png", snapshot));
        } else if (trick == "hardlink") {
            // The snapshot remains an ordinary file with the right contents, but its link count is
            // now 2. That means it can be changed through a name outside the project.
            QCOMPARE(::link(QFile::encodeName(snapshot).constData(),
                            QFile::encodeName(outside.path() + "/other.png").constData()),
                     0);
        } else if (trick == "folder link") {
            // Here the link is a folder in the middle of the path and the snapshot at its end is a
            // normal file, so checking the last component alone would miss it.
            QVERIFY(QDir().rename(f.folder() + "/media", outside.path() + "/media"));
            QVERIFY(QFile::link(outside.path() + "/media", f.folder() + "/media"));
        } else if (trick == "fifo") {
            QFile::remove(snapshot);
            // Opening a pipe for reading normally waits for a writer, and there is none. A loader
            // that opened it in that way before looking at its type would hang here instead of
            // failing.
            QCOMPARE(::mkfifo(QFile::encodeName(snapshot).constData(), 0600), 0);
        } else if (trick == "folder") {
            QFile::remove(snapshot);
            QVERIFY(QDir().mkdir(snapshot));
        } else if (trick == "changed") {
            QFile::remove(snapshot);
            // A proper PNG of the same width and height but another colour, so its dimensions
            // alone would not give it away.
            write_file(snapshot, png_bytes(solid_image(64, 48, Qt::yellow)));
        } else if (trick == "empty") {
            QFile::remove(snapshot);
            write_file(snapshot, QByteArray());
        } else if (trick == "manifest link") {
            // The manifest is held to the same rule as the snapshots it lists.
            QVERIFY(QFile::rename(f.manifest_path(), outside.path() + "/manifest.json"));
            QVERIFY(QFile::link(outside.path() + "/manifest.json", f.manifest_path()));
        }
        QCOMPARE(recording_error_of([&] { load_recording(f.root(), f.manifest_path()); }), message);
    }

    // Takes the manifest path through its ways of going wrong: another project's root, a relative
    // path that climbs out, the root folder itself, and a relative path to nothing. Relative paths
    // are resolved against the project root.
    void confines_the_manifest_to_the_project() {
        RecordingFixture f;
        populate(f);
        f.write();
        QTemporaryDir other;
        QCOMPARE(recording_error_of([&] { load_recording(other.path(), f.manifest_path()); }),
                 QString("Recording artifact escapes the selected project"));
        QCOMPARE(
            recording_error_of([&] { load_recording(f.root(), "../elsewhere/manifest.json"); }),
            QString("Recording artifact escapes the selected project"));
        QCOMPARE(recording_error_of([&] { load_recording(f.root(), f.root()); }),
                 QString("Recording artifact must be an ordinary file"));
        QCOMPARE(recording_error_of([&] { load_recording(f.root(), "missing/manifest.json"); }),
                 QString("Recording artifact is missing"));
        // A project reached through a link still matches an absolute manifest path under it.
        const QString alias = other.path() + "/project";
        // The project is opened through a symbolic link. Links above the project root are
        // accepted, unlike those inside a recording.
        QVERIFY(QFile::link(f.root(), alias));
        const RecordingPtr r = load_recording(
            alias, alias + "/" + RecordingFixture::relative_folder() + "/manifest.json");
        // The loaded root is the resolved one, not the alias, so both ways of opening the project
        // lead to the same path.
        QCOMPARE(r->root, QFileInfo(f.root()).canonicalFilePath());
        QCOMPARE(r->frames.size(), std::size_t(2));
    }

    // The file holds nothing but spaces and is one byte too long. Since it would fail to parse as
    // well, the message shows that the size is checked before the JSON.
    void refuses_oversized_manifest() {
        RecordingFixture f;
        f.write_raw(QByteArray(MAX_MANIFEST_BYTES + 1, ' '));
        QCOMPARE(recording_error_of([&] { load_recording(f.root(), f.manifest_path()); }),
                 QString("Recording artifact is not a bounded regular file"));
    }

    // The events get seq 1 to 7 in the order they are added: frames are 1, 4 and 5, prompts are 2,
    // 3, 6 and 7. The checks then look before the start, in the middle and past the end.
    void samples_what_was_visible() {
        RecordingFixture f;
        f.manifest["events"] = Json::array();
        f.add_frame(0, Qt::red);
        f.add_prompt("p1", "one", 100);
        f.add_prompt("p2", "two", 200);
        f.add_frame(300, Qt::green, 250);
        f.add_frame(300, Qt::blue, 250);  // same effective time: the later event wins
        f.add_prompt("p3", "three", 300);
        f.add_prompt("p4", "four", 400);
        const RecordingPtr r = f.load();

        // Negative times are clamped to 0. The first prompt comes at 100 ms, so the list is still
        // empty.
        Sample s = r->sample(-5);
        QCOMPARE(s.source_ms, 0.0);
        QVERIFY(s.frame);
        QCOMPARE(s.frame->seq, 1);
        QCOMPARE(s.prompts.size(), std::size_t(0));

        // At 260 ms the frames logged at 300 already count, because they took effect at 250.
        // Prompts go by their event time, so p1 and p2 are in and p3 is not.
        s = r->sample(260);
        QCOMPARE(s.frame->seq, 5);
        QCOMPARE(s.prompts.size(), std::size_t(2));

        // Times past the end are clamped to the duration of 10000 ms. The prompts list holds all
        // four, while recent_prompts keeps the last three in order, so it starts with p2.
        s = r->sample(1e12);
        QCOMPARE(s.source_ms, 10000.0);
        QCOMPARE(s.prompts.size(), std::size_t(4));
        QCOMPARE(s.recent_prompts.size(), std::size_t(3));
        QCOMPARE(s.recent_prompts.front().prompt_id, QString("p2"));
        QCOMPARE(s.control, nullptr);

        // Values that are not finite are refused instead of clamped. That includes infinity,
        // although a huge finite time is accepted just above.
        QCOMPARE(recording_error_of([&] { r->sample(std::nan("")); }),
                 QString("Recording time must be finite"));
        QCOMPARE(recording_error_of([&] { r->sample(INFINITY); }),
                 QString("Recording time must be finite"));
    }

    // The boundary is inclusive: the frame logged at 5000 ms shows from its effective time of 4000
    // on, and 3999 still gives the one before.
    void sample_switches_at_the_effective_time() {
        RecordingFixture f;
        f.add_frame(0, Qt::red);
        f.add_frame(5000, Qt::green, 4000);
        f.manifest["events"][0]["type"] = "baseline";
        const RecordingPtr r = f.load();
        QCOMPARE(r->sample(3999).frame->seq, 1);
        QCOMPARE(r->sample(4000).frame->seq, 2);
    }

    // A marker carried by the baseline is in force from the very first moment, so a sample at 0 ms
    // already has a control state.
    void samples_markers_with_baseline_time_zero() {
        RecordingFixture f;
        f.add_frame(0, Qt::red);
        ev(f, 0)["elapsed_ms"] = 0;
        ev(f, 0)["ai_control"] = resumed_payload();
        Json& pause = f.add_event("journal", 500);
        pause["journal_type"] = "ai.control";
        pause["ai_control"] = {{"phase", "pause_requested"},
                               {"state", "pausing"},
                               {"epoch", 3},
                               {"scope", "project"},
                               {"inference_control", "unavailable"}};
        const RecordingPtr r = f.load();
        QCOMPARE(r->sample(0).control->phase, QString("resumed"));
        // The controls list grows with time and control is its latest entry. At 499 ms just the
        // baseline's marker counts; at 500 the pause joins in, at its exact time.
        QCOMPARE(r->sample(499).controls.size(), std::size_t(1));
        QCOMPARE(r->sample(500).control->phase, QString("pause_requested"));
    }

    // The gate phases have one label each, whereas a direct edit needs the state as well to say
    // whether the pause is pending or complete.
    void labels_and_payloads_of_markers_data() {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("ko");
        QTest::addColumn<QString>("en");
        QTest::newRow("pending") << "pause_requested"
                                 << "pausing"
                                 << "AI 편집 일시중지 대기"
                                 << "AI edit pause pending";
        QTest::newRow("paused") << "paused"
                                << "paused"
                                << "AI 편집 일시중지 · 직접 편집 가능"
                                << "AI edits paused · human editing available";
        QTest::newRow("resumed") << "resumed"
                                 << "running"
                                 << "AI 편집 재개"
                                 << "AI edits resumed";
        QTest::newRow("edit pausing") << "direct_edit"
                                      << "pausing"
                                      << "직접 편집 · r7 · AI 편집 일시중지 대기"
                                      << "Human edit · r7 · AI edit pause pending";
        QTest::newRow("edit paused") << "direct_edit"
                                     << "paused"
                                     << "직접 편집 · r7 · AI 편집 일시중지"
                                     << "Human edit · r7 · AI edits paused";
    }
    void labels_and_payloads_of_markers() {
        QFETCH(QString, phase);
        QFETCH(QString, state);
        QFETCH(QString, ko);
        QFETCH(QString, en);
        ControlMarker m;
        m.phase = phase;
        m.state = state;
        // Set for all rows, but it appears just in the direct edit labels, as "r7".
        m.rev = 7;
        QCOMPARE(control_label(m, "ko"), ko);
        QCOMPARE(control_label(m, "en"), en);
        // A language other than the two tested falls back to the English label.
        QCOMPARE(control_label(m, "fr"), en);
    }

    // The flag decides whether the free text goes along: without it, resume_text and human_changes
    // are left out entirely instead of being blanked, while paused_at stays.
    void control_payload_keeps_texts_private() {
        ControlMarker m;
        m.phase = "resumed";
        m.state = "running";
        m.epoch = 4;
        m.scope = "project";
        m.inference_control = "unavailable";
        // No document is given, which has to appear as an explicit null in the output and not as a
        // missing key.
        m.paused_at = PausedAt{std::nullopt, 3};
        m.resume_text = "next";
        // Five changes in total with one listed, hence truncated is true.
        m.human_changes = HumanChanges{1, 2, 5, true, {{2, "moved"}}};
        // Compared as a string and not as parsed JSON, so the order of the keys is part of what is
        // checked.
        const std::string withText = dump_compact(control_payload(m, true));
        QCOMPARE(
            QString::fromStdString(withText),
            QString(
                R"({"phase":"resumed","state":"running","epoch":4,"scope":"project","inference_control":"unavailable",)"
                R"("paused_at":{"doc":null,"rev":3},"resume_text":"next","human_changes":{"from_rev":1,"to_rev":2,)"
                R"("total":5,"truncated":true,"items":[{"rev":2,"summary":"moved"}]}})"));
        const Json without = control_payload(m, false);
        QVERIFY(!without.contains("resume_text"));
        QVERIFY(!without.contains("human_changes"));
        QVERIFY(without.contains("paused_at"));
    }

    // An offset is required, as Z, with a colon or without one. Seconds may be left out and a
    // space may replace the T. Dates must exist in the calendar: 2024 is a leap year, so 29
    // February passes and the 30th does not. Hour 24 is refused, and so is a fraction of 100
    // digits, which makes the text 121 characters long.
    void timestamps_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("zulu") << "2024-05-01T10:00:00Z" << true;
        QTest::newRow("offset") << "2024-05-01T10:00:00.123456+09:00" << true;
        QTest::newRow("basic offset") << "2024-05-01T10:00:00-0530" << true;
        QTest::newRow("space separator") << "2024-05-01 10:00+01:00" << true;
        QTest::newRow("no offset") << "2024-05-01T10:00:00" << false;
        QTest::newRow("date only") << "2024-05-01" << false;
        QTest::newRow("bad day") << "2024-02-30T10:00:00Z" << false;
        QTest::newRow("leap day") << "2024-02-29T10:00:00Z" << true;
        QTest::newRow("hour 24") << "2024-05-01T24:00:00Z" << false;
        QTest::newRow("double zulu") << "2024-05-01T10:00:00ZZ" << false;
        QTest::newRow("too long") << "2024-05-01T10:00:00." + QString(100, '1') + "Z" << false;
        QTest::newRow("empty") << "" << false;
    }
    void timestamps() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(is_recording_timestamp(text.toStdString()), valid);
    }

    // Nine snapshots in different colours go through a cache that holds eight. Reading them in
    // order pushes out the first one, which is then used to show that a file is hashed again
    // whenever it is read from disk.
    void decodes_and_caches_snapshots() {
        RecordingFixture f;
        const QColor colours[] = {Qt::red,    Qt::green, Qt::blue,  Qt::cyan, Qt::magenta,
                                  Qt::yellow, Qt::gray,  Qt::white, Qt::black};
        for (int i = 0; i < 9; ++i) f.add_frame(i * 100, colours[i]);
        const RecordingPtr r = f.load();
        for (const Frame& frame : r->frames) {
            const QImage image = r->image(frame);
            QCOMPARE(image.format(), QImage::Format_RGBA8888);
            QCOMPARE(image.size(), QSize(64, 48));
        }
        // Eight remain after nine decodes: the limit on the number of images applies here, since
        // pictures of 64 × 48 take up little memory.
        QCOMPARE(r->_cached_images(), 8);
        QCOMPARE(r->image(r->frames[8]).pixelColor(3, 3), QColor(Qt::black));
        // The first snapshot was evicted: its file is read again, so a change shows.
        QFile::remove(r->frames[0].path);
        // The replacement is a valid PNG of the declared size, so it would decode without
        // complaint. The hash is what gives it away, both when the image is asked for and in
        // verify().
        write_file(r->frames[0].path, png_bytes(solid_image(64, 48, Qt::darkRed)));
        QCOMPARE(recording_error_of([&] { r->image(r->frames[0]); }),
                 QString("Recording frame hash does not match"));
        QCOMPARE(recording_error_of([&] { r->verify(); }),
                 QString("Recording frame hash does not match"));
        // A cached snapshot is still served from memory.
        QCOMPARE(r->image(r->frames[8]).pixelColor(0, 0), QColor(Qt::black));
    }

    // A decoded image of 5000 × 3200 in RGBA takes 64,000,000 bytes. Two make 128,000,000 and fit,
    // a third would make 192,000,000, so one is dropped long before the limit of eight images
    // matters.
    void cache_is_bounded_by_bytes() {
        RecordingFixture f;
        f.add_frame(0, Qt::red, 0, 5000, 3200);
        f.add_frame(100, Qt::green, 100, 5000, 3200);
        f.add_frame(200, Qt::blue, 200, 5000, 3200);
        const RecordingPtr r = f.load();
        for (const Frame& frame : r->frames) r->image(frame);
        QCOMPARE(r->_cached_images(), 2);
        QVERIFY(r->_cached_bytes() <= kImageCacheMaxBytes);
    }

    // The 33 bytes kept are the 8-byte PNG signature and the 25-byte IHDR chunk. That is enough to
    // state the size, but there is no picture data behind it.
    void refuses_undecodable_snapshot() {
        RecordingFixture f;
        f.add_frame(0, Qt::red);
        // A PNG signature and header claiming 64 × 48 followed by garbage.
        QByteArray bogus = png_bytes(solid_image(64, 48, Qt::red)).left(33) + QByteArray(40, 'x');
        // Hash, path and byte count are all recomputed for the bogus file, so it matches its
        // manifest in full and nothing but decoding can fail.
        const QString sha = QString::fromStdString(sha256_hex(bogus));
        write_file(f.folder() + "/media/" + sha + ".png", bogus);
        Json& frame = ev(f, 0)["frame"];
        frame["sha256"] = sha.toStdString();
        frame["path"] = "media/" + sha.toStdString() + ".png";
        frame["bytes"] = bogus.size();
        // Loading succeeds, because snapshots are not decoded at this point. A broken picture
        // comes to light when image() is called.
        const RecordingPtr r = f.load();
        QCOMPARE(recording_error_of([&] { r->image(r->frames[0]); }),
                 QString("Recording frame could not be decoded at its declared size"));
    }

    // The first verify() must pass, so the later error is due to the rewrite. A recording
    // remembers the hash of the manifest it was loaded from and does not pick up changes made on
    // disk afterwards.
    void verify_notices_a_changed_manifest() {
        RecordingFixture f;
        populate(f);
        const RecordingPtr r = f.load();
        r->verify();
        f.manifest["status"] = "failed";
        f.write();
        QCOMPARE(recording_error_of([&] { r->verify(); }),
                 QString("Recording manifest changed after it was loaded"));
    }

    // Six threads ask for 20 images each out of four, through one shared recording. The frames
    // have red values of 0, 40, 80 and 120, so an image handed to the wrong caller can be
    // recognised by a single pixel.
    void decodes_from_many_threads() {
        RecordingFixture f;
        for (int i = 0; i < 4; ++i) f.add_frame(i * 10, QColor(i * 40, 0, 0));
        const RecordingPtr r = f.load();
        std::vector<std::thread> threads;
        // Atomic because the threads add to it at the same time. The result is compared in the
        // main thread, once they are done.
        std::atomic_int wrong{0};
        for (int t = 0; t < 6; ++t)
            threads.emplace_back([&, t] {
                for (int k = 0; k < 20; ++k) {
                    // Adding t staggers the starting points, so at any step some threads want the
                    // same frame and others a different one.
                    const Frame& frame = r->frames[static_cast<std::size_t>((t + k) % 4)];
                    if (r->image(frame).pixelColor(1, 1).red() != ((t + k) % 4) * 40) ++wrong;
                }
            });
        // All threads must be joined before the test returns: they hold references to r and wrong,
        // and destroying a std::thread that is still joinable ends the program.
        for (auto& t : threads) t.join();
        QCOMPARE(wrong.load(), 0);
        // After 120 requests there are still four entries, so threads that decode the same frame
        // at once do not leave duplicates in the cache.
        QCOMPARE(r->_cached_images(), 4);
    }
};

// A core application without a display is enough, as the tests work with QImage and QColor and
// open no windows.
QTEST_GUILESS_MAIN(RecordingModelTest)
#include "test_recording_model.moc"
