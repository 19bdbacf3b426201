/*
 * Takes one valid music document as JSON, changes it a piece at a time, and checks what
 * validate_music_document accepts, how it orders the result and what to_json writes back. The
 * table-driven slots build a new fixture() for each row, so no row sees another's change. Accepted
 * rows call the validator bare, where an escaping exception fails the row; refused rows must raise
 * MusicContractError. Two slots carry on through to_json and back into the validator to show that
 * the written form is itself valid and stable.
 */
#include <QtTest/QtTest>

#include "model/hostile_json.h"
#include "model/json_edit.h"
#include "music/music_contract.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Two tracks: "lead" (channel 0, program 5) with kept events, and "bass"
// (channel 1) without an events member. Notes and events deliberately out of
// normal order.
Json fixture() {
    // The edit rows address this text by position: events 0 to 3 of the first track are cc, name,
    // pc and sx as written, not as sorted, so inserting or moving an entry redirects those rows.
    // The pc event has status 192 (0xC0, a program change on channel 0) and data 5, which has to
    // agree with the track's program of 5.
    return json_of(R"({
      "kind": "talvenor.music", "v": 1, "ppq": 480, "length_ticks": 1000,
      "tempos": [{"tick": 0, "us_per_quarter": 500000}, {"tick": 500, "us_per_quarter": 400000}],
      "meters": [{"tick": 0, "numerator": 4, "denominator": 4, "clocks_per_click": 24, "thirty_seconds_per_quarter": 8}],
      "tracks": [
        {"id": "lead", "name": "Lead", "channel": 0, "program": 5, "mute": false, "solo": false,
         "notes": [{"id": "n3", "tick": 100, "pitch": 64, "duration": 100, "velocity": 90},
                   {"id": "n1", "tick": 0, "pitch": 60, "duration": 100, "velocity": 100, "release_velocity": 0},
                   {"id": "n2", "tick": 0, "pitch": 55, "duration": 50, "velocity": 100, "channel": 2, "on_order": 3, "off_order": 1}],
         "events": [{"id": "cc", "kind": "midi", "tick": 0, "order": 2, "data": [7, 100], "status": 176},
                    {"id": "name", "kind": "meta", "tick": 0, "order": 0, "data": [76, 101, 97, 100], "meta_type": 3},
                    {"id": "pc", "kind": "midi", "tick": 0, "order": 1, "data": [5], "status": 192},
                    {"id": "sx", "kind": "sysex", "tick": 1000, "order": 0, "data": [1, 2, 255], "status": 240}]},
        {"id": "bass", "name": "Bass", "channel": 1, "program": 33, "mute": true, "solo": false,
         "notes": [{"id": "b1", "tick": 0, "pitch": 40, "duration": 1000, "velocity": 1}]}]})");
}

}  // namespace

class TestMusicContract : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void edits_data();
    void edits();
    void nesting_data();
    void nesting();
    void normal_form();
    void round_trip();
    void note_limit_data();
    void note_limit();
    void hostile_values_data();
    void hostile_values();
    void new_document();
};

