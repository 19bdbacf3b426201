#include "audio_codec.h"

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace talvenor::core {

namespace {

// libsndfile reads from memory through these callbacks.
struct Memory {
    const QByteArray* bytes;
    sf_count_t at = 0;
};

sf_count_t mem_length(void* user) {
    return static_cast<Memory*>(user)->bytes->size();
}
sf_count_t mem_seek(sf_count_t offset, int whence, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t size = m->bytes->size();
    sf_count_t to = whence == SEEK_SET   ? offset
                    : whence == SEEK_CUR ? m->at + offset
                                         : size + offset;
    m->at = std::clamp<sf_count_t>(to, 0, size);
    return m->at;
}
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(m->bytes->size() - m->at, 0, count);
    std::memcpy(out, m->bytes->constData() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
}
sf_count_t mem_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t mem_tell(void* user) {
    return static_cast<Memory*>(user)->at;
}

constexpr std::int64_t kMaxFrames = 28800000;  // ten minutes at 48 kHz

void append_le(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

PcmAudio decode_wav(const QByteArray& bytes) {
    Memory memory{&bytes};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) throw AudioError("The audio file could not be decoded");
    struct Closer {
        SNDFILE* f;
        ~Closer() { sf_close(f); }
    } closer{file};
    if ((info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAV &&
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_WAVEX &&
        (info.format & SF_FORMAT_TYPEMASK) != SF_FORMAT_RF64)
        throw AudioError("The audio file is not a WAV file");
    if (info.channels < 1 || info.channels > 2)
        throw AudioError("Only mono and stereo audio is supported");
    if (info.samplerate < 1000 || info.samplerate > 768000)
        throw AudioError("The audio file has an unsupported sample rate");
    if (info.frames < 1) throw AudioError("The audio file holds no sound");
    // Bound what is decoded before allocating: the asset may be at most ten minutes once at 48 kHz.
    const double seconds = double(info.frames) / info.samplerate;
    if (seconds * kAudioRate > double(kMaxFrames))
        throw AudioError("The audio file is longer than ten minutes");

    std::vector<float> in(static_cast<std::size_t>(info.frames) * std::size_t(info.channels));
    const sf_count_t got = sf_readf_float(file, in.data(), info.frames);
    if (got < 1) throw AudioError("The audio file could not be decoded");
    in.resize(static_cast<std::size_t>(got) * std::size_t(info.channels));

    PcmAudio out;
    out.channels = info.channels;
    if (info.samplerate == kAudioRate) {
        out.frames = got;
        out.samples = std::move(in);
        return out;
    }
    const double ratio = double(kAudioRate) / info.samplerate;
    const std::size_t capacity = static_cast<std::size_t>(std::ceil(double(got) * ratio)) + 16;
    out.samples.resize(capacity * std::size_t(info.channels));
    std::size_t done = 0;
    const soxr_io_spec_t formats = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    const soxr_error_t error = soxr_oneshot(
        info.samplerate, kAudioRate, unsigned(info.channels), in.data(), std::size_t(got), nullptr,
        out.samples.data(), capacity, &done, &formats, &quality, nullptr);
    if (error) throw AudioError("The audio file could not be resampled");
    out.frames = std::int64_t(done);
    out.samples.resize(done * std::size_t(info.channels));
    if (out.frames < 1) throw AudioError("The audio file holds no sound");
    return out;
}

QByteArray encode_wav_pcm16(const PcmAudio& audio) {
    const std::uint32_t dataBytes = std::uint32_t(audio.frames * audio.channels * 2);
    QByteArray out;
    out.reserve(qsizetype(44 + dataBytes));
    out.append("RIFF");
    append_le(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    append_le(out, 16, 4);
    append_le(out, 1, 2);  // PCM
    append_le(out, std::uint32_t(audio.channels), 2);
    append_le(out, kAudioRate, 4);
    append_le(out, std::uint32_t(kAudioRate * audio.channels * 2), 4);
    append_le(out, std::uint32_t(audio.channels * 2), 2);
    append_le(out, 16, 2);
    out.append("data");
    append_le(out, dataBytes, 4);
    for (float s : audio.samples) {
        const float clamped = std::clamp(s, -1.0f, 1.0f);
        // Symmetric scaling keeps silence at 0 and full scale within range.
        const auto v = static_cast<std::int16_t>(std::lrint(clamped * 32767.0f));
        append_le(out, std::uint16_t(v), 2);
    }
    return out;
}

Json waveform_summary(const PcmAudio& audio, int maxBins) {
    const std::int64_t bins =
        std::clamp<std::int64_t>(audio.frames, 1, std::clamp(maxBins, 1, kMaxWaveformBins));
    Json peaks = Json::array();
    for (int c = 0; c < audio.channels; ++c) {
        Json mins = Json::array(), maxs = Json::array(), rmss = Json::array();
        for (std::int64_t b = 0; b < bins; ++b) {
            // Bin b covers exactly the frames f that the timeline maps to it,
            // ((f + 1) * bins - 1) div frames == b.
            const std::int64_t first = b * audio.frames / bins;
            const std::int64_t last = (b + 1) * audio.frames / bins;
            float lo = 0, hi = 0;
            double square = 0;
            bool any = false;
            for (std::int64_t f = first; f < std::min(last, audio.frames); ++f) {
                const float s = audio.samples[std::size_t(f * audio.channels + c)];
                lo = any ? std::min(lo, s) : s;
                hi = any ? std::max(hi, s) : s;
                square += double(s) * s;
                any = true;
            }
            const std::int64_t count =
                std::max<std::int64_t>(1, std::min(last, audio.frames) - first);
            mins.push_back(std::round(double(lo) * 1e4) / 1e4);
            maxs.push_back(std::round(double(hi) * 1e4) / 1e4);
            rmss.push_back(std::round(std::sqrt(square / double(count)) * 1e4) / 1e4);
        }
        peaks.push_back(Json{{"min", mins}, {"max", maxs}, {"rms", rmss}});
    }
    return Json{
        {"frames", audio.frames}, {"channels", audio.channels}, {"bins", bins}, {"peaks", peaks}};
}

double clip_fade(const AudioClip& clip, double offset) {
    double fade = 1.0;
    if (clip.fade_in > 0) fade = std::min(1.0, offset / double(clip.fade_in));
    if (clip.fade_out > 0)
        fade *= std::min(1.0,
                         std::max(0.0, double(clip.length) - 1.0 - offset) / double(clip.fade_out));
    return std::max(0.0, fade);
}

PcmAudio mix_audio(const AudioDocument& doc, const std::map<std::string, PcmAudio>& assets) {
    PcmAudio out;
    out.channels = int(doc.channels);
    out.frames = doc.length_samples;
    out.samples.assign(std::size_t(out.frames * out.channels), 0.0f);
    const bool anySolo = std::any_of(doc.tracks.begin(), doc.tracks.end(),
                                     [](const AudioTrack& t) { return t.solo; });
    for (const AudioTrack& track : doc.tracks) {
        if (track.mute || (anySolo && !track.solo)) continue;
        for (const AudioClip& clip : track.clips) {
            if (clip.mute) continue;
            const auto found = assets.find(clip.asset_id);
            if (found == assets.end()) throw AudioError("An audio clip's source is missing");
            const PcmAudio& src = found->second;
            const double gain = clip.gain.value * track.gain.value;
            for (std::int64_t i = 0; i < clip.length; ++i) {
                const std::int64_t at = clip.timeline_start + i;
                const std::int64_t from = clip.source_start + i;
                if (at >= out.frames || from >= src.frames) break;
                const float g = float(gain * clip_fade(clip, double(i)));
                const float* s = &src.samples[std::size_t(from * src.channels)];
                float* d = &out.samples[std::size_t(at * out.channels)];
                if (src.channels == out.channels) {
                    for (int c = 0; c < out.channels; ++c) d[c] += s[c] * g;
                } else if (src.channels == 1) {
                    d[0] += s[0] * g;
                    d[1] += s[0] * g;
                } else {
                    d[0] += (s[0] + s[1]) * 0.5f * g;
                }
            }
        }
    }
    for (float& s : out.samples) s = std::clamp(s, -1.0f, 1.0f);
    return out;
}

}  // namespace talvenor::core
