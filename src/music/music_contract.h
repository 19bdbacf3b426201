// The music document ("talvenor.music", version 1) as a typed model: strict
// validation from parsed JSON into normal form (notes by tick, pitch, id;
// events by tick, order, id), serialisation in the format's member order,
// and the default new document.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace talvenor {

namespace music {
inline constexpr std::int64_t MAX_TICKS = 268435455;  // largest MIDI variable-length quantity
inline constexpr std::size_t MAX_NOTES = 65536;
inline constexpr std::size_t MAX_TRACKS = 32;
inline constexpr std::size_t MAX_OPERATIONS = 256;
inline constexpr std::size_t kMaxMapEntries = 1024;
inline constexpr std::size_t kMaxEvents = 65536;
inline constexpr std::size_t kMaxEventBytes = 1048576;
inline constexpr std::size_t kMaxTotalEventBytes = 8388608;
inline constexpr std::int64_t kMaxOrder = 2147483647;
inline constexpr std::size_t kMaxNameUtf16 = 160;
}  // namespace music

// Every refusal of a music document or operation list, with one fixed text.
class MusicContractError : public std::invalid_argument {
  public:
    static constexpr const char* kMessage = "Invalid or unsupported music document or operation";
    MusicContractError() : std::invalid_argument(kMessage) {}
};

struct MusicTempo {
    std::int64_t tick = 0;
    std::int64_t us_per_quarter = 500000;
    bool operator==(const MusicTempo&) const = default;
};

struct MusicMeter {
    std::int64_t tick = 0;
    std::int64_t numerator = 4;
    std::int64_t denominator = 4;
    std::optional<std::int64_t> clocks_per_click;
    std::optional<std::int64_t> thirty_seconds_per_quarter;
    bool operator==(const MusicMeter&) const = default;
};

struct MusicNote {
    std::string id;
    std::int64_t tick = 0;
    std::int64_t pitch = 60;
    std::int64_t duration = 1;
    std::int64_t velocity = 100;
    std::optional<std::int64_t> channel;  // overrides the track's channel
    std::optional<std::int64_t> on_order;
    std::optional<std::int64_t> off_order;
    std::optional<std::int64_t> release_velocity;
    // Internal to previews: bits of members that currently hold no valid
    // integer (an update may still repair them). Always 0 in a validated document.
    std::uint16_t _unset = 0;
    bool operator==(const MusicNote&) const = default;
};

enum class MusicEventKind { midi, meta, sysex };

struct MusicEvent {
    std::string id;
    MusicEventKind kind = MusicEventKind::midi;
    std::int64_t tick = 0;
    std::int64_t order = 0;
    std::vector<std::uint8_t> data;
    int status = 0;     // "midi" and "sysex"
    int meta_type = 0;  // "meta"
    bool operator==(const MusicEvent&) const = default;
};

struct MusicTrack {
    std::string id;
    std::string name;
    std::int64_t channel = 0;
    std::int64_t program = 0;
    bool mute = false;
    bool solo = false;
    std::vector<MusicNote> notes;
    std::optional<std::vector<MusicEvent>> events;  // absent stays absent
    bool operator==(const MusicTrack&) const = default;
};

struct MusicDocument {
    std::int64_t ppq = 480;
    std::int64_t length_ticks = 15360;
    std::vector<MusicTempo> tempos;
    std::vector<MusicMeter> meters;
    std::vector<MusicTrack> tracks;
    bool operator==(const MusicDocument&) const = default;
};

// Parses and checks any JSON value; throws MusicContractError on any
// violation. The result is in normal form and shares nothing with `value`.
MusicDocument validate_music_document(const Json& value);

// Checks a typed document against every rule and puts it into normal form
// in place; throws MusicContractError.
void validate_music_document(MusicDocument& document);

// The document as JSON in the format's member order.
Json to_json(const MusicDocument& document);

// Eight bars of 4/4 at 480 ticks per quarter, 120 quarters per minute, one piano track.
MusicDocument new_music_document();

}  // namespace talvenor