void TestMusicContract::edits_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    // Each of these characters takes two UTF-16 units, so 80 of them measure 160 and 81 measure
    // 162. The quotes are part of the text because the value column holds JSON.
    const QString astral = QString::fromStdString("\"" + repeat("\xF0\x9F\x8E\xB5", 80) + "\"");
    const QString astral81 = QString::fromStdString("\"" + repeat("\xF0\x9F\x8E\xB5", 81) + "\"");
    // The unedited fixture must pass; otherwise the refusals below could come from the fixture and
    // not from the edit.
    QTest::newRow("fixture") << ""
                             << "" << true;
    QTest::newRow("extra member") << "/extra"
                                  << "1" << false;
    QTest::newRow("kind") << "/kind"
                          << R"("talvenor.pixel")" << false;
    // 1.0 equals 1 in value but parses as floating point, and the version must be an integer.
    QTest::newRow("v 1.0") << "/v"
                           << "1.0" << false;
    QTest::newRow("ppq 0") << "/ppq"
                           << "0" << false;
    // 32767 is 2^15 - 1, the largest ticks-per-quarter value the 15-bit field of a MIDI file
    // header can hold.
    QTest::newRow("ppq 32767") << "/ppq"
                               << "32767" << true;
    QTest::newRow("ppq 32768") << "/ppq"
                               << "32768" << false;
    // 268435455 is 2^28 - 1, the largest number a MIDI variable-length quantity of four bytes can
    // hold.
    QTest::newRow("length max") << "/length_ticks"
                                << "268435455" << true;
    QTest::newRow("length beyond max") << "/length_ticks"
                                       << "268435456" << false;
    // Tempo and meter maps.
    QTest::newRow("tempo ticks equal") << "/tempos/1/tick"
                                       << "0" << false;
    // The map has to start at tick 0, so that each tick of the song has a tempo in force.
    QTest::newRow("tempo first at 10") << "/tempos/0/tick"
                                       << "10" << false;
    // A tempo change may sit exactly on the end of the song, 1000, but not one tick past it.
    QTest::newRow("tempo at length") << "/tempos/1/tick"
                                     << "1000" << true;
    QTest::newRow("tempo beyond length") << "/tempos/1/tick"
                                         << "1001" << false;
    // 16777215 is 2^24 - 1, the most that fits the three data bytes of a MIDI tempo event.
    QTest::newRow("tempo us max") << "/tempos/0/us_per_quarter"
                                  << "16777215" << true;
    QTest::newRow("tempo us beyond max") << "/tempos/0/us_per_quarter"
                                         << "16777216" << false;
    QTest::newRow("tempo extra member") << "/tempos/0/x"
                                        << "1" << false;
    QTest::newRow("tempos empty") << "/tempos"
                                  << "[]" << false;
    // Denominators are powers of two from 1 to 128. 3 fails as no power of two, and 256 fails only
    // on size.
    QTest::newRow("denominator 3") << "/meters/0/denominator"
                                   << "3" << false;
    QTest::newRow("denominator 256") << "/meters/0/denominator"
                                     << "256" << false;
    QTest::newRow("denominator 128") << "/meters/0/denominator"
                                     << "128" << true;
    QTest::newRow("denominator 1") << "/meters/0/denominator"
                                   << "1" << true;
    QTest::newRow("numerator 0") << "/meters/0/numerator"
                                 << "0" << false;
    // The two optional meter numbers have different lower bounds: 0 is a valid click count, but
    // zero thirty-seconds per quarter is refused.
    QTest::newRow("clocks 0") << "/meters/0/clocks_per_click"
                              << "0" << true;
    QTest::newRow("thirty-seconds 0") << "/meters/0/thirty_seconds_per_quarter"
                                      << "0" << false;
    // "<delete>" removes the member instead of setting it. The other optional stays in place here,
    // so the two may appear independently.
    QTest::newRow("meter without optionals") << "/meters/0/clocks_per_click"
                                             << "<delete>" << true;
    // Tracks.
    QTest::newRow("no tracks") << "/tracks"
                               << "[]" << false;
    QTest::newRow("track ids equal") << "/tracks/1/id"
                                     << R"("lead")" << false;
    QTest::newRow("track extra member") << "/tracks/1/x"
                                        << "1" << false;
    QTest::newRow("track without notes") << "/tracks/1/notes"
                                         << "<delete>" << false;
    QTest::newRow("track name 80 astral") << "/tracks/1/name" << astral << true;
    QTest::newRow("track name 81 astral") << "/tracks/1/name" << astral81 << false;
    QTest::newRow("track name bell") << "/tracks/1/name"
                                     << R"("\u0007")" << false;
    QTest::newRow("track channel 16") << "/tracks/1/channel"
                                      << "16" << false;
    QTest::newRow("track program 128") << "/tracks/1/program"
                                       << "128" << false;
    // A number isn't taken as a boolean, even 0.
    QTest::newRow("track mute 0") << "/tracks/1/mute"
                                  << "0" << false;
    // Null isn't the same as absent: the second track leaves events out and is valid, but a null
    // member is refused.
    QTest::newRow("events null") << "/tracks/0/events"
                                 << "null" << false;
    // Notes.
    QTest::newRow("note at last tick, 1 long")
        << "/tracks/1/notes/0"
        << R"({"id": "b1", "tick": 999, "pitch": 40, "duration": 1, "velocity": 1})" << true;
    // 999 + 2 = 1001 runs past the length of 1000. The row before ends exactly on 1000 and passes.
    QTest::newRow("note at last tick, 2 long")
        << "/tracks/1/notes/0"
        << R"({"id": "b1", "tick": 999, "pitch": 40, "duration": 2, "velocity": 1})" << false;
    QTest::newRow("note at length") << "/tracks/1/notes/0/tick"
                                    << "1000" << false;
    QTest::newRow("note duration 0") << "/tracks/1/notes/0/duration"
                                     << "0" << false;
    QTest::newRow("note pitch 128") << "/tracks/1/notes/0/pitch"
                                    << "128" << false;
    // In MIDI a note-on with velocity 0 means note-off, so a sounding note needs at least 1.
    QTest::newRow("note velocity 0") << "/tracks/1/notes/0/velocity"
                                     << "0" << false;
    QTest::newRow("note channel 15") << "/tracks/1/notes/0/channel"
                                     << "15" << true;
    QTest::newRow("note channel 16") << "/tracks/1/notes/0/channel"
                                     << "16" << false;
    QTest::newRow("note release 128") << "/tracks/1/notes/0/release_velocity"
                                      << "128" << false;
    // The order fields stop at 2^31 - 1, and the next row is one more than that.
    QTest::newRow("note on_order max") << "/tracks/1/notes/0/on_order"
                                       << "2147483647" << true;
    QTest::newRow("note off_order beyond") << "/tracks/1/notes/0/off_order"
                                           << "2147483648" << false;
    QTest::newRow("note extra member") << "/tracks/1/notes/0/x"
                                       << "1" << false;
    QTest::newRow("note missing velocity") << "/tracks/1/notes/0/velocity"
                                           << "<delete>" << false;
    // A boolean isn't read as 0 or 1 where an integer is due.
    QTest::newRow("note tick true") << "/tracks/1/notes/0/tick"
                                    << "true" << false;
    // Note and event ids share one space across all tracks, so "n1" and "cc" from the first track
    // are both taken. Track ids live in a space of their own, which is why a note may be called
    // "lead".
    QTest::newRow("note id repeated across tracks") << "/tracks/1/notes/0/id"
                                                    << R"("n1")" << false;
    QTest::newRow("note id equals event id") << "/tracks/1/notes/0/id"
                                             << R"("cc")" << false;
    QTest::newRow("note id equals track id") << "/tracks/1/notes/0/id"
                                             << R"("lead")" << true;
    QTest::newRow("note id bad") << "/tracks/1/notes/0/id"
                                 << R"("-b1")" << false;
    // Events.
    QTest::newRow("event note-on") << "/tracks/0/events/0/status"
                                   << "144" << false;
    // 239 (0xEF) is the last channel status, a pitch bend on channel 15. It takes two data bytes,
    // which this event already has. 240 begins the system messages and isn't valid for a midi
    // event.
    QTest::newRow("event status 239") << "/tracks/0/events/0/status"
                                      << "239" << true;
    QTest::newRow("event status 240 as midi") << "/tracks/0/events/0/status"
                                              << "240" << false;
    // The status fixes the number of data bytes: one for a program change, two for a control
    // change.
    QTest::newRow("program change two bytes") << "/tracks/0/events/2/data"
                                              << "[5, 0]" << false;
    QTest::newRow("control change one byte") << "/tracks/0/events/0/data"
                                             << "[7]" << false;
    // MIDI data bytes have seven bits, so 127 is the most. Meta data bytes use all eight, so the
    // rows below allow 255 there.
    QTest::newRow("midi byte 128") << "/tracks/0/events/0/data/1"
                                   << "128" << false;
    // Meta types 81, 47 and 88 state the tempo, the end of the track and the meter. The document
    // holds these in tempos, length_ticks and meters, so such events are refused.
    QTest::newRow("meta tempo") << "/tracks/0/events/1/meta_type"
                                << "81" << false;
    QTest::newRow("meta end of track") << "/tracks/0/events/1/meta_type"
                                       << "47" << false;
    QTest::newRow("meta time signature") << "/tracks/0/events/1/meta_type"
                                         << "88" << false;
    QTest::newRow("meta 128") << "/tracks/0/events/1/meta_type"
                              << "128" << false;
    QTest::newRow("meta byte 255") << "/tracks/0/events/1/data/0"
                                   << "255" << true;
    QTest::newRow("meta byte 256") << "/tracks/0/events/1/data/0"
                                   << "256" << false;
    // Each event kind has its own type member: status belongs to midi and sysex events, meta_type
    // to meta events.
    QTest::newRow("meta with status") << "/tracks/0/events/1/status"
                                      << "1" << false;
    // A sysex event starts with 240 or 247; 241 lies between them but is refused.
    QTest::newRow("sysex 247") << "/tracks/0/events/3/status"
                               << "247" << true;
    QTest::newRow("sysex 241") << "/tracks/0/events/3/status"
                               << "241" << false;
    // The sx event already sits at 1000, the end of the song, and passes there; 1001 is one tick
    // too far.
    QTest::newRow("event beyond length") << "/tracks/0/events/3/tick"
                                         << "1001" << false;
    QTest::newRow("event kind other") << "/tracks/0/events/3/kind"
                                      << R"("text")" << false;
    QTest::newRow("event order negative") << "/tracks/0/events/3/order"
                                          << "-1" << false;
    // Program consistency at tick 0 on the track's channel.
    QTest::newRow("program differs from tick-0 change") << "/tracks/0/program"
                                                        << "7" << false;
    QTest::newRow("tick-0 change on other channel ignored") << "/tracks/0/events/2/status"
                                                            << "193" << true;
    QTest::newRow("later change ignored") << "/tracks/0/events/2/tick"
                                          << "1" << true;
}

