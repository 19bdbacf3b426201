/*
 * Checks a music document and leaves it in normal form, in two layers. The JSON overload checks
 * key sets and list sizes, builds typed records, and hands them to the typed overload, which holds
 * the range, nesting and uniqueness rules, so both ways in end at the same checks. Within a track
 * the records are checked one by one, then sorted, and only then come the checks that rely on
 * sorted order; identifiers are compared last. Sorting works in place, so a document refused
 * partway may already be partly reordered.
 */
#include "music/music_contract.h"

#include <algorithm>
#include <array>

#include "model/contract_guard.h"
#include "model/identifier.h"
#include "model/identifier_set.h"
#include "model/json_rules.h"
#include "music/music_records.h"

namespace talvenor {

namespace {

using namespace music;

bool in(std::int64_t v, std::int64_t lo, std::int64_t hi) {
    return v >= lo && v <= hi;
}
// An absent optional passes, so a member that was left out counts as valid and only a present
// value is held to the range.
bool in(const std::optional<std::int64_t>& v, std::int64_t lo, std::int64_t hi) {
    return !v || in(*v, lo, hi);
}

// Function objects rather than functions, so that the sorts inline them.
constexpr auto note_less = [](const MusicNote& a, const MusicNote& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.pitch != b.pitch) return a.pitch < b.pitch;
    // Identifiers end up unique, so this last key makes the order total: the sorted list does not
    // depend on the order the records came in.
    return a.id < b.id;
};

constexpr auto event_less = [](const MusicEvent& a, const MusicEvent& b) {
    if (a.tick != b.tick) return a.tick < b.tick;
    if (a.order != b.order) return a.order < b.order;
    return a.id < b.id;
};

// Sorts a list that is usually sorted already, or sorted but for a few
// records appended at its end: the sorted prefix is kept and merged.
template <class T, class Less>
void normalise(std::vector<T>& list, Less less) {
    // For ticks 0, 10, 20, 5, 15 the tail starts at 5; it is sorted alone and merged into 0, 10,
    // 20, giving 0, 5, 10, 15, 20.
    auto tail = std::is_sorted_until(list.begin(), list.end(), less);
    if (tail == list.end()) return;
    std::sort(tail, list.end(), less);
    std::inplace_merge(list.begin(), tail, list.end(), less);
}

// Serves tempos and meters alike. Maps are not sorted here as notes are: an entry out of order or
// a repeated tick is refused. A tick equal to the length is still allowed.
template <class Map>
void check_map_ticks(const Map& map, std::int64_t length) {
    if (map.empty() || map.size() > kMaxMapEntries || map.front().tick != 0) refuse();
    // Starting at -1 lets the required first entry at tick 0 pass the strictly rising test.
    std::int64_t previous = -1;
    for (const auto& entry : map) {
        if (!in(entry.tick, 0, length) || entry.tick <= previous) refuse();
        previous = entry.tick;
    }
}

void check_note(const MusicNote& n, std::int64_t length) {
    // A note that still carries an `_unset` bit has a member without a valid integer, so it is
    // refused before its numbers are judged.
    if (n._unset != 0 || !is_document_identifier(n.id)) refuse();
    // Comparing with `length - n.tick` avoids a sum that could overflow, and the tick is known to
    // be in range by then. With length 15360, a note at tick 15359 can only have duration 1.
    if (!in(n.tick, 0, length - 1) || !in(n.duration, 1, length) || n.duration > length - n.tick)
        refuse();
    // Velocity starts at 1 because a MIDI note-on with velocity 0 acts as a note-off; a release
    // velocity of 0 is fine.
    if (!in(n.pitch, 0, 127) || !in(n.velocity, 1, 127) || !in(n.channel, 0, 15) ||
        !in(n.release_velocity, 0, 127) || !in(n.on_order, 0, kMaxOrder) ||
        !in(n.off_order, 0, kMaxOrder))
        refuse();
}

// Note-offs of one key on one channel must come in the order of their
// note-ons: walking the notes by (tick, on_order, pitch, id), each note of a
// (channel, pitch) group must end no earlier than the one before it.
void check_nesting(const std::vector<MusicNote>& notes, std::int64_t track_channel) {
    // One slot per channel and key, at channel * 128 + pitch, so channel 1 and pitch 60 use slot
    // 188. The index stays inside only because the note and track ranges were checked before. -1
    // means no note seen yet.
    std::vector<std::int64_t> last_end(16 * 128, -1);
    std::vector<const MusicNote*> group;
    auto visit = [&](const MusicNote& n) {
        auto& last =
            last_end[static_cast<std::size_t>(n.channel.value_or(track_channel) * 128 + n.pitch)];
        const std::int64_t end = n.tick + n.duration;
        // Equal ends pass. After a note from 0 to 480, one on the same key at tick 240 is refused
        // with duration 120 (ends at 360) and accepted with 240 (ends at 480).
        if (end < last) refuse();
        last = end;
    };
    // Takes the notes in runs [a, b) of equal tick, which works only on a list already sorted by
    // tick.
    for (std::size_t a = 0; a < notes.size();) {
        std::size_t b = a;
        bool ordered = false;
        while (b < notes.size() && notes[b].tick == notes[a].tick)
            ordered |= notes[b++].on_order.has_value();
        if (!ordered) {
            // Without on_order the normal order (pitch, id) is already the walking order.
            for (std::size_t i = a; i < b; ++i) visit(notes[i]);
        } else {
            group.clear();
            for (std::size_t i = a; i < b; ++i) group.push_back(&notes[i]);
            // Sorts pointers, so the notes themselves keep their normal order.
            std::sort(group.begin(), group.end(), [](const MusicNote* x, const MusicNote* y) {
                // A note without on_order ranks at kMaxOrder, behind those with a smaller value;
                // pitch and id settle ties.
                auto ox = x->on_order.value_or(kMaxOrder), oy = y->on_order.value_or(kMaxOrder);
                if (ox != oy) return ox < oy;
                if (x->pitch != y->pitch) return x->pitch < y->pitch;
                return x->id < y->id;
            });
            for (const auto* n : group) visit(*n);
        }
        a = b;
    }
}

void check_event(const MusicEvent& e, std::int64_t length) {
    if (!is_document_identifier(e.id) || !in(e.tick, 0, length) || !in(e.order, 0, kMaxOrder) ||
        e.data.size() > kMaxEventBytes)
        refuse();
    switch (e.kind) {
        case MusicEventKind::midi: {
            // The range leaves out 128 to 159, the note-off and note-on statuses, since notes have
            // records of their own.
            if (!in(e.status, 160, 239)) refuse();
            // Masks off the channel: 197 becomes 192. Program change (192) and channel pressure
            // (208) take one data byte, the other kinds two.
            const int high = e.status & 0xF0;
            const std::size_t bytes = (high == 192 || high == 208) ? 1 : 2;
            if (e.data.size() != bytes) refuse();
            for (auto b : e.data)
                if (b > 127) refuse();
            break;
        }
        case MusicEventKind::meta:
            // In MIDI files these three types are end of track, tempo and time signature, which
            // the document holds as its length, tempos and meters.
            if (!in(e.meta_type, 0, 127) || e.meta_type == 47 || e.meta_type == 81 ||
                e.meta_type == 88)
                refuse();
            break;
        case MusicEventKind::sysex:
            if (e.status != 240 && e.status != 247) refuse();
            break;
        default:
            refuse();
    }
}

// The last program change at tick 0 on the track's own channel must agree with the track's
// program. A track without such an event passes.
void check_program(const MusicTrack& track) {
    const MusicEvent* last = nullptr;
    for (const auto& e : *track.events) {
        // Relies on events sorted by tick; on an unsorted list this would stop too early.
        if (e.tick != 0) break;
        if (e.kind == MusicEventKind::midi && e.status == 192 + track.channel) last = &e;
    }
    if (last && (last->data.size() != 1 || last->data[0] != track.program)) refuse();
}

}  // namespace

