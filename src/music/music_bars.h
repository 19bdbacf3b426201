// Bars and beats along a music document's meter map, for a ruler that counts
// the way musicians do. A meter starts a new bar at its tick, so a bar cut
// short by the next meter still counts as one bar.
#pragma once

#include <cstdint>
#include <vector>

#include "music/music_contract.h"

namespace talvenor {

// 1-based bar and beat of a tick; `offset` is the ticks past that beat's start.
struct BarBeat {
    std::int64_t bar = 1;
    std::int64_t beat = 1;
    std::int64_t offset = 0;
    bool operator==(const BarBeat&) const = default;
};

BarBeat bar_beat_at(const MusicDocument& document, std::int64_t tick);

// A ruler mark: the tick where a beat (or bar, beat 1) starts.
struct BarMark {
    std::int64_t tick = 0;
    std::int64_t bar = 1;
    std::int64_t beat = 1;
    bool operator==(const BarMark&) const = default;
};

// Marks from `from` to `to` (both inclusive) no closer than `min_ticks`
// where it can be helped: every beat where a beat is that long, otherwise
// every bar, every second bar, every fourth… counted from bar 1.
std::vector<BarMark> bar_marks(const MusicDocument& document, std::int64_t from, std::int64_t to,
                               double min_ticks);

}  // namespace talvenor
