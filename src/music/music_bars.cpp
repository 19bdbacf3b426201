#include "music/music_bars.h"

#include <algorithm>

namespace talvenor {

namespace {

// One meter's stretch of the song. A beat lasts 4·ppq/denominator ticks,
// which need not be whole (ppq 1 in 8ths), so beats are counted in ticks
// scaled by the denominator.
struct Segment {
    std::int64_t tick = 0;       // where the meter starts
    std::int64_t end = 0;        // where the next one starts, or the song's end
    std::int64_t first_bar = 0;  // 0-based bars before this meter
    std::int64_t numerator = 4;
    std::int64_t denominator = 4;
};

std::vector<Segment> segments(const MusicDocument& d) {
    std::vector<Segment> out;
    std::int64_t bars = 0;
    for (std::size_t i = 0; i < d.meters.size(); ++i) {
        const MusicMeter& m = d.meters[i];
        const std::int64_t end =
            i + 1 < d.meters.size() ? d.meters[i + 1].tick : std::max(m.tick, d.length_ticks);
        out.push_back({m.tick, end, bars, m.numerator, m.denominator});
        const std::int64_t scaled = (end - m.tick) * m.denominator;
        const std::int64_t bar = 4 * d.ppq * m.numerator;
        bars += (scaled + bar - 1) / bar;
    }
    return out;
}

// The first tick at or after the start of beat `beat` (0-based) of a segment.
std::int64_t beat_tick(const Segment& s, std::int64_t ppq, std::int64_t beat) {
    const std::int64_t scaled = beat * 4 * ppq;
    return s.tick + (scaled + s.denominator - 1) / s.denominator;
}

}  // namespace

BarBeat bar_beat_at(const MusicDocument& d, std::int64_t tick) {
    const std::vector<Segment> all = segments(d);
    if (all.empty()) return {};
    auto it = std::upper_bound(all.begin(), all.end(), tick,
                               [](std::int64_t t, const Segment& s) { return t < s.tick; });
    const Segment& s = it == all.begin() ? all.front() : *(it - 1);
    const std::int64_t offset = std::max<std::int64_t>(0, tick - s.tick);
    const std::int64_t beats = offset * s.denominator / (4 * d.ppq);
    return {s.first_bar + beats / s.numerator + 1, beats % s.numerator + 1,
            tick - std::max(s.tick, beat_tick(s, d.ppq, beats))};
}

std::vector<BarMark> bar_marks(const MusicDocument& d, std::int64_t from, std::int64_t to,
                               double min_ticks) {
    std::vector<BarMark> out;
    const std::vector<Segment> all = segments(d);
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Segment& s = all[i];
        const bool last = i + 1 == all.size();
        if (s.end <= s.tick || s.end < from || (s.end == from && !last)) continue;
        if (s.tick > to) break;
        const double beat = 4.0 * double(d.ppq) / double(s.denominator);
        std::int64_t stride = 0;  // in bars; 0 marks every beat
        if (beat < min_ticks)
            for (stride = 1; double(stride) * beat * double(s.numerator) < min_ticks;) stride *= 2;
        const std::int64_t offset = std::max<std::int64_t>(0, from - s.tick);
        std::int64_t k = offset * s.denominator / (4 * d.ppq);  // 0-based beat in the segment
        std::int64_t step = 1;
        if (stride != 0) {
            // Strides count from bar 1, whichever meter a bar falls in.
            std::int64_t bar = s.first_bar + k / s.numerator;
            bar -= bar % stride;
            if (bar < s.first_bar) bar += stride;
            k = (bar - s.first_bar) * s.numerator;
            step = stride * s.numerator;
        }
        for (;; k += step) {
            const std::int64_t t = beat_tick(s, d.ppq, k);
            if (t > to || t > s.end || (t == s.end && !last)) break;
            if (t < from) continue;
            const BarMark mark{t, s.first_bar + k / s.numerator + 1, k % s.numerator + 1};
            // Beats shorter than a tick share ticks; the later one starts on it.
            if (!out.empty() && out.back().tick == t)
                out.back() = mark;
            else
                out.push_back(mark);
        }
    }
    return out;
}

}  // namespace talvenor
