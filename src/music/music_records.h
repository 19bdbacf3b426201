// Readers from JSON records to the typed music model, shared by document
// validation and the preview. They check shapes and types; every range that
// depends on the whole document is left to validate_music_document.
#pragma once

#include "music/music_contract.h"

namespace talvenor::music {

[[noreturn]] void refuse();

// Bits of MusicNote::_unset, one per member that an update may repair.
enum NoteBit : std::uint16_t {
    NOTE_TICK = 1,
    NOTE_PITCH = 2,
    NOTE_DURATION = 4,
    NOTE_VELOCITY = 8,
    NOTE_CHANNEL = 16,
    NOTE_ON_ORDER = 32,
    NOTE_OFF_ORDER = 64,
    NOTE_RELEASE_VELOCITY = 128,
};

// Sets one member of a note from a JSON value (any value: one that is not an
// integer marks the member unset). False for a key that is not a note member
// an update may change.
bool assign_note_member(MusicNote& note, std::string_view key, const Json& value);

// A note record. Refuses what no later update could repair (not an object,
// a member outside the record, an identifier that is not a string); a missing
// or non-integer number only marks that member unset.
MusicNote read_note(const Json& record);

// An event record, checked completely except for its tick against the
// document length and its identifier's uniqueness.
MusicEvent read_event(const Json& record);

std::vector<MusicTempo> read_tempos(const Json& list);
std::vector<MusicMeter> read_meters(const Json& list);

// The scalar members of a track (everything but notes and events) from an
// object that holds id, name, channel, program, mute and solo (the caller
// checks the object's whole key set).
void read_track_head(const Json& head, MusicTrack& track);
Json track_head_json(const MusicTrack& track);

}  // namespace talvenor::music
