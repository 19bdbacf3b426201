// The writer's precomputed peak summary of one audio asset, checked against
// that asset before anything is drawn from it. The application never decodes
// audio to draw it, so a summary that does not fit is simply not drawn.
#pragma once

#include <optional>
#include <vector>

#include "audio/audio_contract.h"
#include "base/json.h"

namespace talvenor {

struct AudioWaveform {
    std::int64_t frames = 0;
    std::int64_t channels = 0;
    std::int64_t bins = 0;
    struct Peaks {
        std::vector<double> min, max, rms;
    };
    std::vector<Peaks> peaks;  // one per channel, in channel order
};

// The summary as a typed copy, or nothing when any rule fails: frames and
// channels equal to the asset's, 1 to 4096 bins, one peak record per channel
// with "bins" finite numbers in each list, min <= max and rms >= 0 per bin.
std::optional<AudioWaveform> validate_waveform(const Json& value, const AudioAsset& asset);

}  // namespace talvenor
