// The multitrack audio document ("talvenor.audio", version 1) as a typed
// model: strict validation from parsed JSON into canonical form (clips of each
// track by timeline start, then id), serialisation in the format's key order,
// and the fresh document.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace talvenor {

namespace audio {
inline constexpr std::int64_t SAMPLE_RATE = 48000;
inline constexpr std::int64_t MAX_SAMPLES = 28800000;  // 600 s at 48 kHz
inline constexpr std::size_t MAX_TRACKS = 16;
inline constexpr std::size_t MAX_ASSETS = 32;
inline constexpr std::size_t MAX_CLIPS = 256;
inline constexpr std::size_t MAX_OPERATIONS = 256;
inline constexpr std::int64_t kMinAssetBytes = 44;
inline constexpr std::int64_t kMaxAssetBytes = 268435456;
inline constexpr std::int64_t kMaxTotalAssetBytes = 536870912;
inline constexpr std::size_t kMaxNameUtf16 = 160;
}  // namespace audio

// Every refusal of an audio document or operation batch, with one fixed text.
class AudioContractError : public std::invalid_argument {
  public:
    static constexpr const char* kMessage = "Invalid or unsupported audio document or operation";
    AudioContractError() : std::invalid_argument(kMessage) {}
};

// A linear gain from 0 to 4. The format accepts integers and floating-point
// numbers alike; which one was written is kept so that it is written back.
struct AudioGain {
    double value = 1.0;
    bool integer = true;
    bool operator==(const AudioGain&) const = default;
};

struct AudioAsset {
    std::string id;
    std::string name;
    std::string sha256;
    std::string path;  // ".talvenor/assets/<sha256>.wav"
    std::int64_t bytes = 44;
    std::int64_t frames = 1;
    std::int64_t channels = 2;
    bool operator==(const AudioAsset&) const = default;
};

struct AudioClip {
    std::string id;
    std::string asset_id;
    std::int64_t source_start = 0;
    std::int64_t length = 1;
    std::int64_t timeline_start = 0;
    AudioGain gain;
    std::int64_t fade_in = 0;
    std::int64_t fade_out = 0;
    bool mute = false;
    bool operator==(const AudioClip&) const = default;
};

struct AudioTrack {
    std::string id;
    std::string name;
    AudioGain gain;
    bool mute = false;
    bool solo = false;
    std::vector<AudioClip> clips;
    bool operator==(const AudioTrack&) const = default;
};

struct AudioDocument {
    std::int64_t channels = 2;
    std::int64_t length_samples = 480000;
    std::vector<AudioAsset> assets;
    std::vector<AudioTrack> tracks;
    bool operator==(const AudioDocument&) const = default;
};

// Parses and checks any JSON value; throws AudioContractError. The result is
// canonical and shares nothing with `value`.
AudioDocument validate_audio_document(const Json& value);

// The document as JSON: kind, v, sample_rate, channels, length_samples,
// assets, tracks; records in the format's key order.
Json to_json(const AudioDocument& document);

// Stereo, 10 s, no assets, one empty track "track_1" named "Track 1".
AudioDocument new_audio_document();

}  // namespace talvenor
