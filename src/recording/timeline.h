// The replay time map: piecewise linear between output (replay) time and
// source (recording) time, cut at prompt times, played at an exact rational
// speed with an optional minimum reading hold per prompt.
#pragma once

#include <cstdint>
#include <vector>

#include "recording/recording.h"

namespace talvenor {

struct TimeSegment {
    double output_start_ms = 0;
    double output_end_ms = 0;
    std::int64_t source_start_ms = 0;
    std::int64_t source_end_ms = 0;
};

class Timeline {
  public:
    double duration_ms = 0;
    std::vector<TimeSegment> segments;
    double speed = 1.0;
    std::int64_t minimum_prompt_hold_ms = 0;

    double source_time(double output_ms) const;
    double output_time(double source_ms) const;
};

Timeline build_timeline(const Recording& recording, double speed = 1.0,
                        std::int64_t minimum_prompt_hold_ms = 0, bool include_prompts = true);

}  // namespace talvenor
