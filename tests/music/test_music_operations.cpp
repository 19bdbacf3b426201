/*
 * Exercises apply_preview, which takes a music document and a JSON list of edit operations and
 * returns an edited copy or throws MusicContractError. The lists() case runs the table from
 * lists_data() against a fresh fixture, while the remaining cases build inputs that a table row
 * cannot express. Many rows rest on one rule: the document may be invalid between operations as
 * long as the final result is valid. The input document must be valid at the start and must be
 * unchanged afterwards, whether the list is accepted or refused.
 */
#include <QtTest/QtTest>

#include "model/json_edit.h"
#include "music/music_operations.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// "lead" keeps MIDI events (a track-name meta event, a control change and a
// program change at tick 0 on channel 0, a pitch bend on channel 0 later);
// "bass" has no events member. Note "x2" carries its own channel 2.
MusicDocument fixture() {
    // Validation also sorts, so indexes below do not follow the text here. Track 0 ends up with
    // notes x2, n1, n2 and events name, pc_lead, cc, bend. The bass note fills the whole length, 0
    // + 1000 = 1000, so the document cannot be shortened without breaking it.
    return validate_music_document(json_of(R"({
      "kind": "talvenor.music", "v": 1, "ppq": 480, "length_ticks": 1000,
      "tempos": [{"tick": 0, "us_per_quarter": 500000}, {"tick": 500, "us_per_quarter": 400000}],
      "meters": [{"tick": 0, "numerator": 4, "denominator": 4}],
      "tracks": [
        {"id": "lead", "name": "Lead", "channel": 0, "program": 5, "mute": false, "solo": false,
         "notes": [{"id": "n1", "tick": 0, "pitch": 60, "duration": 100, "velocity": 100, "on_order": 1},
                   {"id": "n2", "tick": 200, "pitch": 60, "duration": 100, "velocity": 100},
                   {"id": "x2", "tick": 0, "pitch": 50, "duration": 10, "velocity": 100, "channel": 2}],
         "events": [{"id": "name", "kind": "meta", "tick": 0, "order": 0, "data": [76, 101, 97, 100], "meta_type": 3},
                    {"id": "cc", "kind": "midi", "tick": 0, "order": 2, "data": [7, 100], "status": 176},
                    {"id": "pc_lead", "kind": "midi", "tick": 0, "order": 1, "data": [5], "status": 192},
                    {"id": "bend", "kind": "midi", "tick": 10, "order": 0, "data": [0, 64], "status": 224}]},
        {"id": "bass", "name": "Bass", "channel": 1, "program": 33, "mute": false, "solo": false,
         "notes": [{"id": "b1", "tick": 0, "pitch": 40, "duration": 1000, "velocity": 1}]}]})"));
}

}  // namespace

class TestMusicOperations : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void lists_data();
    void lists();
    void program_change_insertion();
    void program_and_channel_together();
    void list_bounds();
    void atomic();
};

