/*
 * Converts between stored units and displayed ones in double arithmetic. The two conversions back
 * to stored integers refuse non-finite input, round, and compare with the bounds while still in
 * double, so only an in-range value is cast. The opposite directions divide unchecked and need a
 * nonzero divisor.
 */
#include "model/units.h"

#include <cmath>
#include <limits>

namespace talvenor::units {

double round_to(double value, int decimals) {
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

double bpm_from_us(std::int64_t us_per_quarter) {
    return 60000000.0 / double(us_per_quarter);
}

std::optional<std::int64_t> us_from_bpm(double bpm, std::int64_t maximum) {
    if (!std::isfinite(bpm) || bpm <= 0) return std::nullopt;
    const double us = std::round(60000000.0 / bpm);
    // 120 BPM gives 500000 and passes. An enormous tempo rounds to 0 and a minute one exceeds the
    // maximum, so both are refused.
    if (us < 1 || us > double(maximum)) return std::nullopt;
    return std::int64_t(us);
}

double seconds_from_samples(std::int64_t samples, std::int64_t rate) {
    return double(samples) / double(rate);
}

std::optional<std::int64_t> samples_from_seconds(double seconds, std::int64_t minimum,
                                                 std::int64_t maximum, std::int64_t rate) {
    if (!std::isfinite(seconds)) return std::nullopt;
    // Seconds typed to the millisecond name whole samples; the product of a
    // decimal fraction may land a hair off it, which rounding absorbs.
    const double samples = std::round(seconds * double(rate));
    if (samples < double(minimum) || samples > double(maximum)) return std::nullopt;
    return std::int64_t(samples);
}

double db_from_gain(double gain) {
    // The negated comparison also sends NaN here, along with zero and negative gains.
    if (!(gain > 0)) return -std::numeric_limits<double>::infinity();
    return 20.0 * std::log10(gain);
}

double gain_from_db(double db) {
    if (std::isinf(db) && db < 0) return 0.0;
    return std::pow(10.0, db / 20.0);
}

}  // namespace talvenor::units