void TestMusicContract::edits() {
    QFETCH(QString, pointer);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    Json doc = fixture();
    // Edits the JSON before validation, so each row tests the reading of raw input and not changes
    // to a finished MusicDocument.
    edit(doc, pointer, value);
    if (accepted)
        validate_music_document(doc);
    else
        QVERIFY_THROWS_EXCEPTION(MusicContractError, validate_music_document(doc));
}

// Notes of one key on one channel may overlap or follow each other, but
// never nest. Each row is the notes of the "bass" track (channel 1).
void TestMusicContract::nesting_data() {
    QTest::addColumn<QString>("notes");
    QTest::addColumn<bool>("accepted");
    // The first note lasts from 0 to 100 and the second from 50 to 150. The later start also ends
    // later, so neither holds the other.
    QTest::newRow("overlap")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                    {"id": "b", "tick": 50, "pitch": 60, "duration": 100, "velocity": 1}])"
        << true;
    // 10 to 60 lies wholly within 0 to 100, on the same pitch and channel.
    QTest::newRow("nested")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                   {"id": "b", "tick": 10, "pitch": 60, "duration": 50, "velocity": 1}])"
        << false;
    QTest::newRow("nested, other pitch")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                                {"id": "b", "tick": 10, "pitch": 61, "duration": 50, "velocity": 1}])"
        << true;
    // The note's own channel 3 replaces the track's channel 1, so the two notes don't share a key.
    QTest::newRow("nested, other channel")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                                  {"id": "b", "tick": 10, "pitch": 60, "duration": 50, "velocity": 1, "channel": 3}])"
        << true;
    // Naming channel 1 is the same as leaving it out, so the notes share a key and nest.
    QTest::newRow("nested, explicit track channel")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                                           {"id": "b", "tick": 10, "pitch": 60, "duration": 50, "velocity": 1, "channel": 1}])"
        << false;
    // With equal starts the sort order decides which note counts as first. Here "a" ends at 50 and
    // "b" follows, ending later at 100, so they merely overlap.
    QTest::newRow("same start, shorter first by id")
        << R"([{"id": "b", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                                            {"id": "a", "tick": 0, "pitch": 60, "duration": 50, "velocity": 1}])"
        << true;
    // The same two lengths with the ids exchanged: "a" comes first and ends at 100, and "b" ends
    // inside it at 50.
    QTest::newRow("same start, longer first by id")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                                           {"id": "b", "tick": 0, "pitch": 60, "duration": 50, "velocity": 1}])"
        << false;
    // on_order outranks the id. "b" with 1 goes ahead of "a" with 2, so the shorter note comes
    // first and the pair passes.
    QTest::newRow("same start, shorter first by on_order")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1, "on_order": 2},
                                                                  {"id": "b", "tick": 0, "pitch": 60, "duration": 50, "velocity": 1, "on_order": 1}])"
        << true;
    // "b" has an on_order and so goes ahead of "a", which has none. "a" then ends at 50, inside
    // "b", which ends at 100.
    QTest::newRow("same start, absent on_order sorts last")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 50, "velocity": 1},
                                                                   {"id": "b", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1, "on_order": 5}])"
        << false;
    // A note that starts on the tick where the previous one ends doesn't lie inside it, however
    // short it is.
    QTest::newRow("follow")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 10, "velocity": 1},
                                   {"id": "b", "tick": 10, "pitch": 60, "duration": 1, "velocity": 1}])"
        << true;
    // "c" ends at 110, after "a" ends at 100, so it isn't inside the first note. It does lie
    // inside "b", which lasts from 20 to 120. Comparing each note with the first alone would miss
    // this.
    QTest::newRow("nesting via a third note")
        << R"([{"id": "a", "tick": 0, "pitch": 60, "duration": 100, "velocity": 1},
                                                     {"id": "b", "tick": 20, "pitch": 60, "duration": 100, "velocity": 1},
                                                     {"id": "c", "tick": 30, "pitch": 60, "duration": 80, "velocity": 1}])"
        << false;
}

