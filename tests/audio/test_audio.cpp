/*
 * Checks the audio document contract from JSON text to edited model: a small fixture is altered,
 * validated or put through a batch of operations, and the outcome is compared with a table row.
 * validate_audio_document turns Json into an AudioDocument or throws AudioContractError, to_json
 * writes the model back, and apply_preview returns an edited copy and leaves its argument alone.
 * Slots with a matching _data slot run once per row, so a new case usually needs only a new row.
 * Tests build their own fixture or new document, so no state passes from one row or slot to the
 * next.
 */
#include <QtTest/QtTest>

#include "audio/audio_operations.h"
#include "model/json_edit.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Parentheses select the count-and-character constructor, giving 64 lower-case hex digits. The
// rows with upper-case digits show that case matters.
const std::string kSha(64, 'a');
const std::string kSha2(64, 'b');

// Two assets, two tracks; "v1" holds two clips given out of canonical order.
// Clip "c1": asset "a1" (1000 frames), source 100, 400 long, at 1000 with fades 50/60.
Json fixture() {
    // SHA1 and SHA2 are placeholders, overwritten below. Clip "c0" sits at the gain limit of 4 and
    // is muted. Asset "a2" claims 48000 frames in 44 bytes and is still accepted, so validation
    // does not derive one figure from the other.
    Json doc = json_of(R"({
      "kind": "talvenor.audio", "v": 1, "sample_rate": 48000, "channels": 2, "length_samples": 48000,
      "assets": [
        {"id": "a1", "name": "take.wav", "sha256": "SHA1", "path": ".talvenor/assets/SHA1.wav", "bytes": 4044, "frames": 1000, "channels": 1, "sample_rate": 48000},
        {"id": "a2", "name": "loop.wav", "sha256": "SHA2", "path": ".talvenor/assets/SHA2.wav", "bytes": 44, "frames": 48000, "channels": 2, "sample_rate": 48000}],
      "tracks": [
        {"id": "v1", "name": "Voice", "gain": 1, "mute": false, "solo": false, "clips": [
          {"id": "c1", "asset_id": "a1", "source_start": 100, "length": 400, "timeline_start": 1000, "gain": 0.5, "fade_in": 50, "fade_out": 60, "mute": false},
          {"id": "c0", "asset_id": "a2", "source_start": 0, "length": 10, "timeline_start": 0, "gain": 4, "fade_in": 0, "fade_out": 0, "mute": true}]},
        {"id": "v2", "name": "Music", "gain": 1.0, "mute": true, "solo": true, "clips": []}]})");
    // The hash and the file name in the path come from the same constant, so the two agree for
    // each asset.
    doc["assets"][0]["sha256"] = kSha;
    doc["assets"][0]["path"] = ".talvenor/assets/" + kSha + ".wav";
    doc["assets"][1]["sha256"] = kSha2;
    doc["assets"][1]["path"] = ".talvenor/assets/" + kSha2 + ".wav";
    return doc;
}

// Builds a complete clip on "a2" from source frame 0. The caller must choose an id that is free in
// the whole document and keep start + length within its 48000 samples.
Json clip(const std::string& id, int start, int length = 10) {
    return {{"id", id},         {"asset_id", "a2"},        {"source_start", 0},
            {"length", length}, {"timeline_start", start}, {"gain", 1},
            {"fade_in", 0},     {"fade_out", 0},           {"mute", false}};
}

}  // namespace

class TestAudio : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Qt Test pairs a slot with its table by name: edits takes its rows from edits_data. Rename
    // both together, or the QFETCH calls find no data.
    void edits_data();
    void edits();
    void canonical_form_and_round_trip();
    void totals_data();
    void totals();
    void batches_data();
    void batches();
    void split_data();
    void split();
    void batch_size_and_atomicity();
    void new_document();
};

