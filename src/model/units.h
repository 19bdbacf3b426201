// The units people think in beside the ones documents store: beats per
// minute beside microseconds per quarter note, seconds beside samples, and
// decibels beside a linear gain. Documents keep their stored units; these
// conversions only feed what is shown and turn what is typed back.
#pragma once

#include <cstdint>
#include <optional>

namespace talvenor::units {

// The value rounded half away from zero to `decimals` places, as a box of
// that many decimals keeps it.
double round_to(double value, int decimals);

// 60,000,000 / µs: the tempo of a quarter note lasting `us_per_quarter`.
double bpm_from_us(std::int64_t us_per_quarter);
// The nearest whole microseconds per quarter note, or nothing when the tempo
// is not a positive finite number or the result falls outside [1, maximum].
std::optional<std::int64_t> us_from_bpm(double bpm, std::int64_t maximum = 16777215);

double seconds_from_samples(std::int64_t samples, std::int64_t rate = 48000);
// The nearest whole sample, or nothing outside [minimum, maximum].
std::optional<std::int64_t> samples_from_seconds(double seconds, std::int64_t minimum,
                                                 std::int64_t maximum, std::int64_t rate = 48000);

// 20·log10(gain); a gain of 0 is −∞ dB.
double db_from_gain(double gain);
// 10^(dB/20); −∞ dB is a gain of 0.
double gain_from_db(double db);

}  // namespace talvenor::units
