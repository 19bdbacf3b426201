// Reading the header facts of a committed WAV mix: the frame count, channels,
// sample rate and sample width, and whether the file is exactly a canonical
// 44-byte header followed by its samples.
#pragma once

#include <cstdint>
#include <optional>

#include <QByteArray>

namespace talvenor {

struct WavFacts {
    std::int64_t frames = 0;
    int channels = 0;
    int sample_rate = 0;
    int sample_width = 0;   // bytes per sample
    std::int64_t data_offset = 0;
    std::int64_t data_bytes = 0;
};

// nullopt when the bytes are not a readable RIFF/WAVE file with a PCM fmt
// chunk and a complete data chunk.
std::optional<WavFacts> read_wav_facts(const QByteArray& bytes);

}  // namespace talvenor