// Each row makes one change to the fixture: a JSON pointer, the JSON text to put there, and
// whether the document must still validate. The text "<delete>" marks the row where a key is
// missing instead of changed.
void TestAudio::edits_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("fixture") << ""
                             << "" << true;
    QTest::newRow("document extra key") << "/x"
                                        << "1" << false;
    QTest::newRow("asset extra key") << "/assets/0/x"
                                     << "1" << false;
    QTest::newRow("track extra key") << "/tracks/0/x"
                                     << "1" << false;
    QTest::newRow("clip extra key") << "/tracks/0/clips/0/x"
                                    << "1" << false;
    QTest::newRow("clip missing key") << "/tracks/0/clips/0/mute"
                                      << "<delete>" << false;
    // A boolean does not pass for the number 1; the JSON type is checked as well as the value.
    QTest::newRow("v true") << "/v"
                            << "true" << false;
    // Whole-number fields refuse a floating-point literal even when its value is right. Gain is
    // different and takes both forms, as the rows further down show.
    QTest::newRow("sample_rate float") << "/sample_rate"
                                       << "48000.0" << false;
    QTest::newRow("sample_rate 44100") << "/sample_rate"
                                       << "44100" << false;
    QTest::newRow("channels float") << "/channels"
                                    << "2.0" << false;
    QTest::newRow("channels 3") << "/channels"
                                << "3" << false;
    // The limit is inclusive: 28800000 samples at 48000 a second are 600 seconds, and one sample
    // more is refused.
    QTest::newRow("length max") << "/length_samples"
                                << "28800000" << true;
    QTest::newRow("length beyond max") << "/length_samples"
                                       << "28800001" << false;
    // A document keeps at least one track. The batch that deletes both tracks is refused as well.
    QTest::newRow("no tracks") << "/tracks"
                               << "[]" << false;
    QTest::newRow("no assets and no clips") << "/assets"
                                            << "[]" << false;  // clips lose their asset
    QTest::newRow("gain integer 1") << "/tracks/0/gain"
                                    << "1" << true;
    QTest::newRow("gain float 1.0") << "/tracks/0/gain"
                                    << "1.0" << true;
    QTest::newRow("gain 4") << "/tracks/0/gain"
                            << "4" << true;
    // The upper bound of 4 is exact, with no tolerance for a value just above it.
    QTest::newRow("gain 4.0000001") << "/tracks/0/gain"
                                    << "4.0000001" << false;
    QTest::newRow("gain 5") << "/tracks/0/gain"
                            << "5" << false;
    QTest::newRow("gain negative") << "/tracks/0/gain"
                                   << "-0.5" << false;
    // Negative zero compares equal to zero, so it is inside the range although its sign bit is
    // set.
    QTest::newRow("gain negative zero") << "/tracks/0/gain"
                                        << "-0.0" << true;
    QTest::newRow("gain huge") << "/tracks/0/gain"
                               << "1e308" << false;
    QTest::newRow("gain boolean") << "/tracks/0/gain"
                                  << "true" << false;
    QTest::newRow("gain text") << "/tracks/0/clips/0/gain"
                               << R"("NaN")" << false;
    // Name length is limited to 160 units, and the limit itself is still accepted.
    QTest::newRow("name 160 units")
        << "/tracks/0/name" << QString("\"%1\"").arg(QString(160, 'n')) << true;
    QTest::newRow("name 161 units")
        << "/tracks/0/name" << QString("\"%1\"").arg(QString(161, 'n')) << false;
    // Each of these characters is four bytes in UTF-8 and two units in UTF-16. Eighty of them make
    // 160 units and pass, though they are 320 bytes; the extra "x" in the next row makes 161.
    QTest::newRow("name 80 astral")
        << "/assets/0/name" << QString::fromStdString("\"" + repeat("\xF0\x9D\x84\x9E", 80) + "\"")
        << true;
    QTest::newRow("name 80 astral + 1")
        << "/assets/0/name" << QString::fromStdString("\"" + repeat("\xF0\x9D\x84\x9E", 80) + "x\"")
        << false;
    // The raw string keeps the backslashes, so the JSON parser turns them into a real tab and line
    // feed. These two control characters are allowed in names; the bell in the next row is not.
    QTest::newRow("name tab lf") << "/tracks/0/name"
                                 << R"("a\tb\n")" << true;
    QTest::newRow("name bell") << "/tracks/0/name"
                               << R"("a\u0007")" << false;
    QTest::newRow("name empty") << "/tracks/0/name"
                                << R"("")" << true;
    QTest::newRow("track ids repeated") << "/tracks/1/id"
                                        << R"("v1")" << false;
    // Ids are unique among tracks, among assets and among clips, but a track and a clip may share
    // one.
    QTest::newRow("track id equals clip id") << "/tracks/1/id"
                                             << R"("c1")" << true;
    QTest::newRow("asset ids repeated") << "/assets/1/id"
                                        << R"("a1")" << false;
    QTest::newRow("asset path upper hex")
        << "/assets/0/path"
        << QString::fromStdString("\".talvenor/assets/" + std::string(64, 'A') + ".wav\"") << false;
    QTest::newRow("asset sha upper hex")
        << "/assets/0/sha256" << QString::fromStdString("\"" + std::string(64, 'A') + "\"")
        << false;
    QTest::newRow("asset other folder")
        << "/assets/0/path" << QString::fromStdString("\"assets/" + kSha + ".wav\"") << false;
    // The fixture's "a2" has exactly 44 bytes and passes, so 44 is the smallest size accepted.
    QTest::newRow("asset bytes 43") << "/assets/1/bytes"
                                    << "43" << false;
    // Clip "c0" plays ten frames of this asset, so this row also breaks the rule that a clip stays
    // inside its asset.
    QTest::newRow("asset frames 0") << "/assets/1/frames"
                                    << "0" << false;
    QTest::newRow("clip asset unknown") << "/tracks/0/clips/0/asset_id"
                                        << R"("a9")" << false;
    // Source range against asset length: 601 + 400 = 1001 is past the 1000 frames of "a1", while
    // 600 + 400 in the next row ends exactly on them.
    QTest::newRow("clip past asset end") << "/tracks/0/clips/0/source_start"
                                         << "601" << false;
    QTest::newRow("clip at asset end") << "/tracks/0/clips/0/source_start"
                                       << "600" << true;
    // The end of a clip is exclusive: 47600 + 400 = 48000 equals the document length and fits, and
    // a start of 47601 does not.
    QTest::newRow("clip ends at document end") << "/tracks/0/clips/0/timeline_start"
                                               << "47600" << true;
    QTest::newRow("clip one past document end") << "/tracks/0/clips/0/timeline_start"
                                                << "47601" << false;
    // The two fades may meet but not overlap: 340 + 60 fills the length of 400, and 341 + 60 = 401
    // is too long.
    QTest::newRow("fades fill the clip") << "/tracks/0/clips/0/fade_in"
                                         << "340" << true;
    QTest::newRow("fades overlap") << "/tracks/0/clips/0/fade_in"
                                   << "341" << false;
    // The "-" at the end of a JSON pointer means the place after the last array element, so this
    // appends a clip to "v2". Its id is taken in "v1", which shows that clip ids are unique across
    // the document and not per track.
    QTest::newRow("clip ids repeated across tracks")
        << "/tracks/1/clips/-"
        << R"({"id": "c1", "asset_id": "a2", "source_start": 0, "length": 1, "timeline_start": 0, "gain": 1, "fade_in": 0, "fade_out": 0, "mute": false})"
        << false;
    QTest::newRow("clip length 0") << "/tracks/0/clips/1/length"
                                   << "0" << false;
    // Still exact in a signed 64-bit integer, but far beyond the document's end.
    QTest::newRow("clip start 2^53") << "/tracks/0/clips/1/timeline_start"
                                     << "9007199254740992" << false;
    // One more than the largest unsigned 64-bit value, so no 64-bit integer can hold this start.
    QTest::newRow("clip start 2^64") << "/tracks/0/clips/1/timeline_start"
                                     << "18446744073709551616" << false;
    // Twenty thousand nested arrays stand where a clip object belongs. The refusal must be the
    // ordinary contract error, however deep the value is.
    QTest::newRow("clip deep") << "/tracks/0/clips/1" << QString(20000, '[') + QString(20000, ']')
                               << false;
}

