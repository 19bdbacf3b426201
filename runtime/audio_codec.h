// The writer's sound: any WAV a person brings is decoded and resampled to the
// one rate of audio documents, assets are stored as canonical 16-bit WAV,
// a document is mixed down to the WAV the app plays and exports, and every
// asset gets the min/max/rms summary the timeline draws.
#pragma once

#include <QByteArray>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/audio_contract.h"
#include "base/json.h"

namespace talvenor::core {

inline constexpr int kAudioRate = 48000;
inline constexpr int kMaxWaveformBins = 4096;

class AudioError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Interleaved samples at 48 kHz in full-scale units (±1).
struct PcmAudio {
    int channels = 2;
    std::int64_t frames = 0;
    std::vector<float> samples;
};

// Decodes a WAV file of any sample format and rate (mono or stereo) and
// resamples it to 48 kHz. Throws AudioError with the reason.
PcmAudio decode_wav(const QByteArray& bytes);

// A canonical WAV: 44-byte header, PCM 16-bit little endian, 48 kHz.
QByteArray encode_wav_pcm16(const PcmAudio& audio);

// The waveform summary of one asset: min, max and rms per bin and channel,
// with min(frames, maxBins) bins covering the whole asset (maxBins at most 4096).
Json waveform_summary(const PcmAudio& audio, int maxBins = kMaxWaveformBins);

// The document's mix at 48 kHz in its channel count, length_samples frames
// long. Muted tracks and clips are silent; when any track is soloed only
// soloed tracks play. Each clip sample is scaled by clip gain, track gain
// and its fades; the sum is clipped to full scale. assets maps asset id to
// its decoded audio; a clip whose asset is missing throws AudioError.
PcmAudio mix_audio(const AudioDocument& document, const std::map<std::string, PcmAudio>& assets);

// The fade factor of a clip at offset samples into it (0 at the first sample
// of a fade-in, 1 outside fades), as the timeline draws it.
double clip_fade(const AudioClip& clip, double offset);

}  // namespace talvenor::core
