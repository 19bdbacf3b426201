/*
 * Describes, as one table, the operations that can change a music document: each row has a name, a
 * sentence of help and its fields. Shared fields are built first and copied into the rows and into
 * larger records, so a bound is written once for several operations. Each name here has a branch
 * in apply_one in music_operations.cpp, so adding or renaming an operation means changing both
 * places.
 */
#include "music/music_operations.h"

namespace talvenor {

using namespace ops;

const OperationSet& music_operation_set() {
    // Built on the first call and kept, so callers share one table; C++ makes this initialisation
    // happen once even with several threads.
    static const OperationSet set = [] {
        using namespace music;
        // Both limits are far below 2^53, so a double holds them exactly.
        const double ticks = static_cast<double>(MAX_TICKS);
        const double order = static_cast<double>(kMaxOrder);
        const Field track =
            identifier("track_id", "a track of the document (doc status lists them)");
        const Field note = identifier("note_id", "a note of the track (inspect lists them)");
        const Field tick = integer("tick", 0, ticks);
        // Gives the member list for a new note (true) or for an update (false), where each member
        // becomes optional.
        auto noteMembers = [&](bool required) {
            // A note lasts at least one tick, so the latest start is one below the largest length.
            // The document's actual length is often shorter and is checked only when the
            // operations are applied.
            std::vector<Field> m{integer("tick", 0, ticks - 1, "start, in ticks"),
                                 integer("pitch", 0, 127, "MIDI key, 60 is middle C"),
                                 integer("duration", 1, ticks, "in ticks"),
                                 integer("velocity", 1, 127),
                                 optional(integer("channel", 0, 15, "default: the track's")),
                                 optional(integer("on_order", 0, order)),
                                 optional(integer("off_order", 0, order)),
                                 optional(integer("release_velocity", 0, 127))};
            if (!required)
                for (Field& f : m) f.required = false;
            return m;
        };
        std::vector<Field> noteRecord = noteMembers(true);
        // The id is added to the record for new notes only; an update cannot change it.
        noteRecord.insert(noteRecord.begin(),
                          identifier("id", "a new note id, unique in the song"));
        const Field noteObject = object("note", noteRecord);
        Field noteChanges = object("changes", noteMembers(false), "the note members to change");
        // Since each member is optional here, the minimum of 1 rules out an empty object, which
        // changes_of refuses too.
        noteChanges.min = 1;
        Field event = object("event", {});
        // No members are declared for an event; read_event and check_event judge its content.
        event.open = true;
        std::vector<Field> trackHead{optional(text("name")), optional(integer("channel", 0, 15)),
                                     optional(integer("program", 0, 127, "General MIDI program")),
                                     optional(boolean("mute")), optional(boolean("solo"))};
        std::vector<Field> trackRecord{
            identifier("id", "a new track id"),
            list("notes", object("note", noteRecord), 0, static_cast<double>(MAX_NOTES))};
        // The same head members serve here and in `trackChanges`, so a new one reaches both
        // track_add and track_update.
        trackRecord.insert(trackRecord.end(), trackHead.begin(), trackHead.end());
        trackRecord.push_back(optional(list("events", event, 0, static_cast<double>(kMaxEvents))));
        Field trackChanges = object("changes", trackHead, "the track members to change");
        trackChanges.min = 1;
        Field denominator = integer("denominator", 1, 128, "a power of two");
        // Narrows the range to the same eight values that pass the bit test in
        // validate_music_document.
        denominator.choices = Json::array({1, 2, 4, 8, 16, 32, 64, 128});
        // Used twice: as the fields of meter_set and as the entry record of meter_map_set.
        const std::vector<Field> meter{tick, integer("numerator", 1, 255), denominator,
                                       optional(integer("clocks_per_click", 0, 255)),
                                       optional(integer("thirty_seconds_per_quarter", 1, 255))};
        const Field tempo = integer("us_per_quarter", 1, 16777215, "microseconds per quarter note");
        const auto entries = static_cast<double>(kMaxMapEntries);
        OperationSet s{"music_ops", "music", true, {}};
        // The two delete rows start at tick 1 because a map must keep its entry at tick 0.
        s.operations = {
            {"note_add", "Add a note to a track.", {track, noteObject}},
            {"note_update", "Change members of a note.", {track, note, noteChanges}},
            {"note_delete", "Remove a note.", {track, note}},
            {"track_add",
             "Add a track (name, channel, program, mute and solo may follow in a "
             "track_update of the same change).",
             {object("track", trackRecord)}},
            {"track_update",
             "Change a track's name, channel, program, mute or solo.",
             {track, trackChanges}},
            {"track_delete", "Remove a track and its notes.", {track}},
            {"track_reorder",
             "All track ids in their new order.",
             {list("order", identifier("track"), 1, static_cast<double>(MAX_TRACKS))}},
            {"length_set", "Set the song's length.", {integer("length_ticks", 1, ticks)}},
            {"tempo_set", "Set the tempo from a tick on.", {tick, tempo}},
            {"meter_set", "Set the time signature from a tick on.", meter},
            {"tempo_delete",
             "Remove the tempo change at a tick (not the first).",
             {integer("tick", 1, ticks)}},
            {"meter_delete",
             "Remove the meter change at a tick (not the first).",
             {integer("tick", 1, ticks)}},
            {"tempo_map_set",
             "Replace the whole tempo map (the first entry at tick 0).",
             {list("tempos", object("tempo", {tick, tempo}), 1, entries)}},
            {"meter_map_set",
             "Replace the whole meter map (the first entry at tick 0).",
             {list("meters", object("meter", meter), 1, entries)}},
        };
        return s;
    }();
    return set;
}

}  // namespace talvenor
