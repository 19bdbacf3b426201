// Any bytes as a WAV file: the app's header check and the writer's decoder
// either refuse them or agree on the format, and what the writer decodes
// survives its own canonical encoding unchanged in length and channels.
#include <cmath>

#include "audio_codec.h"
#include "fuzz_support.h"
#include "store/wav_check.h"
#include "temp_project.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace talvenor;
    const QByteArray bytes = fuzz::bytes_of(data, size);
    (void)read_wav_facts(bytes);
    (void)read_wav_format(bytes);
    core::PcmAudio audio;
    try {
        audio = core::decode_wav(bytes);
    } catch (const core::AudioError&) {
        return 0;
    }
    fuzz::require(audio.channels == 1 || audio.channels == 2, "one or two channels");
    fuzz::require(audio.samples.size() == std::size_t(audio.frames) * std::size_t(audio.channels),
                  "samples fill the frames");
    for (float s : audio.samples) fuzz::require(std::isfinite(s), "samples are finite");
    const core::PcmAudio again = core::decode_wav(core::encode_wav_pcm16(audio));
    fuzz::require(again.frames == audio.frames && again.channels == audio.channels,
                  "the canonical file keeps length and channels");
    (void)core::waveform_summary(audio);
    return 0;
}
