// Building the replay time map exactly: every segment boundary is the
// correctly rounded value of its exact rational position, so no error
// accumulates over long recordings.
#include "recording/timeline.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "recording/exact_decimal.h"

namespace talvenor {

// Cuts source time at 0, at the prompts and at the end, then gives each piece its length divided
// by the speed. For 1000 ms at speed 2 with a prompt at 400 and a hold of 500, the pieces last 200
// and 500 ms, because 600 / 2 = 300 is raised to the hold.
Timeline build_timeline(const Recording& recording, double speed,
                        std::int64_t minimum_prompt_hold_ms, bool include_prompts) {
    const auto factor = rational_from_shortest_decimal(speed);
    if (!factor) throw RecordingError("Playback speed must be finite and positive");
    if (sgn(*factor) <= 0 || *factor > 1000 || minimum_prompt_hold_ms < 0 ||
        minimum_prompt_hold_ms > 60000)
        throw RecordingError("Playback speed or reading hold exceeds its limit");

    // At least 1 ms, so that 0 and end are distinct cuts and an empty recording still gets a
    // segment.
    std::int64_t end = std::max<std::int64_t>(1, recording.duration_ms);
    std::set<std::int64_t> promptTimes;
    if (include_prompts)
        for (const Prompt& p : recording.prompts) promptTimes.insert(p.elapsed_ms);
    // A hold applies to the segment that starts at its prompt. A prompt exactly at the end would
    // start none, so one more millisecond makes room for it.
    if (promptTimes.count(end)) end += 1;
    std::set<std::int64_t> cuts(promptTimes.begin(), promptTimes.end());
    cuts.insert(0);
    cuts.insert(end);

    const mpq_class hold(static_cast<long>(minimum_prompt_hold_ms));
    Timeline timeline;
    mpq_class total(0);
    for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
        const std::int64_t begin = *it;
        const std::int64_t stop = *std::next(it);
        mpq_class length = mpq_class(static_cast<long>(stop - begin)) / *factor;
        if (promptTimes.count(begin) && length < hold) length = hold;
        const mpq_class next = total + length;
        // One segment's end and the next one's start round the same exact total, so neighbours
        // meet without a gap.
        timeline.segments.push_back({nearest_double(total), nearest_double(next), begin, stop});
        total = next;
    }
    timeline.duration_ms = nearest_double(total);
    timeline.speed = speed;
    timeline.minimum_prompt_hold_ms = include_prompts ? minimum_prompt_hold_ms : 0;
    return timeline;
}

// Out-of-range times are clamped to the map. In the 1000 ms example above, output 450 lies halfway
// through the segment 200 to 700 and gives 400 + 0.5 * 600 = 700.
double Timeline::source_time(double output_ms) const {
    if (!std::isfinite(output_ms)) throw RecordingError("Playback time must be finite");
    const double at = std::clamp(output_ms, 0.0, duration_ms);
    // Segment ends grow along the map: the first end strictly after `at`.
    const auto it =
        std::upper_bound(segments.begin(), segments.end(), at,
                         [](double t, const TimeSegment& s) { return t < s.output_end_ms; });
    if (it != segments.end()) {
        const TimeSegment& s = *it;
        const double fraction =
            std::max(0.0, (at - s.output_start_ms) / (s.output_end_ms - s.output_start_ms));
        return static_cast<double>(s.source_start_ms) +
               fraction * static_cast<double>(s.source_end_ms - s.source_start_ms);
    }
    // Reached at the very end of the map, where no segment end is strictly greater, or when there
    // are no segments.
    return segments.empty() ? 0.0 : static_cast<double>(segments.back().source_end_ms);
}

// Inverse of source_time: in the same example, source 700 gives 200 + 300 / 600 * 500 = 450. Times
// before the first segment map to its start, and times past the last to duration_ms.
double Timeline::output_time(double source_ms) const {
    if (!std::isfinite(source_ms)) throw RecordingError("Recording time must be finite");
    // The first segment whose source end is at or after the time.
    const auto it = std::lower_bound(
        segments.begin(), segments.end(), source_ms,
        [](const TimeSegment& s, double t) { return static_cast<double>(s.source_end_ms) < t; });
    if (it == segments.end()) return duration_ms;
    const TimeSegment& s = *it;
    const double span = static_cast<double>(s.source_end_ms - s.source_start_ms);
    if (span == 0) return s.output_start_ms;
    return s.output_start_ms + std::max(0.0, source_ms - static_cast<double>(s.source_start_ms)) /
                                   span * (s.output_end_ms - s.output_start_ms);
}

}  // namespace talvenor