void TestAudio::edits() {
    QFETCH(QString, pointer);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    // The fixture is changed before the check for a throw, so a value that fails to parse shows up
    // as a broken test and not as the expected refusal.
    Json doc = fixture();
    edit(doc, pointer, value);
    // An accepted row needs no comparison: an exception that leaves the slot makes the test fail.
    if (accepted)
        validate_audio_document(doc);
    else
        QVERIFY_THROWS_EXCEPTION(AudioContractError, validate_audio_document(doc));
}

void TestAudio::canonical_form_and_round_trip() {
    Json input = fixture();
    // The clips are given out of order to show both sort keys: start first, then id. "m" and "z"
    // both start at 5 and so are ordered by id, and "b" at 6 comes last although its id is the
    // smallest.
    input["tracks"][1]["clips"] = Json::array({clip("z", 5), clip("m", 5), clip("b", 6)});
    const Json before = input;
    AudioDocument doc = validate_audio_document(input);
    // Sorting happens in the returned model; the caller's Json keeps its order.
    QCOMPARE(input, before);
    QCOMPARE(doc.tracks[0].clips[0].id, std::string("c0"));
    QCOMPARE(doc.tracks[1].clips[0].id, std::string("m"));
    QCOMPARE(doc.tracks[1].clips[1].id, std::string("z"));
    QCOMPARE(doc.tracks[1].clips[2].id, std::string("b"));
    Json written = to_json(doc);
    // The round trip is checked both ways: the written Json gives the same model, and that model
    // gives the same Json again. Either check alone could miss a field that the other comparison
    // ignores.
    QCOMPARE(validate_audio_document(written), doc);
    QCOMPARE(to_json(validate_audio_document(written)), written);
    // Integer and floating-point gains are written back as they came.
    QCOMPARE(written["tracks"][0]["gain"].dump(), std::string("1"));
    QCOMPARE(written["tracks"][1]["gain"].dump(), std::string("1.0"));
    // "c1" was listed first in the fixture and is now at index 1, behind "c0", which starts at 0.
    QCOMPARE(written["tracks"][0]["clips"][1]["gain"].dump(), std::string("0.5"));
    // Comparing the text fixes the key order as well as the values, since a change of order alone
    // would already fail here.
    QCOMPARE(
        dump_compact(written["tracks"][0]["clips"][1]),
        std::string(
            R"({"id":"c1","asset_id":"a1","source_start":100,"length":400,"timeline_start":1000,"gain":0.5,"fade_in":50,"fade_out":60,"mute":false})"));
    // In an alphabetical object "bytes" would come first, so this shows that the writer's own key
    // order is kept.
    QCOMPARE(written["assets"][0].begin().key(), std::string("id"));
    // A try block is used here because the message is checked too, which the exception macro does
    // not do. Without a throw, QFAIL ends the slot.
    try {
        validate_audio_document(Json("audio"));
        QFAIL("a string is no document");
    } catch (const AudioContractError& e) {
        QCOMPARE(QString(e.what()), QString("Invalid or unsupported audio document or operation"));
    }
}

