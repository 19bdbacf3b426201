// Reading the header facts of a committed WAV mix: the frame count, channels,
// sample rate and sample width, and whether the file is exactly a canonical
// 44-byte header followed by its samples.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <optional>

namespace talvenor {

struct WavFacts {
    std::int64_t frames = 0;
    int channels = 0;
    int sample_rate = 0;
    int sample_width = 0;  // bytes per sample
    std::int64_t data_offset = 0;
    std::int64_t data_bytes = 0;
};

// nullopt when the bytes are not a readable RIFF/WAVE file with a PCM fmt
// chunk and a complete data chunk.
std::optional<WavFacts> read_wav_facts(const QByteArray& bytes);

inline constexpr int kWavFormatPcm = 1;

// What the fmt chunk declares, read before and apart from the data chunk, so a
// file can be judged by its format even when its samples are cut short. The
// tag of an extensible header is its sub-format's.
struct WavFormat {
    int tag = 0;
    int channels = 0;
    int sample_rate = 0;
    int bits_per_sample = 0;
};
std::optional<WavFormat> read_wav_format(const QByteArray& bytes);

}  // namespace talvenor