// Each row: an operation list, whether it is accepted, and (when accepted) a
// JSON pointer into the serialised result with its expected value.
void TestMusicOperations::lists_data() {
    // Refused rows leave pointer and expected empty, because lists() returns before it reads them.
    QTest::addColumn<QString>("ops");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("expected");
    // Notes.
    QTest::newRow("note_add sorted in")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "b0", "tick": 0, "pitch": 30, "duration": 5, "velocity": 9}}])"
        << true << "/tracks/1/notes/0/id"
        << R"("b0")";
    // "cc" is an event of the other track, so identifiers are unique across tracks and across
    // notes and events, not just within one list.
    QTest::newRow("note_add id of an event")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "cc", "tick": 0, "pitch": 30, "duration": 5, "velocity": 9}}])"
        << false << ""
        << "";
    QTest::newRow("note_add unknown track")
        << R"([{"op": "note_add", "track_id": "drums", "note": {"id": "b0", "tick": 0, "pitch": 30, "duration": 5, "velocity": 9}}])"
        << false << ""
        << "";
    QTest::newRow("note_add extra member")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "b0", "tick": 0, "pitch": 30, "duration": 5, "velocity": 9, "x": 1}}])"
        << false << ""
        << "";
    // The note would end at 999 + 2 = 1001, one tick past the length of 1000.
    QTest::newRow("note_add beyond length")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "b0", "tick": 999, "pitch": 30, "duration": 2, "velocity": 9}}])"
        << false << ""
        << "";
    // The same note is accepted once the length becomes 1001: a note may end exactly at the
    // length, and the check waits until the whole list has been applied.
    QTest::newRow("note_add then length_set makes it fit")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "b0", "tick": 999, "pitch": 30, "duration": 2, "velocity": 9}},
              {"op": "length_set", "length_ticks": 1001}])"
        << true << "/length_ticks"
        << "1001";
    // A missing required member is tolerated until the end of the list, so the later update can
    // supply it. The new note starts at tick 5, after b1 at tick 0, hence index 1.
    QTest::newRow("note_add without velocity, repaired by update")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "b0", "tick": 5, "pitch": 30, "duration": 2}},
              {"op": "note_update", "track_id": "bass", "note_id": "b0", "changes": {"velocity": 3}}])"
        << true << "/tracks/1/notes/1/velocity"
        << "3";
    QTest::newRow("note_add without velocity")
        << R"([{"op": "note_add", "track_id": "bass", "note": {"id": "b0", "tick": 5, "pitch": 30, "duration": 2}}])"
        << false << ""
        << "";
    // The update may add an optional member that the note did not have, here release_velocity. The
    // whole note is compared to show that the other members stay.
    QTest::newRow("note_update pitch")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"pitch": 61, "release_velocity": 4}}])"
        << true << "/tracks/0/notes/2"
        << R"({"id": "n2", "tick": 200, "pitch": 61, "duration": 100, "velocity": 100, "release_velocity": 4})";
    QTest::newRow("note_update empty changes")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {}}])" << false
        << ""
        << "";
    QTest::newRow("note_update id")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"id": "n9"}}])"
        << false << ""
        << "";
    // n2 would cover ticks 10 to 60 inside n1, which covers 0 to 100 at the same pitch and on the
    // same track channel. Such nesting is refused even though each note is valid alone.
    QTest::newRow("note_update into nesting")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"tick": 10, "duration": 50}}])"
        << false << ""
        << "";
    QTest::newRow("note_update out of range then back")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"pitch": 300}},
              {"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"pitch": 62}}])"
        << true << "/tracks/0/notes/2/pitch"
        << "62";
    // A value of the wrong JSON type may also be held between operations, so working state cannot
    // be a typed note that rejects "high" straight away.
    QTest::newRow("note_update wrong type then back")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"pitch": "high"}},
              {"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"pitch": 62}}])"
        << true << "/tracks/0/notes/2/pitch"
        << "62";
    // 62.0 is a whole number but a floating-point JSON value, and only integers are accepted.
    QTest::newRow("note_update wrong type")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"pitch": 62.0}}])"
        << false << ""
        << "";
    // n2 exists, but in lead. The note is looked up only in the track that the operation names.
    QTest::newRow("note_update note of another track")
        << R"([{"op": "note_update", "track_id": "bass", "note_id": "n2", "changes": {"pitch": 61}}])"
        << false << ""
        << "";
    // A track may be left with an empty notes list; the member itself stays.
    QTest::newRow("note_delete")
        << R"([{"op": "note_delete", "track_id": "bass", "note_id": "b1"}])" << true
        << "/tracks/1/notes"
        << "[]";
    QTest::newRow("note_delete with extra member")
        << R"([{"op": "note_delete", "track_id": "bass", "note_id": "b1", "x": 1}])" << false << ""
        << "";
    // Tracks.
    QTest::newRow("track_add then note into it")
        << R"([{"op": "track_add", "track": {"id": "pad", "name": "Pad", "channel": 3, "program": 0, "mute": false, "solo": true, "notes": []}},
              {"op": "note_add", "track_id": "pad", "note": {"id": "p1", "tick": 0, "pitch": 70, "duration": 1, "velocity": 1}}])"
        << true << "/tracks/2/notes/0/id"
        << R"("p1")";
    QTest::newRow("track_add duplicate id")
        << R"([{"op": "track_add", "track": {"id": "bass", "name": "B", "channel": 3, "program": 0, "mute": false, "solo": true, "notes": []}}])"
        << false << ""
        << "";
    // The unfinished track can already be found by its id, so a later operation can add the
    // missing solo member.
    QTest::newRow("track_add missing solo repaired by update")
        << R"([{"op": "track_add", "track": {"id": "pad", "name": "Pad", "channel": 3, "program": 0, "mute": false, "notes": []}},
              {"op": "track_update", "track_id": "pad", "changes": {"solo": false}}])"
        << true << "/tracks/2/solo"
        << "false";
    // Removing both tracks would leave none, and a document needs at least one.
    QTest::newRow("track_delete only track left")
        << R"([{"op": "track_delete", "track_id": "bass"}, {"op": "track_delete", "track_id": "lead"}])"
        << false << ""
        << "";
    QTest::newRow("track_delete") << R"([{"op": "track_delete", "track_id": "lead"}])" << true
                                  << "/tracks/0/id"
                                  << R"("bass")";
    QTest::newRow("track_reorder")
        << R"([{"op": "track_reorder", "order": ["bass", "lead"]}])" << true << "/tracks/0/id"
        << R"("bass")";
    // The count is right but lead is absent. Together with the next row this requires the order to
    // name each track exactly once.
    QTest::newRow("track_reorder repeated")
        << R"([{"op": "track_reorder", "order": ["bass", "bass"]}])" << false << ""
        << "";
    QTest::newRow("track_reorder missing")
        << R"([{"op": "track_reorder", "order": ["bass"]}])" << false << ""
        << "";
    // The name is also stored as bytes in the track-name meta event, so both must change together.
    // The data is UTF-8: "ä" becomes 195, 164, which gives four bytes for three characters.
    QTest::newRow("track_update name rewrites track-name event")
        << R"([{"op": "track_update", "track_id": "lead", "changes": {"name": "Läd"}}])" << true
        << "/tracks/0/events/0/data"
        << "[76, 195, 164, 100]";
    QTest::newRow("track_update name without events")
        << R"([{"op": "track_update", "track_id": "bass", "changes": {"name": "Low"}}])" << true
        << "/tracks/1/name"
        << R"("Low")";
    QTest::newRow("track_update name not a string")
        << R"([{"op": "track_update", "track_id": "bass", "changes": {"name": 5}}])" << false << ""
        << "";
    // The existing tick-0 program change is edited in place: its data goes from 5 to 12, while id,
    // order and status stay the same.
    QTest::newRow("track_update program rewrites tick-0 change")
        << R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 12}}])" << true
        << "/tracks/0/events/1"
        << R"({"id": "pc_lead", "kind": "midi", "tick": 0, "order": 1, "data": [12], "status": 192})";
    // Without an events member only the program field changes. The whole track is compared to show
    // that no events list appears.
    QTest::newRow("track_update program without events")
        << R"([{"op": "track_update", "track_id": "bass", "changes": {"program": 12}}])" << true
        << "/tracks/1"
        << R"({"id": "bass", "name": "Bass", "channel": 1, "program": 12, "mute": false, "solo": false,
              "notes": [{"id": "b1", "tick": 0, "pitch": 40, "duration": 1000, "velocity": 1}]})";
    QTest::newRow("track_update program 128")
        << R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 128}}])" << false
        << ""
        << "";
    // Status bytes carry the channel in their low four bits, so moving from 0 to 3 turns 192 into
    // 195, 176 into 179 and 224 into 227. n2 names the old channel explicitly and follows to 3; x2
    // names channel 2 and stays; n1 has no channel member and gains none.
    QTest::newRow("track_update channel moves events and own-channel notes")
        << R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"channel": 0}},
              {"op": "track_update", "track_id": "lead", "changes": {"channel": 3}}])"
        << true << "/tracks/0"
        << R"({"id": "lead", "name": "Lead", "channel": 3, "program": 5, "mute": false, "solo": false,
              "notes": [{"id": "x2", "tick": 0, "pitch": 50, "duration": 10, "velocity": 100, "channel": 2},
                        {"id": "n1", "tick": 0, "pitch": 60, "duration": 100, "velocity": 100, "on_order": 1},
                        {"id": "n2", "tick": 200, "pitch": 60, "duration": 100, "velocity": 100, "channel": 3}],
              "events": [{"id": "name", "kind": "meta", "tick": 0, "order": 0, "data": [76, 101, 97, 100], "meta_type": 3},
                         {"id": "pc_lead", "kind": "midi", "tick": 0, "order": 1, "data": [5], "status": 195},
                         {"id": "cc", "kind": "midi", "tick": 0, "order": 2, "data": [7, 100], "status": 179},
                         {"id": "bend", "kind": "midi", "tick": 10, "order": 0, "data": [0, 64], "status": 227}]})";
    QTest::newRow("track_update channel 16")
        << R"([{"op": "track_update", "track_id": "lead", "changes": {"channel": 16}}])" << false
        << ""
        << "";
    QTest::newRow("track_update unknown key")
        << R"([{"op": "track_update", "track_id": "lead", "changes": {"id": "x"}}])" << false << ""
        << "";
    // A number is not taken as a boolean, although 1 could be read as true.
    QTest::newRow("track_update mute not boolean")
        << R"([{"op": "track_update", "track_id": "lead", "changes": {"mute": 1}}])" << false << ""
        << "";
    // Length, tempo and meter.
    QTest::newRow("length_set shorter than a note")
        << R"([{"op": "length_set", "length_ticks": 999}])" << false << ""
        << "";
    QTest::newRow("length_set text, then repaired")
        << R"([{"op": "length_set", "length_ticks": "long"}, {"op": "length_set", "length_ticks": 2000}])"
        << true << "/length_ticks"
        << "2000";
    // An entry already exists at tick 500, so it is overwritten and the map keeps two entries.
    QTest::newRow("tempo_set replaces entry")
        << R"([{"op": "tempo_set", "tick": 500, "us_per_quarter": 1}])" << true << "/tempos/1"
        << R"({"tick": 500, "us_per_quarter": 1})";
    // Tick 100 falls between the entries at 0 and 500, so the new one must land at index 1.
    QTest::newRow("tempo_set adds sorted")
        << R"([{"op": "tempo_set", "tick": 100, "us_per_quarter": 2}])" << true << "/tempos/1"
        << R"({"tick": 100, "us_per_quarter": 2})";
    QTest::newRow("tempo_set at 0")
        << R"([{"op": "tempo_set", "tick": 0, "us_per_quarter": 600000}])" << true
        << "/tempos/0/us_per_quarter"
        << "600000";
    QTest::newRow("tempo_set beyond length")
        << R"([{"op": "tempo_set", "tick": 1001, "us_per_quarter": 2}])" << false << ""
        << "";
    QTest::newRow("tempo_set extra member")
        << R"([{"op": "tempo_set", "tick": 10, "us_per_quarter": 2, "x": 1}])" << false << ""
        << "";
    // Both maps must keep an entry at tick 0, so it can be replaced with a set operation but not
    // deleted.
    QTest::newRow("tempo_delete at 0") << R"([{"op": "tempo_delete", "tick": 0}])" << false << ""
                                       << "";
    QTest::newRow("tempo_delete missing") << R"([{"op": "tempo_delete", "tick": 7}])" << false << ""
                                          << "";
    QTest::newRow("tempo_delete") << R"([{"op": "tempo_delete", "tick": 500}])" << true << "/tempos"
                                  << R"([{"tick": 0, "us_per_quarter": 500000}])";
    // Comparing the whole list shows that the entry at tick 0 was replaced, not doubled, and that
    // the optional member is kept.
    QTest::newRow("meter_set with optionals")
        << R"([{"op": "meter_set", "tick": 0, "numerator": 3, "denominator": 8, "clocks_per_click": 36}])"
        << true << "/meters"
        << R"([{"tick": 0, "numerator": 3, "denominator": 8, "clocks_per_click": 36}])";
    // Meter denominators must be powers of two; a MIDI time signature stores the exponent, so 3
    // has no encoding.
    QTest::newRow("meter_set denominator 3")
        << R"([{"op": "meter_set", "tick": 0, "numerator": 3, "denominator": 3}])" << false << ""
        << "";
    QTest::newRow("meter_delete at 0") << R"([{"op": "meter_delete", "tick": 0}])" << false << ""
                                       << "";
    // The given list replaces the whole map, so the old entry at tick 500 disappears as well.
    QTest::newRow("tempo_map_set")
        << R"([{"op": "tempo_map_set", "tempos": [{"tick": 0, "us_per_quarter": 7}]}])" << true
        << "/tempos"
        << R"([{"tick": 0, "us_per_quarter": 7}])";
    QTest::newRow("tempo_map_set not starting at 0")
        << R"([{"op": "tempo_map_set", "tempos": [{"tick": 5, "us_per_quarter": 7}]}])" << false
        << ""
        << "";
    QTest::newRow("meter_map_set garbage then repaired")
        << R"([{"op": "meter_map_set", "meters": "none"}, {"op": "meter_map_set", "meters": [{"tick": 0, "numerator": 7, "denominator": 8}]}])"
        << true << "/meters/0/numerator"
        << "7";
    QTest::newRow("unknown kind") << R"([{"op": "note_move"}])" << false << ""
                                  << "";
    QTest::newRow("operation not an object") << R"([[]])" << false << ""
                                             << "";
}