// Limits on the document as a whole: 256 clips over all tracks, and 536870912 asset bytes
// together. The byte rows use no clips, so the clip limit cannot affect them.
void TestAudio::totals_data() {
    QTest::addColumn<int>("clips");
    QTest::addColumn<qint64>("last_asset_bytes");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("256 clips") << 256 << qint64(44) << true;
    QTest::newRow("257 clips") << 257 << qint64(44) << false;
    QTest::newRow("asset bytes at total") << 0 << qint64(268435456) << true;
    QTest::newRow("asset bytes one past total") << 0 << qint64(268435457) << false;
}

void TestAudio::totals() {
    QFETCH(int, clips);
    QFETCH(qint64, last_asset_bytes);
    QFETCH(bool, accepted);
    Json doc = fixture();
    // Bytes: a1 4044 + a2 (268435456 - 4044) + a3 last_asset_bytes, at most 536870912 in all.
    doc["assets"][1]["bytes"] = 268435456 - 4044;
    // The copy keeps the hash and path of "a2". The accepted rows therefore also show that two
    // assets may refer to the same file.
    Json a3 = doc["assets"][1];
    a3["id"] = "a3";
    a3["bytes"] = static_cast<std::int64_t>(last_asset_bytes);
    // For the last row the extra byte goes to "a1" instead: 4045 + 268431412 + 268435456 =
    // 536870913. Each asset stays within 268435456, so only the total can cause the refusal.
    if (last_asset_bytes > 268435456) {
        a3["bytes"] = 268435456;  // one asset stays within its own bound
        doc["assets"][0]["bytes"] = 4045;
    }
    doc["assets"].push_back(a3);
    // The fixture's own two clips are removed so that the row's number is the exact count.
    doc["tracks"][0]["clips"] = Json::array();
    doc["tracks"][1]["clips"] = Json::array();
    // Clips alternate between the two tracks, 128 in each for the row of 256, so a limit applied
    // per track would not pass for the total. They start two samples apart on a track and are ten
    // long, so overlapping clips are accepted too.
    for (int i = 0; i < clips; ++i)
        doc["tracks"][i % 2]["clips"].push_back(clip("k" + std::to_string(i), i));
    if (accepted)
        validate_audio_document(doc);
    else
        QVERIFY_THROWS_EXCEPTION(AudioContractError, validate_audio_document(doc));
}

