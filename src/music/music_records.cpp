/*
 * Turns JSON records into typed notes, events, tempo and meter lists and track fields, and writes
 * the track fields back. A wrong shape or type ends in refuse(), which throws, so the readers that
 * return a value return a complete one. Notes are looser: read_note starts with the required
 * members marked in _unset, and assign_note_member clears a bit when an integer arrives, then or
 * in a later update. Whoever finishes a note must therefore look at _unset before using its
 * numbers.
 */
#include "music/music_records.h"

#include "model/json_rules.h"

namespace talvenor::music {

void refuse() {
    throw MusicContractError();
}

namespace {

std::int64_t int_of(const Json& v) {
    auto i = rules::integer(v);
    if (!i) refuse();
    return *i;
}

}  // namespace

// The result speaks of the key alone: a bad value still returns true and shows up as a bit in
// _unset. "id" is not accepted here, so an update cannot rename a note through this function.
bool assign_note_member(MusicNote& note, std::string_view key, const Json& value) {
    auto i = rules::integer(value);
    // A failed value leaves the old number in the field and sets the bit; a later integer replaces
    // the number and clears the bit.
    auto set = [&](std::int64_t& field, std::uint16_t bit) {
        if (i) {
            field = *i;
            // ~bit is computed as int, so the cast brings the mask back to 16 bits: for NOTE_PITCH
            // it is 0xFFFD, which clears that flag and keeps the others.
            note._unset &= static_cast<std::uint16_t>(~bit);
        } else {
            note._unset |= bit;
        }
    };
    auto set_optional = [&](std::optional<std::int64_t>& field, std::uint16_t bit) {
        // A bad value stores 0, not nullopt, so the member still counts as present and its bit can
        // mark it; nullopt would make it look as if it had been left out.
        field = i ? *i : 0;
        if (i)
            note._unset &= static_cast<std::uint16_t>(~bit);
        else
            note._unset |= bit;
    };
    // Dispatch on the first letter: this runs for every member of every note.
    switch (key.empty() ? '\0' : key[0]) {
        case 't':
            if (key != "tick") return false;
            set(note.tick, NOTE_TICK);
            return true;
        case 'p':
            if (key != "pitch") return false;
            set(note.pitch, NOTE_PITCH);
            return true;
        case 'd':
            if (key != "duration") return false;
            set(note.duration, NOTE_DURATION);
            return true;
        case 'v':
            if (key != "velocity") return false;
            set(note.velocity, NOTE_VELOCITY);
            return true;
        case 'c':
            if (key != "channel") return false;
            set_optional(note.channel, NOTE_CHANNEL);
            return true;
        case 'o':
            if (key == "on_order")
                set_optional(note.on_order, NOTE_ON_ORDER);
            else if (key == "off_order")
                set_optional(note.off_order, NOTE_OFF_ORDER);
            else
                return false;
            return true;
        case 'r':
            if (key != "release_velocity") return false;
            set_optional(note.release_velocity, NOTE_RELEASE_VELOCITY);
            return true;
        default:
            return false;
    }
}

MusicNote read_note(const Json& record) {
    if (!record.is_object()) refuse();
    MusicNote note;
    // Optional members start clear because leaving them out is valid. A record without pitch ends
    // with NOTE_PITCH still set.
    note._unset = NOTE_TICK | NOTE_PITCH | NOTE_DURATION | NOTE_VELOCITY;  // required members
    bool has_id = false;
    for (auto it = record.begin(); it != record.end(); ++it) {
        if (it.key() == "id") {
            if (!it.value().is_string()) refuse();
            note.id = it.value().get<std::string>();
            has_id = true;
        } else if (!assign_note_member(note, it.key(), it.value())) {
            refuse();
        }
    }
    if (!has_id) refuse();
    return note;
}

MusicEvent read_event(const Json& record) {
    if (!record.is_object() || !record.contains("id") || !record["id"].is_string()) refuse();
    const Json* kind = member(record, "kind");
    if (!kind || !kind->is_string()) refuse();
    MusicEvent event;
    const auto& k = kind->get_ref<const std::string&>();
    // Name of the sixth member, status or meta_type by kind. It is not null after the chain,
    // because refuse() does not return.
    const char* extra = nullptr;
    if (k == "midi")
        event.kind = MusicEventKind::midi, extra = "status";
    else if (k == "meta")
        event.kind = MusicEventKind::meta, extra = "meta_type";
    else if (k == "sysex")
        event.kind = MusicEventKind::sysex, extra = "status";
    else
        refuse();
    // Runs before the reads below, which index a const record and need each key present.
    if (!rules::has_keys(record, {"id", "kind", "tick", "order", "data", extra})) refuse();
    event.id = record["id"].get<std::string>();
    event.tick = int_of(record["tick"]);
    auto order = rules::integer_in(record["order"], 0, kMaxOrder);
    if (!order) refuse();
    event.order = *order;
    const Json& data = record["data"];
    if (!data.is_array() || data.size() > kMaxEventBytes) refuse();
    // MIDI data bytes carry seven bits; meta and sysex contents may use the whole byte.
    const std::int64_t byte_max = event.kind == MusicEventKind::midi ? 127 : 255;
    event.data.reserve(data.size());
    for (const auto& byte : data) {
        auto b = rules::integer_in(byte, 0, byte_max);
        if (!b) refuse();
        event.data.push_back(static_cast<std::uint8_t>(*b));
    }
    auto code = rules::integer_in(record[extra], 0, 255);
    if (!code) refuse();
    if (event.kind == MusicEventKind::meta)
        event.meta_type = static_cast<int>(*code);
    else
        event.status = static_cast<int>(*code);
    return event;
}

std::vector<MusicTempo> read_tempos(const Json& list) {
    // Tick order and the first tick are not looked at here, so a list that starts at tick 10
    // passes this reader.
    if (!list.is_array() || list.empty() || list.size() > kMaxMapEntries) refuse();
    std::vector<MusicTempo> out;
    for (const auto& r : list) {
        if (!rules::has_keys(r, {"tick", "us_per_quarter"})) refuse();
        out.push_back({int_of(r["tick"]), int_of(r["us_per_quarter"])});
    }
    return out;
}

std::vector<MusicMeter> read_meters(const Json& list) {
    if (!list.is_array() || list.empty() || list.size() > kMaxMapEntries) refuse();
    std::vector<MusicMeter> out;
    for (const auto& r : list) {
        if (!rules::has_keys(r, {"tick", "numerator", "denominator"},
                             {"clocks_per_click", "thirty_seconds_per_quarter"}))
            refuse();
        MusicMeter m{int_of(r["tick"]), int_of(r["numerator"]), int_of(r["denominator"]), {}, {}};
        if (const Json* c = member(r, "clocks_per_click")) m.clocks_per_click = int_of(*c);
        if (const Json* t = member(r, "thirty_seconds_per_quarter"))
            m.thirty_seconds_per_quarter = int_of(*t);
        out.push_back(m);
    }
    return out;
}

void read_track_head(const Json& head, MusicTrack& track) {
    for (const char* key : {"id", "name", "channel", "program", "mute", "solo"})
        if (!head.contains(key)) refuse();
    if (!head["id"].is_string() || !head["name"].is_string()) refuse();
    if (!head["mute"].is_boolean() || !head["solo"].is_boolean()) refuse();
    track.id = head["id"].get<std::string>();
    track.name = head["name"].get<std::string>();
    // A refusal from here on leaves id and name already written, so track is not usable after a
    // throw.
    track.channel = int_of(head["channel"]);
    track.program = int_of(head["program"]);
    track.mute = head["mute"].get<bool>();
    track.solo = head["solo"].get<bool>();
}

// Holds the same six members that read_track_head requires, so its output can be read back.
Json track_head_json(const MusicTrack& t) {
    return Json{{"id", t.id},           {"name", t.name}, {"channel", t.channel},
                {"program", t.program}, {"mute", t.mute}, {"solo", t.solo}};
}

}  // namespace talvenor::music