void TestMusicContract::nesting() {
    QFETCH(QString, notes);
    QFETCH(bool, accepted);
    Json doc = fixture();
    // Only the second track's notes change. The first track's notes play on channels 0 and 2, so
    // they share no key with these rows, and the ids used don't clash with its ids.
    doc["tracks"][1]["notes"] = json_of(notes);
    if (accepted)
        validate_music_document(doc);
    else
        QVERIFY_THROWS_EXCEPTION(MusicContractError, validate_music_document(doc));
}

void TestMusicContract::normal_form() {
    MusicDocument doc = validate_music_document(fixture());
    std::vector<std::string> notes, events;
    for (const auto& n : doc.tracks[0].notes) notes.push_back(n.id);
    for (const auto& e : *doc.tracks[0].events) events.push_back(e.id);
    // The fixture lists n3, n1, n2. n2 and n1 both start at tick 0 and sort by pitch, 55 before
    // 60, and n3 at tick 100 goes last.
    QCOMPARE(notes, (std::vector<std::string>{"n2", "n1", "n3"}));           // (tick, pitch, id)
    QCOMPARE(events, (std::vector<std::string>{"name", "pc", "cc", "sx"}));  // (tick, order, id)
    // An absent events member stays absent and doesn't turn into an empty list.
    QVERIFY(!doc.tracks[1].events);
    // The indexes now follow the sorted order, so notes[0] is n2 and notes[1] is n1.
    QCOMPARE(doc.tracks[0].notes[0].channel, std::optional<std::int64_t>(2));
    // An explicit 0 is kept apart from an absent value, which stays an empty optional, as on_order
    // does below.
    QCOMPARE(doc.tracks[0].notes[1].release_velocity, std::optional<std::int64_t>(0));
    QVERIFY(!doc.tracks[0].notes[1].on_order);

    // Ties by tick and pitch are broken by id, also across equal orders of events.
    Json j = fixture();
    // "x" goes first on its lower pitch, 0. "y" and "z" match in tick and pitch, so the id decides
    // between them.
    j["tracks"][1]["notes"] =
        json_of(R"([{"id": "z", "tick": 5, "pitch": 1, "duration": 1, "velocity": 1},
                                          {"id": "y", "tick": 5, "pitch": 1, "duration": 1, "velocity": 1},
                                          {"id": "x", "tick": 5, "pitch": 0, "duration": 1, "velocity": 1}])");
    doc = validate_music_document(j);
    notes.clear();
    for (const auto& n : doc.tracks[1].notes) notes.push_back(n.id);
    QCOMPARE(notes, (std::vector<std::string>{"x", "y", "z"}));

    try {
        validate_music_document(Json());
        QFAIL("null is no document");
    } catch (const MusicContractError& e) {
        // The whole message is compared, so changing its wording in the validator means changing
        // it here too.
        QCOMPARE(QString(e.what()), QString("Invalid or unsupported music document or operation"));
    }
}