// Each row: a batch, whether it is accepted, and a pointer into the result with its value.
void TestAudio::batches_data() {
    // Refused rows leave pointer and expected empty, because batches returns before it would use
    // them.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("expected");
    // The id "n1" is not in the fixture, so rows that add this clip to "v2" or to a new track have
    // no clash of ids.
    const QString newClip =
        R"({"id": "n1", "asset_id": "a2", "source_start": 0, "length": 5, "timeline_start": 3, "gain": 1, "fade_in": 0, "fade_out": 0, "mute": false})";
    // A later operation works on the result of the earlier ones: "v3" exists only because the
    // first operation has just added it.
    QTest::newRow("track_add then clip_add into it")
        << QString(
               R"([{"op": "track_add", "track": {"id": "v3", "name": "", "gain": 0, "mute": false, "solo": false, "clips": []}},
                      {"op": "clip_add", "track_id": "v3", "clip": %1}])")
               .arg(newClip)
        << true << "/tracks/2/clips/0/id"
        << R"("n1")";
    // "c1" is in "v1" and the clip goes to "v2". It is still a duplicate, because clip ids are
    // shared by all tracks.
    QTest::newRow("clip_add duplicate id")
        << R"([{"op": "clip_add", "track_id": "v2", "clip": {"id": "c1", "asset_id": "a2", "source_start": 0, "length": 5, "timeline_start": 3, "gain": 1, "fade_in": 0, "fade_out": 0, "mute": false}}])"
        << false << ""
        << "";
    QTest::newRow("clip_add unknown track")
        << QString(R"([{"op": "clip_add", "track_id": "v9", "clip": %1}])").arg(newClip) << false
        << ""
        << "";
    // The clip itself is valid here; the extra key is on the operation, which is checked as
    // strictly as the document.
    QTest::newRow("clip_add extra key")
        << QString(R"([{"op": "clip_add", "track_id": "v2", "clip": %1, "x": 1}])").arg(newClip)
        << false << ""
        << "";
    // With "c0" gone, "c1" moves up to index 0.
    QTest::newRow("clip_delete") << R"([{"op": "clip_delete", "track_id": "v1", "clip_id": "c0"}])"
                                 << true << "/tracks/0/clips/0/id"
                                 << R"("c1")";
    QTest::newRow("clip looked up in the named track only")
        << R"([{"op": "clip_delete", "track_id": "v2", "clip_id": "c0"}])" << false << ""
        << "";
    QTest::newRow("clip_update")
        << R"([{"op": "clip_update", "track_id": "v1", "clip_id": "c1", "changes": {"gain": 2.5, "mute": true}}])"
        << true << "/tracks/0/clips/1/gain"
        << "2.5";
    QTest::newRow("clip_update id")
        << R"([{"op": "clip_update", "track_id": "v1", "clip_id": "c1", "changes": {"id": "c9"}}])"
        << false << ""
        << "";
    QTest::newRow("clip_update empty")
        << R"([{"op": "clip_update", "track_id": "v1", "clip_id": "c1", "changes": {}}])" << false
        << ""
        << "";
    // A clip may be invalid between two operations: the text length is replaced by 300 before the
    // batch ends, and only the outcome has to be valid. Checking the whole document after each
    // operation would break this row.
    QTest::newRow("clip_update invalid then repaired")
        << R"([{"op": "clip_update", "track_id": "v1", "clip_id": "c1", "changes": {"length": "x"}},
                                                              {"op": "clip_update", "track_id": "v1", "clip_id": "c1", "changes": {"length": 300}}])"
        << true << "/tracks/0/clips/1/length"
        << "300";
    // The result is sorted again after a move: "c0" at 2000 now comes after "c1" at 1000, so it is
    // found at index 1.
    QTest::newRow("clip_move within track")
        << R"([{"op": "clip_move", "track_id": "v1", "clip_id": "c0", "timeline_start": 2000}])"
        << true << "/tracks/0/clips/1"
        << R"({"id": "c0", "asset_id": "a2", "source_start": 0, "length": 10, "timeline_start": 2000, "gain": 4, "fade_in": 0, "fade_out": 0, "mute": true})";
    QTest::newRow("clip_move to other track")
        << R"([{"op": "clip_move", "track_id": "v1", "clip_id": "c1", "timeline_start": 5, "to_track_id": "v2"}])"
        << true << "/tracks/1/clips/0/timeline_start"
        << "5";
    QTest::newRow("clip_move to unknown track")
        << R"([{"op": "clip_move", "track_id": "v1", "clip_id": "c1", "timeline_start": 5, "to_track_id": "v9"}])"
        << false << ""
        << "";
    QTest::newRow("clip_move at length")
        << R"([{"op": "clip_move", "track_id": "v1", "clip_id": "c0", "timeline_start": 48000}])"
        << false << ""
        << "";
    // The start is inside the document but the end is not: 47999 + 10 is past 48000. The next row
    // first shortens the clip to one sample, which then just fits.
    QTest::newRow("clip_move at last sample, 10 long")
        << R"([{"op": "clip_move", "track_id": "v1", "clip_id": "c0", "timeline_start": 47999}])"
        << false << ""
        << "";
    QTest::newRow("clip_move at last sample, 1 long")
        << R"([{"op": "clip_update", "track_id": "v1", "clip_id": "c0", "changes": {"length": 1}},
                                                            {"op": "clip_move", "track_id": "v1", "clip_id": "c0", "timeline_start": 47999}])"
        << true << "/tracks/0/clips/1/timeline_start"
        << "47999";
    // After the first operation "c1" ends at 1400 in a document of 1200. Moving it to 800 makes it
    // end exactly at 1200, so the batch as a whole is valid.
    QTest::newRow("length_set shorter then move back inside")
        << R"([{"op": "length_set", "length_samples": 1200},
                                                                    {"op": "clip_move", "track_id": "v1", "clip_id": "c1", "timeline_start": 800}])"
        << true << "/length_samples"
        << "1200";
    QTest::newRow("length_set shorter than a clip")
        << R"([{"op": "length_set", "length_samples": 1200}])" << false << ""
        << "";
    QTest::newRow("length_set 0") << R"([{"op": "length_set", "length_samples": 0}])" << false << ""
                                  << "";
    // Trimming leaves the fades alone. They still fit here, since 50 + 60 = 110 is within the new
    // length of 200.
    QTest::newRow("clip_trim keeps fades")
        << R"([{"op": "clip_trim", "track_id": "v1", "clip_id": "c1", "source_start": 0, "length": 200, "timeline_start": 10}])"
        << true << "/tracks/0/clips/1"
        << R"({"id": "c1", "asset_id": "a1", "source_start": 0, "length": 200, "timeline_start": 10, "gain": 0.5, "fade_in": 50, "fade_out": 60, "mute": false})";
    // 900 + 200 = 1100 is past the 1000 frames of "a1".
    QTest::newRow("clip_trim past asset")
        << R"([{"op": "clip_trim", "track_id": "v1", "clip_id": "c1", "source_start": 900, "length": 200}])"
        << false << ""
        << "";
    QTest::newRow("clip_trim source at max")
        << R"([{"op": "clip_trim", "track_id": "v1", "clip_id": "c1", "source_start": 28800000, "length": 1}])"
        << false << ""
        << "";
    QTest::newRow("track_update")
        << R"([{"op": "track_update", "track_id": "v2", "changes": {"name": "Bed", "gain": 0.25}}])"
        << true << "/tracks/1/gain"
        << "0.25";
    // A track's clips change only through clip operations; even an empty list on an empty track is
    // refused.
    QTest::newRow("track_update clips")
        << R"([{"op": "track_update", "track_id": "v2", "changes": {"clips": []}}])" << false << ""
        << "";
    QTest::newRow("track_delete only track")
        << R"([{"op": "track_delete", "track_id": "v1"}, {"op": "track_delete", "track_id": "v2"}])"
        << false << ""
        << "";
    QTest::newRow("track_delete") << R"([{"op": "track_delete", "track_id": "v1"}])" << true
                                  << "/tracks/0/id"
                                  << R"("v2")";
    QTest::newRow("track_reorder")
        << R"([{"op": "track_reorder", "order": ["v2", "v1"]}])" << true << "/tracks/0/id"
        << R"("v2")";
    // With two tracks a swap is its own inverse, so it cannot show a mix-up between old and new
    // positions. Here the right result has "v2" last, while the inverse order would be v2, v3, v1
    // with "v1" last.
    QTest::newRow("track_reorder of three, the last first")
        << R"([{"op": "track_add", "track": {"id": "v3", "name": "", "gain": 1, "mute": false,)"
           R"( "solo": false, "clips": []}}, {"op": "track_reorder", "order": ["v3", "v1", "v2"]}])"
        << true << "/tracks/2/id"
        << R"("v2")";
    // The list has the right size but names "v2" twice and omits "v1". An order must name each
    // track exactly once.
    QTest::newRow("track_reorder repeated")
        << R"([{"op": "track_reorder", "order": ["v2", "v2"]}])" << false << ""
        << "";
    QTest::newRow("track_reorder missing")
        << R"([{"op": "track_reorder", "order": ["v2"]}])" << false << ""
        << "";
    QTest::newRow("track_reorder extra")
        << R"([{"op": "track_reorder", "order": ["v2", "v1", "v3"]}])" << false << ""
        << "";
    QTest::newRow("asset_delete in use")
        << R"([{"op": "asset_delete", "asset_id": "a2"}])" << false << ""
        << "";
    // Use of an asset is checked when the delete runs, not at the end of the batch, so removing
    // the clip afterwards comes too late. The order in the next row works.
    QTest::newRow("asset_delete before the clip goes")
        << R"([{"op": "asset_delete", "asset_id": "a2"}, {"op": "clip_delete", "track_id": "v1", "clip_id": "c0"}])"
        << false << ""
        << "";
    QTest::newRow("asset_delete after the clip goes")
        << R"([{"op": "clip_delete", "track_id": "v1", "clip_id": "c0"}, {"op": "asset_delete", "asset_id": "a2"}])"
        << true << "/assets/0/id"
        << R"("a1")";
    QTest::newRow("asset_delete unknown")
        << R"([{"op": "asset_delete", "asset_id": "a9"}])" << false << ""
        << "";
    QTest::newRow("asset_add")
        << QString::fromStdString(
               R"([{"op": "asset_add", "asset": {"id": "a3", "name": "n", "sha256": ")" +
               std::string(64, 'c') + R"(", "path": ".talvenor/assets/)" + std::string(64, 'c') +
               R"(.wav", "bytes": 44, "frames": 1, "channels": 1, "sample_rate": 48000}}])")
        << true << "/assets/2/id"
        << R"("a3")";
    QTest::newRow("asset_add invalid")
        << R"([{"op": "asset_add", "asset": {"id": "a3"}}])" << false << ""
        << "";
    QTest::newRow("channels_set") << R"([{"op": "channels_set", "channels": 1}])" << true
                                  << "/channels"
                                  << "1";
    QTest::newRow("channels_set 3") << R"([{"op": "channels_set", "channels": 3}])" << false << ""
                                    << "";
    // apply_preview does not carry out imports; the whole batch is refused.
    QTest::newRow("asset_import")
        << R"([{"op": "asset_import", "path": ".talvenor/inputs/x.wav", "asset_id": "asset_0", "clip_id": "clip_0", "start_sample": 0}])"
        << false << ""
        << "";
    QTest::newRow("unknown kind") << R"([{"op": "clip_stretch"}])" << false << ""
                                  << "";
    QTest::newRow("operation not an object") << R"([null])" << false << ""
                                             << "";
    // Five thousand nested arrays as a gain have to end in the contract error like any other wrong
    // type.
    QTest::newRow("deep value")
        << QString(
               R"([{"op": "clip_update", "track_id": "v1", "clip_id": "c1", "changes": {"gain": %1}}])")
               .arg(QString(5000, '[') + QString(5000, ']'))
        << false << ""
        << "";
}

