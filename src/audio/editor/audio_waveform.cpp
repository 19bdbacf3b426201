/*
 * Turns an untyped peak summary into a typed one, or into nothing at the first broken rule. The
 * scalar fields are checked first, because the channel and bin counts then fix how long every
 * later list must be. Channels are read one by one into a local result that is dropped on failure,
 * so a caller gets a whole summary or none.
 */
#include "audio/editor/audio_waveform.h"

#include <cmath>

namespace talvenor {

namespace {

bool read_numbers(const Json& list, std::int64_t count, std::vector<double>& out) {
    if (!list.is_array() || std::int64_t(list.size()) != count) return false;
    // The length already equals count, so this reserves at most 4096 entries.
    out.reserve(list.size());
    for (const Json& v : list) {
        // Booleans are not numbers here, whatever the parser thinks of them.
        if (!v.is_number() || v.is_boolean()) return false;
        const double d = v.get<double>();
        if (!std::isfinite(d)) return false;
        out.push_back(d);
    }
    return true;
}

}  // namespace

std::optional<AudioWaveform> validate_waveform(const Json& value, const AudioAsset& asset) {
    if (!value.is_object()) return std::nullopt;
    const auto frames = strict_int64(value.value("frames", Json()));
    const auto channels = strict_int64(value.value("channels", Json()));
    const auto bins = strict_int64(value.value("bins", Json()));
    if (!frames || *frames != asset.frames) return std::nullopt;
    if (!channels || *channels != asset.channels) return std::nullopt;
    if (!bins || *bins < 1 || *bins > 4096) return std::nullopt;
    const Json* peaks = member(value, "peaks");
    if (!peaks || !peaks->is_array() || std::int64_t(peaks->size()) != *channels)
        return std::nullopt;
    AudioWaveform out{*frames, *channels, *bins, {}};
    for (const Json& p : *peaks) {
        if (!p.is_object()) return std::nullopt;
        AudioWaveform::Peaks c;
        const Json* mn = member(p, "min");
        const Json* mx = member(p, "max");
        const Json* rms = member(p, "rms");
        if (!mn || !mx || !rms) return std::nullopt;
        if (!read_numbers(*mn, *bins, c.min) || !read_numbers(*mx, *bins, c.max) ||
            !read_numbers(*rms, *bins, c.rms))
            return std::nullopt;
        // These comparisons rely on read_numbers having refused NaN, which would make both of them
        // false and so pass.
        for (std::int64_t i = 0; i < *bins; ++i)
            if (c.min[i] > c.max[i] || c.rms[i] < 0) return std::nullopt;
        out.peaks.push_back(std::move(c));
    }
    return out;
}

}  // namespace talvenor