void TestMusicContract::round_trip() {
    const Json input = fixture();
    const Json before = input;
    MusicDocument doc = validate_music_document(input);
    Json written = to_json(doc);
    // The result is compared with the parsed document and not with the input text, since
    // validation reorders notes and events.
    QCOMPARE(validate_music_document(written), doc);
    // A second pass must write the same JSON again, so saving a document that hasn't changed
    // doesn't alter it.
    QCOMPARE(to_json(validate_music_document(written)), written);
    QCOMPARE(input, before);
    // Member order of the format; optional members only when present.
    QCOMPARE(
        dump_compact(written["tracks"][0]["notes"][0]),
        std::string(
            R"({"id":"n2","tick":0,"pitch":55,"duration":50,"velocity":100,"channel":2,"on_order":3,"off_order":1})"));
    // Comparing text makes the member order count. Index 0 is "name" because the writer keeps the
    // sorted event order, and a meta event is written without a status.
    QCOMPARE(
        dump_compact(written["tracks"][0]["events"][0]),
        std::string(
            R"({"id":"name","kind":"meta","tick":0,"order":0,"data":[76,101,97,100],"meta_type":3})"));
    QCOMPARE(
        dump_compact(written["meters"][0]),
        std::string(
            R"({"tick":0,"numerator":4,"denominator":4,"clocks_per_click":24,"thirty_seconds_per_quarter":8})"));
    // The absent list isn't written as null or as an empty array.
    QVERIFY(!written["tracks"][1].contains("events"));
    std::vector<std::string> keys;
    // Depends on Json iterating in insertion order. With sorted keys, length_ticks and meters
    // would come before ppq and the comparison would fail.
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"kind", "v", "ppq", "length_ticks", "tempos", "meters",
                                             "tracks"}));
}

