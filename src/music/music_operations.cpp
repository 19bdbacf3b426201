/*
 * Applies a list of edit operations to a copy of a music document and returns the validated
 * result. The copy is turned into a working form that is partly JSON, the operations change it in
 * list order, and the typed document is then rebuilt and checked as a whole. States in between may
 * break rules that only this last check judges, such as two notes sharing an id, so a later
 * operation can repair what an earlier one left. A refusal leaves by exception, so the caller's
 * document stays as it was and no partial result comes back.
 */
#include "music/music_operations.h"

#include <algorithm>
#include <set>

#include "model/contract_guard.h"
#include "model/json_rules.h"
#include "music/music_records.h"

namespace talvenor {

namespace {

using namespace music;

// The document while a list is applied. Notes and events are typed (they can
// be tens of thousands); everything an operation may set to an arbitrary
// value that a later operation could still repair stays JSON until the end.
struct WorkTrack {
    // Members may be missing or of the wrong type after a track_add, except the id: it must be a
    // string on entry and track_update cannot change it, which is why later code reads it as a
    // string without asking.
    Json head;  // id, name, channel, program, mute, solo
    std::vector<MusicNote> notes;
    std::optional<std::vector<MusicEvent>> events;
};

// No operation changes ppq, so it is typed; the length and the two maps can be set to arbitrary
// values and are judged in from_work.
struct WorkDocument {
    std::int64_t ppq = 0;
    Json length_ticks;
    Json tempos;
    Json meters;
    std::vector<WorkTrack> tracks;
};

// The depth is tested before the copy, so nothing nested deeper than the limit enters the working
// document this way.
Json copy_of(const Json& v) {
    if (!rules::depth_within(v, rules::kMaxCopiedDepth)) refuse();
    return v;
}

// Refuses a missing member instead of returning null. The reference points into `op` and lives
// only as long as it does.
const Json& need(const Json& op, std::string_view key) {
    const Json* v = member(op, key);
    if (!v) refuse();
    return *v;
}

// Moves the notes and events out of `doc`, so the caller must not use it afterwards.
WorkDocument to_work(MusicDocument&& doc) {
    WorkDocument work;
    work.ppq = doc.ppq;
    work.length_ticks = doc.length_ticks;
    work.tempos = Json::array();
    for (const auto& t : doc.tempos)
        work.tempos.push_back({{"tick", t.tick}, {"us_per_quarter", t.us_per_quarter}});
    work.meters = Json::array();
    for (const auto& m : doc.meters) {
        Json j{{"tick", m.tick}, {"numerator", m.numerator}, {"denominator", m.denominator}};
        // Written only when present, so that an absent value is still absent after the way back
        // through from_work.
        if (m.clocks_per_click) j["clocks_per_click"] = *m.clocks_per_click;
        if (m.thirty_seconds_per_quarter)
            j["thirty_seconds_per_quarter"] = *m.thirty_seconds_per_quarter;
        work.meters.push_back(std::move(j));
    }
    for (auto& t : doc.tracks)
        work.tracks.push_back({track_head_json(t), std::move(t.notes), std::move(t.events)});
    return work;
}

// The final judge of what the operations left behind. A head member that track_add omitted and no
// later update supplied is refused here.
MusicDocument from_work(WorkDocument&& work) {
    MusicDocument doc;
    doc.ppq = work.ppq;
    // Only the type is checked at this point; the range follows in validate_music_document, which
    // also sorts the appended records into place.
    auto length = rules::integer(work.length_ticks);
    if (!length) refuse();
    doc.length_ticks = *length;
    doc.tempos = read_tempos(work.tempos);
    doc.meters = read_meters(work.meters);
    for (auto& w : work.tracks) {
        if (!rules::has_keys(w.head, {"id", "name", "channel", "program", "mute", "solo"}))
            refuse();
        MusicTrack track;
        read_track_head(w.head, track);
        track.notes = std::move(w.notes);
        track.events = std::move(w.events);
        doc.tracks.push_back(std::move(track));
    }
    validate_music_document(doc);
    return doc;
}

// Returns null instead of refusing, because operations such as length_set name no track. If two
// tracks share an id for the moment, the first one wins. The pointer holds only until the track
// list changes.
WorkTrack* find_track(WorkDocument& work, const Json& op) {
    const Json* id = member(op, "track_id");
    if (!id || !id->is_string()) return nullptr;
    for (auto& t : work.tracks)
        if (t.head.contains("id") && t.head["id"] == *id) return &t;
    return nullptr;
}

// A note_add may have repeated an id, in which case the first match is taken. The iterator is void
// once notes are added or removed.
std::vector<MusicNote>::iterator find_note(WorkTrack& track, const Json& op) {
    const Json& id = need(op, "note_id");
    if (!id.is_string()) refuse();
    const auto& text = id.get_ref<const std::string&>();
    auto it = std::find_if(track.notes.begin(), track.notes.end(),
                           [&](const MusicNote& n) { return n.id == text; });
    if (it == track.notes.end()) refuse();
    return it;
}

// Judges only the names: an empty object or a member outside `allowed` is refused, while the
// values are left to the caller.
const Json& changes_of(const Json& op, std::initializer_list<std::string_view> allowed) {
    const Json& changes = need(op, "changes");
    if (!changes.is_object() || changes.empty()) refuse();
    for (auto it = changes.begin(); it != changes.end(); ++it)
        if (std::find(allowed.begin(), allowed.end(), it.key()) == allowed.end()) refuse();
    return changes;
}

WorkTrack read_work_track(const Json& record) {
    // Records no later operation could repair are refused at once: unknown
    // members, no string id, no note list. A missing or wrong scalar member
    // may still be set by a track update, so only the final check judges it.
    if (!rules::has_keys(record, {"id", "notes"},
                         {"name", "channel", "program", "mute", "solo", "events"}))
        refuse();
    if (!record["id"].is_string() || !record["notes"].is_array()) refuse();
    WorkTrack track;
    track.head = Json::object();
    // Copies only what is there, so from_work can still see which members are missing.
    for (const char* key : {"id", "name", "channel", "program", "mute", "solo"})
        if (record.contains(key)) track.head[key] = copy_of(record[key]);
    const Json& notes = record["notes"];
    // Bounds this one track; the total over all tracks is counted in the final check.
    if (notes.size() > MAX_NOTES) refuse();
    for (const auto& n : notes) track.notes.push_back(read_note(n));
    if (const Json* events = member(record, "events")) {
        if (!events->is_array() || events->size() > kMaxEvents) refuse();
        track.events.emplace();
        for (const auto& e : *events) track.events->push_back(read_event(e));
    }
    return track;
}

// "pc_" + the first 48 characters of the track id, made unique among every
// note and event of every track with "_1", "_2", ...
std::string program_change_id(const WorkDocument& work, const std::string& track_id) {
    std::set<std::string, std::less<>> used;
    for (const auto& t : work.tracks) {
        for (const auto& n : t.notes) used.insert(n.id);
        if (t.events)
            for (const auto& e : *t.events) used.insert(e.id);
    }
    // A shorter id is used whole. With "pc_a" and "pc_a_1" taken, track "a" gets "pc_a_2"; the
    // loop ends because the set is finite.
    const std::string base = "pc_" + track_id.substr(0, 48);
    std::string id = base;
    for (std::size_t k = 1; used.count(id); ++k) id = base + "_" + std::to_string(k);
    return id;
}

// Keeps the track's events in step with its head. The program step must run before the channel
// step: setting program 5 and channel 3 on a track of channel 0 first writes the event with status
// 192, then moves it to 195, where check_program looks for it.
void track_update(WorkDocument& work, WorkTrack& track, const Json& op) {
    const Json& changes = changes_of(op, {"mute", "name", "solo", "channel", "program"});
    if (const Json* name = member(changes, "name")) {
        if (!name->is_string()) refuse();
        // Type 3 is the track name in MIDI files. Only the first such event in the list takes the
        // new text; without one, just the head changes.
        if (track.events)
            for (auto& e : *track.events)
                if (e.kind == MusicEventKind::meta && e.meta_type == 3) {
                    std::string text =
                        rules::to_well_formed_utf8(name->get_ref<const std::string&>());
                    e.data.assign(text.begin(), text.end());
                    break;
                }
    }
    if (const Json* program = member(changes, "program")) {
        auto value = rules::integer_in(*program, 0, 127);
        // The program step works on the channel the track has before this update.
        auto channel = track.head.contains("channel")
                           ? rules::integer_in(track.head["channel"], -4096, 4096)
                           : std::nullopt;
        if (!value || !channel) refuse();
        // The head's channel may still be outside 0 to 15, as track_add leaves it for a later
        // update; the bound of 4096 either way keeps this sum small.
        const auto status = static_cast<int>(192 + *channel);
        bool rewritten = false;
        if (track.events)
            for (auto& e : *track.events)
                if (e.kind == MusicEventKind::midi && e.tick == 0 && e.status == status) {
                    // There is no break: each matching event is rewritten, so whichever of them
                    // sorts last agrees with the new program.
                    e.data = {static_cast<std::uint8_t>(*value)};
                    rewritten = true;
                }
        // A track that has an event list but no matching event gets one, placed ahead of
        // everything at tick 0. A track without a list keeps the program in its head alone.
        if (!rewritten && track.events) {
            // Makes room for the new event at order 0: events with orders 0 and 1 become 1 and 2,
            // and the on_order of notes at tick 0 moves along, so their order relative to each
            // other stays. A value pushed past kMaxOrder is refused at the end.
            for (auto& e : *track.events)
                if (e.tick == 0) ++e.order;
            for (auto& n : track.notes)
                if (!(n._unset & NOTE_TICK) && n.tick == 0 && n.on_order &&
                    !(n._unset & NOTE_ON_ORDER)) {
                    // Adding 1 here would be signed overflow, which is undefined. The bit makes
                    // check_note refuse the note if it is still set at the end.
                    if (*n.on_order == INT64_MAX)
                        n._unset |= NOTE_ON_ORDER;  // beyond every valid order either way
                    else
                        ++*n.on_order;
                }
            MusicEvent pc;
            pc.id = program_change_id(work, track.head["id"].get<std::string>());
            pc.kind = MusicEventKind::midi;
            pc.status = status;
            pc.data = {static_cast<std::uint8_t>(*value)};
            // Its tick and order keep their default of 0, which matches the room made above.
            track.events->insert(track.events->begin(), std::move(pc));
        }
    }
    if (const Json* channel = member(changes, "channel")) {
        auto value = rules::integer_in(*channel, 0, 15);
        if (!value) refuse();
        // Without a channel in the head this is null, so `old_channel` is empty and neither loop
        // below changes anything.
        const Json old = track.head.contains("channel") ? track.head["channel"] : Json();
        const auto old_channel = rules::integer(old);
        // Notes that name the old channel explicitly follow the track; those naming another keep
        // it, and those naming none take the head's channel anyway.
        for (auto& n : track.notes)
            if (n.channel && !(n._unset & NOTE_CHANNEL) && old_channel &&
                *n.channel == *old_channel)
                n.channel = *value;
        // Keeps the kind in the high four bits and swaps the channel: 195 (program change on
        // channel 3) becomes 197 for channel 5.
        if (track.events && old_channel)
            for (auto& e : *track.events)
                if (e.kind == MusicEventKind::midi && (e.status & 0x0F) == *old_channel)
                    e.status = (e.status & 0xF0) | static_cast<int>(*value);
    }
    // Comes last because the steps above need the old channel from the head. Values of mute and
    // solo are copied unchecked and judged in from_work.
    for (auto it = changes.begin(); it != changes.end(); ++it)
        track.head[it.key()] = copy_of(it.value());
}

// Tempo and meter maps while they are JSON: every entry must be an object
// with an integer tick for the lookup and the sort to mean anything.
std::int64_t entry_tick(const Json& entry) {
    if (!entry.is_object() || !entry.contains("tick")) refuse();
    auto tick = rules::integer(entry["tick"]);
    if (!tick) refuse();
    return *tick;
}

// Sets or removes the entry at one tick. Setting replaces the old entry whole, so a meter_set
// without clocks_per_click drops the value that stood at that tick.
void map_entry(Json& map, const Json& op, bool remove_only) {
    auto tick = rules::integer_in(need(op, "tick"), 0, MAX_TICKS);
    if (!tick || !map.is_array()) refuse();
    auto& list = map.get_ref<Json::array_t&>();
    auto at = std::find_if(list.begin(), list.end(),
                           [&](const Json& e) { return entry_tick(e) == *tick; });
    // The search above stops at its first match; this pass makes sure the remaining entries have a
    // tick as well.
    for (const auto& e : list) entry_tick(e);
    if (remove_only) {
        // The entry at tick 0 has to stay because a map must begin there, and removing a tick that
        // has no entry is refused, not ignored.
        if (*tick == 0 || at == list.end()) refuse();
        list.erase(at);
        return;
    }
    if (at != list.end()) list.erase(at);
    Json entry = Json::object();
    // apply_one has already checked the key set, so everything but "op" belongs to the entry.
    for (auto it = op.begin(); it != op.end(); ++it)
        if (it.key() != "op") entry[it.key()] = copy_of(it.value());
    list.push_back(std::move(entry));
    // Puts 480 between 0 and 960. A map from tempo_map_set may also arrive unsorted and is put
    // right here; a tick that is still there twice is refused by check_map_ticks.
    std::stable_sort(list.begin(), list.end(),
                     [](const Json& a, const Json& b) { return entry_tick(a) < entry_tick(b); });
}

// Picks the branch by the "op" name. Each branch calls keys() first, so the lookups by name after
// it find their members, and those that work on a track go through need_track().
void apply_one(WorkDocument& work, const Json& op) {
    if (!op.is_object()) refuse();
    const Json* kind = member(op, "op");
    if (!kind || !kind->is_string()) refuse();
    const auto& k = kind->get_ref<const std::string&>();
    WorkTrack* track = find_track(work, op);
    auto keys = [&](std::initializer_list<std::string_view> required,
                    std::initializer_list<std::string_view> optional = {}) {
        if (!rules::has_keys(op, required, optional)) refuse();
    };
    auto need_track = [&]() -> WorkTrack& {
        if (!track) refuse();
        return *track;
    };

    if (k == "note_add") {
        keys({"op", "track_id", "note"});
        need_track().notes.push_back(read_note(op["note"]));
    } else if (k == "note_update") {
        keys({"op", "track_id", "note_id", "changes"});
        auto note = find_note(need_track(), op);
        const Json& changes = changes_of(op, {"tick", "pitch", "channel", "duration", "on_order",
                                              "velocity", "off_order", "release_velocity"});
        for (auto it = changes.begin(); it != changes.end(); ++it)
            assign_note_member(*note, it.key(), it.value());
    } else if (k == "note_delete") {
        keys({"op", "track_id", "note_id"});
        auto& t = need_track();
        t.notes.erase(find_note(t, op));
    } else if (k == "track_add") {
        keys({"op", "track"});
        // Allows more than MAX_TRACKS for the moment, since deletes may follow: at most 32 tracks
        // plus 256 operations, 288. The real limit is applied at the end.
        if (work.tracks.size() >= MAX_OPERATIONS + MAX_TRACKS) refuse();
        work.tracks.push_back(read_work_track(op["track"]));
    } else if (k == "track_delete") {
        keys({"op", "track_id"});
        auto& t = need_track();
        // Turns the reference into an index for erase(); `t` and `track` must not be used after
        // it.
        work.tracks.erase(work.tracks.begin() + (&t - work.tracks.data()));
    } else if (k == "track_update") {
        keys({"op", "track_id", "changes"});
        track_update(work, need_track(), op);
    } else if (k == "track_reorder") {
        keys({"op", "order"});
        const Json& order = op["order"];
        if (!order.is_array() || order.size() != work.tracks.size()) refuse();
        std::set<std::string, std::less<>> wanted, present;
        for (const auto& id : order) {
            if (!id.is_string()) refuse();
            wanted.insert(id.get<std::string>());
        }
        for (const auto& t : work.tracks) present.insert(t.head["id"].get<std::string>());
        // Equal sets do not prove equal lists: tracks a, a, b and the order a, b, b pass here, but
        // the search below finds no second b and refuses.
        if (wanted != present) refuse();
        std::vector<WorkTrack> sorted;
        std::vector<bool> taken(work.tracks.size(), false);
        for (const auto& id : order) {
            std::size_t i = 0;
            while (i < work.tracks.size() && (taken[i] || work.tracks[i].head["id"] != id)) ++i;
            if (i == work.tracks.size()) refuse();
            // Marks a track as used, so a repeated id takes the next one and a moved-out head is
            // not compared again.
            taken[i] = true;
            sorted.push_back(std::move(work.tracks[i]));
        }
        work.tracks = std::move(sorted);
    } else if (k == "length_set") {
        keys({"op", "length_ticks"});
        // Takes any value for now. Notes beyond a shorter length are refused only at the end, so
        // they may be removed before or after this operation.
        work.length_ticks = copy_of(op["length_ticks"]);
    } else if (k == "tempo_set") {
        keys({"op", "tick", "us_per_quarter"});
        map_entry(work.tempos, op, false);
    } else if (k == "meter_set") {
        keys({"op", "tick", "numerator", "denominator"},
             {"clocks_per_click", "thirty_seconds_per_quarter"});
        map_entry(work.meters, op, false);
    } else if (k == "tempo_delete") {
        keys({"op", "tick"});
        map_entry(work.tempos, op, true);
    } else if (k == "meter_delete") {
        keys({"op", "tick"});
        map_entry(work.meters, op, true);
    } else if (k == "tempo_map_set") {
        keys({"op", "tempos"});
        // The new map is stored unchecked; a later tempo_set or tempo_delete refuses it if it is
        // not an array, otherwise from_work judges it.
        work.tempos = copy_of(op["tempos"]);
    } else if (k == "meter_map_set") {
        keys({"op", "meters"});
        work.meters = copy_of(op["meters"]);
    } else {
        refuse();
    }
}

}  // namespace

// Works on a validated copy, so the operations start from normal form. An empty list is refused,
// as is one longer than MAX_OPERATIONS.
MusicDocument apply_preview(const MusicDocument& document, const Json& operations) {
    return as_contract_error<MusicContractError>([&] {
        MusicDocument input = document;
        validate_music_document(input);
        if (!operations.is_array() || operations.empty() || operations.size() > MAX_OPERATIONS)
            refuse();
        WorkDocument work = to_work(std::move(input));
        for (const auto& op : operations) apply_one(work, op);
        return from_work(std::move(work));
    });
}

}  // namespace talvenor