void TestAudio::batches() {
    QFETCH(QString, ops);
    QFETCH(bool, accepted);
    QFETCH(QString, pointer);
    QFETCH(QString, expected);
    const AudioDocument doc = validate_audio_document(fixture());
    if (!accepted) {
        // The error must leave nothing behind: the next line compares the caller's model with a
        // freshly validated fixture.
        QVERIFY_THROWS_EXCEPTION(AudioContractError, apply_preview(doc, json_of(ops)));
        QCOMPARE(doc, validate_audio_document(fixture()));
        return;
    }
    AudioDocument out = apply_preview(doc, json_of(ops));
    // Both sides are compared as text, so number form and key order count: 1 and 1.0 would differ.
    // The expected value is parsed and dumped first to remove its spacing.
    QCOMPARE(QString::fromStdString(to_json(out)[Json::json_pointer(pointer.toStdString())].dump()),
             QString::fromStdString(json_of(expected).dump()));
    QCOMPARE(doc, validate_audio_document(fixture()));
}

// Clip "c1": timeline 1000..1399, source 100, fades 50 in / 60 out.
void TestAudio::split_data() {
    // A cut must leave at least one sample on each side and may not fall inside a fade. Rows that
    // test only the position set both fades to 0, so nothing else can refuse them.
    QTest::addColumn<int>("at");
    QTest::addColumn<int>("fade_in");
    QTest::addColumn<int>("fade_out");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("middle") << 1200 << 50 << 60 << true;
    QTest::newRow("at clip start") << 1000 << 0 << 0 << false;
    QTest::newRow("at clip end") << 1400 << 0 << 0 << false;
    QTest::newRow("before the clip") << 10 << 0 << 0 << false;
    // A cut at 1399 leaves a right part of one sample, which can hold a fade-out of 1 but not of
    // 2.
    QTest::newRow("last sample, fade-out 1") << 1399 << 50 << 1 << true;
    QTest::newRow("last sample, fade-out 2") << 1399 << 50 << 2 << false;
    // A cut at 1050 leaves a left part of 50, exactly its fade-in. At 1340 the right part is 60,
    // exactly its fade-out. One sample further in, either fade no longer fits.
    QTest::newRow("end of fade-in") << 1050 << 50 << 60 << true;
    QTest::newRow("inside fade-in") << 1049 << 50 << 60 << false;
    QTest::newRow("start of fade-out") << 1340 << 50 << 60 << true;
    QTest::newRow("inside fade-out") << 1341 << 50 << 60 << false;
}

