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
// resamples it to 48 kHz, chunkFrames source frames at a time. Throws
// AudioError with the reason.
inline constexpr std::int64_t kDecodeChunkFrames = 1 << 16;
PcmAudio decode_wav(const QByteArray& bytes, std::int64_t chunkFrames = kDecodeChunkFrames);

// A canonical WAV: 44-byte header, PCM 16-bit little endian, 48 kHz.
QByteArray encode_wav_pcm16(const PcmAudio& audio);

// The waveform summary of one asset: min, max and rms per bin and channel,
// with min(frames, maxBins) bins covering the whole asset (maxBins at most 4096).
Json waveform_summary(const PcmAudio& audio, int maxBins = kMaxWaveformBins);

// Decoded assets by asset id, for mixing.
using AssetSamples = std::map<std::string, const PcmAudio*>;

// The document's mix at 48 kHz in its channel count, length_samples frames
// long. Muted tracks and clips are silent; when any track is soloed only
// soloed tracks play. Each clip sample is scaled by clip gain, track gain
// and its fades; the sum is clipped to full scale. assets maps asset id to
// its decoded audio; a clip whose asset is missing throws AudioError.
PcmAudio mix_audio(const AudioDocument& document, const std::map<std::string, PcmAudio>& assets);

// Frames [from, to) of that mix, interleaved; each frame holds exactly what
// the whole mix holds there, however the range is cut.
std::vector<float> mix_range(const AudioDocument& document, const AssetSamples& assets,
                             std::int64_t from, std::int64_t to);

// The mix as a canonical WAV (what encode_wav_pcm16 gives for mix_audio).
QByteArray mix_wav(const AudioDocument& document, const AssetSamples& assets);

// Frame ranges [first, last), sorted and apart, outside which the mixes of
// two documents are the same sample for sample: what an edit has to render
// again. Everything when the channel count differs.
using FrameRanges = std::vector<std::pair<std::int64_t, std::int64_t>>;
FrameRanges changed_frames(const AudioDocument& before, const AudioDocument& after);

// after's mix WAV made from beforeWav, before's mix WAV: only the changed
// frames are mixed again, the others are kept (in place when the length
// stays). A beforeWav that is not before's canonical mix is ignored and the
// whole mix rendered.
QByteArray remix_wav(const AudioDocument& before, QByteArray beforeWav, const AudioDocument& after,
                     const AssetSamples& assets);

// The fade factor of a clip at offset samples into it (0 at the first sample
// of a fade-in, 1 outside fades), as the timeline draws it.
double clip_fade(const AudioClip& clip, double offset);

}  // namespace talvenor::core