void validate_music_document(MusicDocument& doc) {
    if (!in(doc.ppq, 1, 32767) || !in(doc.length_ticks, 1, MAX_TICKS)) refuse();
    const std::int64_t length = doc.length_ticks;
    check_map_ticks(doc.tempos, length);
    for (const auto& t : doc.tempos)
        if (!in(t.us_per_quarter, 1, 16777215)) refuse();
    check_map_ticks(doc.meters, length);
    for (const auto& m : doc.meters) {
        if (!in(m.numerator, 1, 255) || !in(m.clocks_per_click, 0, 255) ||
            !in(m.thirty_seconds_per_quarter, 1, 255))
            refuse();
        // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4 and is
        // refused.
        if (m.denominator < 1 || m.denominator > 128 || (m.denominator & (m.denominator - 1)) != 0)
            refuse();
    }
    if (doc.tracks.empty() || doc.tracks.size() > MAX_TRACKS) refuse();

    // Running totals over all tracks, so the limits bound the whole document and not each track.
    std::size_t notes = 0, events = 0, bytes = 0;
    for (auto& track : doc.tracks) {
        if (!is_document_identifier(track.id) ||
            !rules::is_display_name(track.name, kMaxNameUtf16) || !in(track.channel, 0, 15) ||
            !in(track.program, 0, 127))
            refuse();
        notes += track.notes.size();
        if (notes > MAX_NOTES) refuse();
        for (const auto& n : track.notes) check_note(n, length);
        normalise(track.notes, note_less);
        // Must follow both the range checks, which keep its table index valid, and the sort, which
        // gives the walking order.
        check_nesting(track.notes, track.channel);
        if (track.events) {
            events += track.events->size();
            if (events > kMaxEvents) refuse();
            for (const auto& e : *track.events) {
                check_event(e, length);
                bytes += e.data.size();
                if (bytes > kMaxTotalEventBytes) refuse();
            }
            normalise(*track.events, event_less);
            check_program(track);
        }
    }

    // Track identifiers are unique among tracks; notes and events share one
    // name space. Checked after sorting, which moves the strings.
    IdentifierSet tracks(doc.tracks.size()), things(notes + events);
    for (const auto& track : doc.tracks) {
        if (!tracks.insert(track.id)) refuse();
        for (const auto& n : track.notes)
            if (!things.insert(n.id)) refuse();
        if (track.events)
            for (const auto& e : *track.events)
                if (!things.insert(e.id)) refuse();
    }
}