// The limit of 65536 notes applies to the whole document: 30001 + 35536 = 65537 is refused
// although neither track reaches the limit alone.
void TestMusicContract::note_limit_data() {
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("65536 in one track") << 65536 << 0 << true;
    QTest::newRow("65536 over two tracks") << 30000 << 35536 << true;
    QTest::newRow("65537 over two tracks") << 30001 << 35536 << false;
}

void TestMusicContract::note_limit() {
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(bool, accepted);
    Json doc = fixture();
    // The fixture's length of 1000 is too short here. Ticks run up to 65535, and the last note
    // ends at 65536, so a lower value could cause refusals unrelated to the count.
    doc["length_ticks"] = 100000;
    // Runs on across both tracks, because note ids must be unique in the document.
    int counter = 0;
    for (int t = 0; t < 2; ++t) {
        Json notes = Json::array();
        // Each note lasts one tick and the next starts where it ends, so notes of the same pitch
        // follow and never nest. The tracks play on channels 0 and 1, so they don't share a key
        // either.
        for (int i = 0; i < (t == 0 ? first : second); ++i, ++counter)
            notes.push_back({{"id", "k" + std::to_string(counter)},
                             {"tick", i},
                             {"pitch", 60},
                             {"duration", 1},
                             {"velocity", 1}});
        doc["tracks"][t]["notes"] = std::move(notes);
    }
    // Also checks the size of the first track, so accepted notes can't be dropped or merged
    // unnoticed.
    if (accepted)
        QCOMPARE(validate_music_document(doc).tracks[0].notes.size(), std::size_t(first));
    else
        QVERIFY_THROWS_EXCEPTION(MusicContractError, validate_music_document(doc));
}