void TestMusicOperations::lists() {
    QFETCH(QString, ops);
    QFETCH(bool, accepted);
    QFETCH(QString, pointer);
    QFETCH(QString, expected);
    const MusicDocument doc = fixture();
    if (!accepted) {
        QVERIFY_THROWS_EXCEPTION(MusicContractError, apply_preview(doc, json_of(ops)));
        // Checked after the throw, so a list that fails halfway cannot leave partial edits in the
        // caller's document.
        QCOMPARE(doc, fixture());
        return;
    }
    MusicDocument out = apply_preview(doc, json_of(ops));
    Json written = to_json(out);
    // Comparing the dumped text keeps number types apart: 1 and 1.0 are equal as Json values but
    // print differently.
    QCOMPARE(QString::fromStdString(written[Json::json_pointer(pointer.toStdString())].dump()),
             QString::fromStdString(json_of(expected).dump()));
    // Validating the serialised result again must give the same document, which shows that the
    // output is valid and already in sorted order.
    QCOMPARE(validate_music_document(written), out);
    QCOMPARE(doc, fixture());
}

void TestMusicOperations::program_change_insertion() {
    MusicDocument doc = fixture();
    // Drop the tick-0 program change so that the update has to insert one; the
    // id "pc_lead" is then free again, but make it taken by a note to force a suffix.
    doc = apply_preview(
        doc,
        json_of(
            R"([{"op": "note_update", "track_id": "lead", "note_id": "n2", "changes": {"tick": 300}}])"));
    // Taken after doc has been reassigned, since the assignment could replace the list this refers
    // to. The direct edit bypasses validation, so the document must still be valid when it is
    // passed on.
    auto& events = *doc.tracks[0].events;
    events.erase(events.begin() + 1);  // pc_lead
    // Index 2 is n2, now at tick 300. Taking the id that the inserted event would get makes the
    // update fall back to "pc_lead_1".
    doc.tracks[0].notes[2].id = "pc_lead";
    MusicDocument out = apply_preview(
        doc,
        json_of(R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 12}}])"));
    // Before the update the tick-0 orders are 0 for name and 2 for cc. The new change takes order
    // 0 and the others move up by one, so it is sent before them.
    Json e = to_json(out)["tracks"][0];
    QCOMPARE(
        e["events"][0].dump(),
        json_of(
            R"({"id": "pc_lead_1", "kind": "midi", "tick": 0, "order": 0, "data": [12], "status": 192})")
            .dump());
    QCOMPARE(e["events"][1]["id"], Json("name"));
    QCOMPARE(e["events"][1]["order"], Json(1));  // tick-0 orders shifted by one
    // cc goes from 2 to 3. The gap left by the erased change remains, because orders are shifted
    // and not renumbered.
    QCOMPARE(e["events"][2]["order"], Json(3));
    QCOMPARE(e["events"][3]["order"], Json(0));    // later events keep theirs
    QCOMPARE(e["notes"][1]["on_order"], Json(2));  // tick-0 note with an on_order shifted
    // Note 0 is x2, which starts at tick 0 without an on_order; the shift must not give it one.
    QVERIFY(!e["notes"][0].contains("on_order"));
    QCOMPARE(e["program"], Json(12));

    // A second update finds the inserted change instead of adding another.
    MusicDocument again = apply_preview(
        out,
        json_of(R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 13}}])"));
    QCOMPARE(again.tracks[0].events->size(), out.tracks[0].events->size());
    // The inserted change still comes first and now carries the new program, so it was edited in
    // place.
    QCOMPARE(again.tracks[0].events->front().data, std::vector<std::uint8_t>{13});

    // The identifier keeps only the first 48 characters of the track id.
    MusicDocument longer = new_music_document();
    longer.tracks[0].id = std::string(60, 'a');
    // The events list must exist, even if empty: a track without the member gets no program change
    // inserted.
    longer.tracks[0].events.emplace();
    out = apply_preview(
        longer,
        json_of(QString(R"([{"op": "track_update", "track_id": "%1", "changes": {"program": 1}}])")
                    .arg(QString(60, 'a'))));
    // The 60-character track id is cut to 48, so with the "pc_" prefix the event id has 51
    // characters.
    QCOMPARE(out.tracks[0].events->front().id, "pc_" + std::string(48, 'a'));
}