MusicDocument validate_music_document(const Json& value) {
    return as_contract_error<MusicContractError>([&] {
        // Checking the key set first means the lookups below find their members.
        if (!rules::has_keys(value,
                             {"kind", "v", "ppq", "length_ticks", "tempos", "meters", "tracks"}))
            refuse();
        if (!value["kind"].is_string() || value["kind"] != "talvenor.music") refuse();
        if (!rules::integer_in(value["v"], 1, 1)) refuse();
        MusicDocument doc;
        auto ppq = rules::integer_in(value["ppq"], 1, 32767);
        auto length = rules::integer_in(value["length_ticks"], 1, MAX_TICKS);
        if (!ppq || !length) refuse();
        doc.ppq = *ppq;
        doc.length_ticks = *length;
        doc.tempos = read_tempos(value["tempos"]);
        doc.meters = read_meters(value["meters"]);
        const Json& tracks = value["tracks"];
        if (!tracks.is_array() || tracks.empty() || tracks.size() > MAX_TRACKS) refuse();
        std::size_t notes = 0, events = 0;
        doc.tracks.reserve(tracks.size());
        for (const auto& t : tracks) {
            if (!rules::has_keys(t, {"id", "name", "channel", "program", "mute", "solo", "notes"},
                                 {"events"}))
                refuse();
            MusicTrack track;
            read_track_head(t, track);
            const Json& n = t["notes"];
            // Counts are bounded before any record is read, so a huge list costs nothing.
            if (!n.is_array() || (notes += n.size()) > MAX_NOTES) refuse();
            track.notes.reserve(n.size());
            for (const auto& note : n) track.notes.push_back(read_note(note));
            if (const Json* e = member(t, "events")) {
                if (!e->is_array() || (events += e->size()) > kMaxEvents) refuse();
                // An empty "events" list becomes a present, empty vector, which stays distinct
                // from a missing member.
                track.events.emplace();
                track.events->reserve(e->size());
                for (const auto& event : *e) track.events->push_back(read_event(event));
            }
            doc.tracks.push_back(std::move(track));
        }
        validate_music_document(doc);
        return doc;
    });
}

}  // namespace talvenor