void TestAudio::split() {
    QFETCH(int, at);
    QFETCH(int, fade_in);
    QFETCH(int, fade_out);
    QFETCH(bool, accepted);
    const AudioDocument doc = validate_audio_document(fixture());
    // The first operation sets the row's fades so that the split in the same batch meets them; no
    // second fixture is needed.
    Json ops = Json::array({{{"op", "clip_update"},
                             {"track_id", "v1"},
                             {"clip_id", "c1"},
                             {"changes", {{"fade_in", fade_in}, {"fade_out", fade_out}}}},
                            {{"op", "clip_split"},
                             {"track_id", "v1"},
                             {"clip_id", "c1"},
                             {"at_sample", at},
                             {"new_clip_id", "c1b"}}});
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(AudioContractError, apply_preview(doc, ops));
        return;
    }
    AudioDocument out = apply_preview(doc, ops);
    const auto& clips = out.tracks[0].clips;
    // Clip "c0" at 0 stays first, followed by the two parts in order of their start.
    QCOMPARE(clips.size(), 3u);
    const AudioClip& left = clips[1];
    const AudioClip& right = clips[2];
    QCOMPARE(left.id, std::string("c1"));
    QCOMPARE(right.id, std::string("c1b"));
    QCOMPARE(left.timeline_start, std::int64_t(1000));
    QCOMPARE(left.length, std::int64_t(at - 1000));
    QCOMPARE(left.fade_in, std::int64_t(fade_in));
    // The new edges at the cut get no fade, so the sound runs through the join. The outer fades
    // stay with the part that holds them.
    QCOMPARE(left.fade_out, std::int64_t(0));
    QCOMPARE(right.timeline_start, std::int64_t(at));
    QCOMPARE(right.length + left.length, std::int64_t(400));
    // The right part continues in the source where the left one stops. For the cut at 1200 the
    // left has 200 samples from 100, and the right starts at source 300.
    QCOMPARE(right.source_start, left.source_start + left.length);
    QCOMPARE(right.fade_in, std::int64_t(0));
    QCOMPARE(right.fade_out, std::int64_t(fade_out));
    QCOMPARE(right.asset_id, left.asset_id);
    QCOMPARE(right.gain, left.gain);
    QCOMPARE(right.mute, left.mute);
}