void TestMusicOperations::program_and_channel_together() {
    MusicDocument doc = fixture();
    auto& events = *doc.tracks[0].events;
    events.erase(events.begin() + 1);  // no program change left at tick 0
    MusicDocument out = apply_preview(
        doc,
        json_of(
            R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 9, "channel": 4}}])"));
    // The inserted change sorts ahead of the track-name event, so it is at the front of the list.
    const auto& pc = out.tracks[0].events->front();
    // 196 is 192, a program change on channel 0, plus the new channel 4.
    QCOMPARE(pc.status, 196);  // inserted on the old channel, then moved with the rest
    QCOMPARE(pc.data, std::vector<std::uint8_t>{9});
    QCOMPARE(out.tracks[0].channel, std::int64_t(4));
}

void TestMusicOperations::list_bounds() {
    const MusicDocument doc = fixture();
    Json ops = Json::array();
    // An empty list is refused, not treated as an edit that changes nothing.
    QVERIFY_THROWS_EXCEPTION(MusicContractError, apply_preview(doc, ops));
    // 256 is the largest accepted count. The double braces around "solo" make the changes value an
    // object; a single pair would become a JSON array.
    for (int i = 0; i < 256; ++i)
        ops.push_back(
            {{"op", "track_update"}, {"track_id", "bass"}, {"changes", {{"solo", i % 2 == 0}}}});
    // The last index, 255, is odd, so the final toggle sets solo to false.
    QCOMPARE(apply_preview(doc, ops).tracks[1].solo, false);
    // The 257th entry copies one that was just accepted, so the count alone causes the refusal.
    ops.push_back(ops[0]);
    QVERIFY_THROWS_EXCEPTION(MusicContractError, apply_preview(doc, ops));
    // The over-long list is refused before its entries are looked at.
    Json junk = Json::array();
    for (int i = 0; i < 257; ++i) junk.push_back(i);
    QVERIFY_THROWS_EXCEPTION(MusicContractError, apply_preview(doc, junk));
    QVERIFY_THROWS_EXCEPTION(MusicContractError, apply_preview(doc, Json::object()));

    // An invalid input document is refused even by a list that would repair it.
    MusicDocument broken = fixture();
    // Set directly on the struct, since validation would not let a pitch of 200 through. This
    // differs from the table rows, where an operation in the list introduces the invalid value and
    // a later one repairs it.
    broken.tracks[1].notes[0].pitch = 200;
    QVERIFY_THROWS_EXCEPTION(
        MusicContractError,
        apply_preview(
            broken,
            json_of(
                R"([{"op": "note_update", "track_id": "bass", "note_id": "b1", "changes": {"pitch": 20}}])")));
}

void TestMusicOperations::atomic() {
    const MusicDocument doc = fixture();
    // The first three operations are valid. The fourth deletes b1 again after the second has
    // removed it, so the failure comes when several edits have already been made.
    const Json ops = json_of(
        R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 1, "name": "X"}},
                                 {"op": "note_delete", "track_id": "bass", "note_id": "b1"},
                                 {"op": "tempo_delete", "tick": 500},
                                 {"op": "note_delete", "track_id": "bass", "note_id": "b1"}])");
    QVERIFY_THROWS_EXCEPTION(MusicContractError, apply_preview(doc, ops));
    QCOMPARE(doc, fixture());
    // The first operation on its own succeeds and changes the result, which shows that the refusal
    // above came from a later entry.
    MusicDocument ok = apply_preview(
        doc,
        json_of(
            R"([{"op": "track_update", "track_id": "lead", "changes": {"program": 1, "name": "X"}}])"));
    QVERIFY(ok != doc);
    QCOMPARE(doc, fixture());
}

// No application object is created; the cases work on in-memory documents and need no event loop.
QTEST_APPLESS_MAIN(TestMusicOperations)
#include "test_music_operations.moc"