void TestMusicContract::hostile_values_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("value");
    // 2^53 fits a 64-bit integer without trouble, so it is the range check that has to refuse it.
    QTest::newRow("length 2^53") << "/length_ticks"
                                 << "9007199254740992";
    // 2^64 fits no 64-bit integer type, so the parser keeps it as floating point, which isn't an
    // integer here.
    QTest::newRow("length 2^64") << "/length_ticks"
                                 << "18446744073709551616";
    // Converted to a signed 64-bit number without a check, this would wrap to -1.
    QTest::newRow("tick uint64 max") << "/tracks/1/notes/0/tick"
                                     << "18446744073709551615";
    QTest::newRow("tick int64 min") << "/tracks/1/notes/0/tick"
                                    << "-9223372036854775808";
    // INT64_MAX is a valid integer, but adding it to any tick above 0 would overflow, so the range
    // has to be tested before the end of the note is worked out.
    QTest::newRow("duration int64 max") << "/tracks/1/notes/0/duration"
                                        << "9223372036854775807";
    // Pitch 0 is allowed, but -0.0 is a floating-point value and is refused by its type.
    QTest::newRow("negative zero") << "/tracks/1/notes/0/pitch"
                                   << "-0.0";
    QTest::newRow("NaN text") << "/tracks/1/notes/0/pitch"
                              << R"("NaN")";
    // Puts 50,000 nested arrays where a note object belongs. The validator has to refuse the value
    // without recursing through it; the next row does the same inside an event's data.
    QTest::newRow("deep note") << "/tracks/1/notes/0" << QString(50000, '[') + QString(50000, ']');
    QTest::newRow("deep data") << "/tracks/0/events/0/data"
                               << QString(50000, '[') + QString(50000, ']');
    // An empty object also has no elements, so this must fail on its type and not just on being
    // empty.
    QTest::newRow("tracks object") << "/tracks"
                                   << "{}";
    QTest::newRow("track null") << "/tracks/0"
                                << "null";
    QTest::newRow("event string") << "/tracks/0/events/0"
                                  << R"("midi")";
}

void TestMusicContract::hostile_values() {
    QFETCH(QString, pointer);
    QFETCH(QString, value);
    Json doc = fixture();
    // The pointer has to name a place that exists in the fixture, because a non-const operator[]
    // would otherwise create the member and the row would test something else.
    doc[Json::json_pointer(pointer.toStdString())] = testing::hostile_value(value);
    // The exception type matters: a type error from the JSON library that got through the
    // validator would fail the row.
    QVERIFY_THROWS_EXCEPTION(MusicContractError, validate_music_document(doc));
}

void TestMusicContract::new_document() {
    MusicDocument doc = new_music_document();
    // 15360 ticks are 8 bars of 4/4 at 4 × 480 = 1920 each. The optional meter numbers and the
    // events list are left out, so this text also fixes which members a new document omits.
    QCOMPARE(
        dump_compact(to_json(doc)),
        std::string(
            R"({"kind":"talvenor.music","v":1,"ppq":480,"length_ticks":15360,)"
            R"("tempos":[{"tick":0,"us_per_quarter":500000}],"meters":[{"tick":0,"numerator":4,"denominator":4}],)"
            R"("tracks":[{"id":"track1","name":"Piano","channel":0,"program":0,"mute":false,"solo":false,"notes":[]}]})"));
    // A new document has to satisfy the same contract as one that was loaded, and to come back
    // from it equal.
    QCOMPARE(validate_music_document(to_json(doc)), doc);
}

// No application object is created, so a slot that came to need an event loop would need a
// different main macro. The .moc include below stays last because it holds the meta-object code
// for the Q_OBJECT class above.
QTEST_APPLESS_MAIN(TestMusicContract)
#include "test_music_contract.moc"