void TestAudio::batch_size_and_atomicity() {
    const AudioDocument doc = validate_audio_document(fixture());
    Json ops = Json::array();
    // An empty batch is an error, not an edit without effect.
    QVERIFY_THROWS_EXCEPTION(AudioContractError, apply_preview(doc, ops));
    for (int i = 0; i < 256; ++i)
        ops.push_back(
            {{"op", "clip_move"}, {"track_id", "v1"}, {"clip_id", "c0"}, {"timeline_start", i}});
    // All 256 moves are applied in turn and the last one wins. "c0" keeps index 0 because it
    // always starts before "c1" at 1000.
    QCOMPARE(apply_preview(doc, ops).tracks[0].clips[0].timeline_start, std::int64_t(255));
    ops.push_back(ops[0]);
    QVERIFY_THROWS_EXCEPTION(AudioContractError, apply_preview(doc, ops));
    QVERIFY_THROWS_EXCEPTION(AudioContractError, apply_preview(doc, Json::object()));
    // The caller's model is untouched by a failure late in a batch.
    Json late =
        json_of(R"([{"op": "track_delete", "track_id": "v2"}, {"op": "channels_set", "channels": 1},
                            {"op": "clip_split", "track_id": "v1", "clip_id": "c1", "at_sample": 1200, "new_clip_id": "c0"}])");
    // The first two operations are valid. The split then asks for the id "c0", which is taken, so
    // the failure comes after a track has already been deleted in the working copy.
    QVERIFY_THROWS_EXCEPTION(AudioContractError, apply_preview(doc, late));
    QCOMPARE(doc, validate_audio_document(fixture()));
    // An invalid model is refused.
    AudioDocument broken = doc;
    // Writing to the model directly bypasses the validator. The operation below does not touch
    // this clip, so the refusal shows that apply_preview checks more than what it edits.
    broken.tracks[0].clips[0].asset_id = "gone";
    QVERIFY_THROWS_EXCEPTION(
        AudioContractError,
        apply_preview(broken, json_of(R"([{"op": "channels_set", "channels": 1}])")));
}

void TestAudio::new_document() {
    AudioDocument doc = new_audio_document();
    // A new document has one empty track, no assets and 480000 samples, which is ten seconds at
    // 48000. The exact text is compared, so a changed default or key order shows up here.
    QCOMPARE(
        dump_compact(to_json(doc)),
        std::string(
            R"({"kind":"talvenor.audio","v":1,"sample_rate":48000,"channels":2,"length_samples":480000,"assets":[],)"
            R"("tracks":[{"id":"track_1","name":"Track 1","gain":1,"mute":false,"solo":false,"clips":[]}]})"));
    QCOMPARE(validate_audio_document(to_json(doc)), doc);
}

// These tests need no event loop or window, so the generated main creates no application object.
QTEST_APPLESS_MAIN(TestAudio)
#include "test_audio.moc"
