/*
 * Turns WAV bytes into 48 kHz interleaved floats and mixes documents of clips back into 16-bit WAV
 * bytes. The mixing rests on mix_range, which computes each frame from its position alone;
 * render_into calls it block by block for both mix_wav and remix_wav. changed_frames compares the
 * audible clips of two documents, and remix_wav renders only the ranges it reports, keeping the
 * other bytes of an earlier mix. That reuse holds only while contributions follows the same
 * audibility rules as mix_range and the header stays 44 bytes long.
 */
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
    // Borrowed: the byte array must outlive the open sound file that reads through it.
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
    // A seek outside the data stops at its nearest end instead of failing: with 100 bytes,
    // SEEK_END and offset 10 give 100. This keeps at within 0 to size, which mem_read relies on
    // for its pointer arithmetic.
    m->at = std::clamp<sf_count_t>(to, 0, size);
    return m->at;
}
sf_count_t mem_read(void* out, sf_count_t count, void* user) {
    auto* m = static_cast<Memory*>(user);
    // Near the end this gives a short count, and 0 at the end itself, which the reader sees as end
    // of file.
    const sf_count_t n = std::clamp<sf_count_t>(m->bytes->size() - m->at, 0, count);
    std::memcpy(out, m->bytes->constData() + m->at, static_cast<std::size_t>(n));
    m->at += n;
    return n;
}
// The callback table has a slot for writing, but the file is opened with SFM_READ, so this just
// reports that nothing was written.
sf_count_t mem_write(const void*, sf_count_t, void*) {
    return 0;
}
sf_count_t mem_tell(void* user) {
    return static_cast<Memory*>(user)->at;
}

constexpr std::int64_t kMaxFrames = 28800000;  // ten minutes at 48 kHz

// Writes the low bytes of v, least significant first, whatever the byte order of the machine. With
// four bytes, 48000 (0xBB80) becomes 80 BB 00 00.
void append_le(QByteArray& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.append(char((v >> (8 * i)) & 0xFF));
}

}  // namespace

// Checks the header fields before any buffer is sized from them, then takes one of two paths: a
// file already at 48 kHz is read straight into the result, and other rates pass through the
// resampler chunk by chunk.
PcmAudio decode_wav(const QByteArray& bytes, std::int64_t chunkFrames) {
    Memory memory{&bytes};
    SF_VIRTUAL_IO io{mem_length, mem_seek, mem_read, mem_write, mem_tell};
    SF_INFO info{};
    SNDFILE* file = sf_open_virtual(&io, SFM_READ, &info, &memory);
    if (!file) throw AudioError("The audio file could not be decoded");
    // Closes the file on every way out, including the throws below. It is declared after memory,
    // so it is destroyed first and the callbacks still have valid data during sf_close.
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
    // Works on duration, so the limit is the same at every source rate. At 44100 Hz, 26460000
    // frames last 600 seconds and give exactly 28800000, which passes; one frame more is refused.
    if (seconds * kAudioRate > double(kMaxFrames))
        throw AudioError("The audio file is longer than ten minutes");

    const int channels = info.channels;
    // At least 1, so that a zero or negative chunkFrames still makes progress, and at most the
    // file's length, so the chunk buffer is no larger than needed. The check for at least one
    // frame above keeps the clamp's bounds in order.
    const std::size_t step = std::size_t(std::clamp<std::int64_t>(chunkFrames, 1, info.frames));
    PcmAudio out;
    out.channels = channels;
    if (info.samplerate == kAudioRate) {
        out.samples.resize(std::size_t(info.frames) * std::size_t(channels));
        sf_count_t done = 0;
        while (done < info.frames) {
            const sf_count_t got =
                sf_readf_float(file, out.samples.data() + std::size_t(done) * std::size_t(channels),
                               std::min<sf_count_t>(sf_count_t(step), info.frames - done));
            // The header may promise more frames than the data holds. Reading then stops here, and
            // the result is cut to the frames that did arrive; only a file that gives none is an
            // error.
            if (got < 1) break;
            done += got;
        }
        if (done < 1) throw AudioError("The audio file could not be decoded");
        out.frames = done;
        out.samples.resize(std::size_t(done) * std::size_t(channels));
        return out;
    }
    // A long file at a high rate is read and resampled a chunk at a time, so
    // memory holds the 48 kHz result and one chunk, never the whole file
    // decoded at its own rate.
    const soxr_io_spec_t formats = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(info.samplerate, kAudioRate, unsigned(channels), &error,
                                   &formats, &quality, nullptr);
    if (error) throw AudioError("The audio file could not be resampled");
    // Frees the resampler on every exit, since feed and the read loop can throw.
    struct Deleter {
        soxr_t r;
        ~Deleter() { soxr_delete(r); }
    } deleter{resampler};
    const double ratio = double(kAudioRate) / info.samplerate;
    // The expected output length rounded up, plus 16 spare frames for the resampler's rounding.
    // For 1001 frames at 96000 Hz the ratio is 0.5, so 500.5 becomes 501 and the capacity 517.
    const std::size_t capacity = std::size_t(std::ceil(double(info.frames) * ratio)) + 16;
    out.samples.resize(capacity * std::size_t(channels));
    std::size_t done = 0;
    // Pushes frames through the resampler and appends what comes out at done, which carries on
    // from call to call. Returns how many input frames were taken, so the caller can notice a
    // shortfall.
    auto feed = [&](const float* in, std::size_t frames) {
        std::size_t used = 0;
        // With in null the resampler is flushed: called until it gives no more.
        do {
            std::size_t taken = 0, made = 0;
            // soxr counts frames per channel while the buffers hold interleaved samples, hence the
            // factor of channels on both pointers. A non-null return is an error.
            if (soxr_process(resampler, in ? in + used * std::size_t(channels) : nullptr,
                             frames - used, &taken,
                             out.samples.data() + done * std::size_t(channels), capacity - done,
                             &made))
                throw AudioError("The audio file could not be resampled");
            used += taken;
            done += made;
            // No progress on either side ends the loop. While flushing this means the resampler is
            // empty; with input left over it prevents an endless loop once the output buffer is
            // full.
            if (taken == 0 && made == 0) break;
        } while (used < frames || (!in && done < capacity));
        return used;
    };
    std::vector<float> chunk(step * std::size_t(channels));
    sf_count_t read = 0;
    while (read < info.frames) {
        const sf_count_t got = sf_readf_float(
            file, chunk.data(), std::min<sf_count_t>(sf_count_t(step), info.frames - read));
        if (got < 1) break;
        read += got;
        // A chunk that was not taken whole is an error, because reading on would silently drop the
        // frames left over.
        if (feed(chunk.data(), std::size_t(got)) != std::size_t(got))
            throw AudioError("The audio file could not be resampled");
    }
    if (read < 1) throw AudioError("The audio file could not be decoded");
    // The resampler holds back some output until it sees later input, so without this flush the
    // end of the sound would be missing. It must come after the last chunk, because it signals the
    // end of input.
    feed(nullptr, 0);
    out.frames = std::int64_t(done);
    out.samples.resize(done * std::size_t(channels));
    if (out.frames < 1) throw AudioError("The audio file holds no sound");
    return out;
}

namespace {

// Builds the 44-byte header that the fixed offsets below depend on. The RIFF size leaves out its
// own first 8 bytes, hence 36 plus the data. One second of stereo has 48000 * 2 * 2 = 192000 data
// bytes and a RIFF size of 192036. The data size must fit in 32 bits.
QByteArray wav_header(int channels, std::int64_t frames) {
    const std::uint32_t dataBytes = std::uint32_t(frames * channels * 2);
    QByteArray out;
    out.append("RIFF");
    append_le(out, 36 + dataBytes, 4);
    out.append("WAVEfmt ");
    append_le(out, 16, 4);
    append_le(out, 1, 2);  // PCM
    append_le(out, std::uint32_t(channels), 2);
    append_le(out, kAudioRate, 4);
    append_le(out, std::uint32_t(kAudioRate * channels * 2), 4);
    append_le(out, std::uint32_t(channels * 2), 2);
    append_le(out, 16, 2);
    out.append("data");
    append_le(out, dataBytes, 4);
    return out;
}

// Here count is in samples, not frames, and out must have room for two bytes for each.
void write_pcm16(const float* samples, std::size_t count, char* out) {
    for (std::size_t i = 0; i < count; ++i) {
        const float clamped = std::clamp(samples[i], -1.0f, 1.0f);
        // Symmetric scaling keeps silence at 0 and full scale within range.
        const auto v = std::uint16_t(static_cast<std::int16_t>(std::lrint(clamped * 32767.0f)));
        out[2 * i] = char(v & 0xFF);
        out[2 * i + 1] = char(v >> 8);
    }
}

}  // namespace

// The header takes its length from frames and the data from samples.size(), so the two agree only
// if samples holds exactly frames * channels values.
QByteArray encode_wav_pcm16(const PcmAudio& audio) {
    QByteArray out = wav_header(audio.channels, audio.frames);
    const qsizetype header = out.size();
    out.resize(header + qsizetype(audio.samples.size() * 2));
    write_pcm16(audio.samples.data(), audio.samples.size(), out.data() + header);
    return out;
}

Json waveform_summary(const PcmAudio& audio, int maxBins) {
    // There are never more bins than frames, so each bin of a non-empty asset has at least one
    // frame. An empty asset still gets one bin, filled with zeros.
    const std::int64_t bins =
        std::clamp<std::int64_t>(audio.frames, 1, std::clamp(maxBins, 1, kMaxWaveformBins));
    Json peaks = Json::array();
    for (int c = 0; c < audio.channels; ++c) {
        Json mins = Json::array(), maxs = Json::array(), rmss = Json::array();
        for (std::int64_t b = 0; b < bins; ++b) {
            // Bin b covers exactly the frames f that the timeline maps to it,
            // ((f + 1) * bins - 1) div frames == b.
            const std::int64_t first = b * audio.frames / bins;
            // Integer division leaves neither gaps nor overlaps, because one bin's end is the next
            // one's start. Ten frames in four bins split at 0, 2, 5, 7 and 10.
            const std::int64_t last = (b + 1) * audio.frames / bins;
            float lo = 0, hi = 0;
            double square = 0;
            bool any = false;
            // The first sample sets both lo and hi; starting from 0 would give a bin that is
            // wholly above zero a false minimum of 0.
            for (std::int64_t f = first; f < std::min(last, audio.frames); ++f) {
                const float s = audio.samples[std::size_t(f * audio.channels + c)];
                lo = any ? std::min(lo, s) : s;
                hi = any ? std::max(hi, s) : s;
                square += double(s) * s;
                any = true;
            }
            // At least 1, so the single bin of an empty asset does not divide by zero.
            const std::int64_t count =
                std::max<std::int64_t>(1, std::min(last, audio.frames) - first);
            // Four decimals keep the JSON short: 0.123456 becomes 0.1235.
            mins.push_back(std::round(double(lo) * 1e4) / 1e4);
            maxs.push_back(std::round(double(hi) * 1e4) / 1e4);
            rmss.push_back(std::round(std::sqrt(square / double(count)) * 1e4) / 1e4);
        }
        peaks.push_back(Json{{"min", mins}, {"max", maxs}, {"rms", rmss}});
    }
    return Json{
        {"frames", audio.frames}, {"channels", audio.channels}, {"bins", bins}, {"peaks", peaks}};
}

// With fade_in 4, offsets 0 to 4 give 0, 0.25, 0.5, 0.75 and 1. The fade-out reaches 0 on the last
// sample: with length 10 and fade_out 4, offset 5 gives 1, offset 8 gives 0.25 and offset 9 gives
// 0. Where both fades overlap, their factors are multiplied.
double clip_fade(const AudioClip& clip, double offset) {
    double fade = 1.0;
    if (clip.fade_in > 0) fade = std::min(1.0, offset / double(clip.fade_in));
    if (clip.fade_out > 0)
        fade *= std::min(1.0,
                         std::max(0.0, double(clip.length) - 1.0 - offset) / double(clip.fade_out));
    return std::max(0.0, fade);
}

std::vector<float> mix_range(const AudioDocument& doc, const AssetSamples& assets,
                             std::int64_t from, std::int64_t to) {
    // The range is clamped to the document, and to never falls below from, so a range that is
    // reversed or wholly outside gives an empty result instead of a negative size.
    from = std::clamp<std::int64_t>(from, 0, doc.length_samples);
    to = std::clamp<std::int64_t>(to, from, doc.length_samples);
    const int channels = int(doc.channels);
    std::vector<float> out(std::size_t((to - from) * channels), 0.0f);
    const bool anySolo = std::any_of(doc.tracks.begin(), doc.tracks.end(),
                                     [](const AudioTrack& t) { return t.solo; });
    for (const AudioTrack& track : doc.tracks) {
        // Mute wins over solo, yet a track that is both still counts in anySolo and silences the
        // tracks that are not soloed. contributions repeats this test and must change along with
        // it.
        if (track.mute || (anySolo && !track.solo)) continue;
        for (const AudioClip& clip : track.clips) {
            if (clip.mute) continue;
            // Looked up before the range is considered, so an audible clip without a source throws
            // even when it lies outside [from, to).
            const auto found = assets.find(clip.asset_id);
            if (found == assets.end() || !found->second)
                throw AudioError("An audio clip's source is missing");
            const PcmAudio& src = *found->second;
            const double gain = clip.gain.value * track.gain.value;
            // The clip's own sample offsets inside the range; every sample is
            // computed from its offset alone, so a range gives what the whole
            // mix gives there.
            const std::int64_t first = std::max<std::int64_t>(0, from - clip.timeline_start);
            // For a clip at 1000 of length 500 and the range [1200, 2000), the offsets run from
            // 200 to 499 and land in output frames 0 to 299. A clip outside the range gets last <=
            // first and adds nothing.
            const std::int64_t last = std::min<std::int64_t>(clip.length, to - clip.timeline_start);
            for (std::int64_t i = first; i < last; ++i) {
                const std::int64_t at = clip.timeline_start + i;
                const std::int64_t source = clip.source_start + i;
                // A clip may run past the end of its source; the rest of it is silence.
                if (source >= src.frames) break;
                const float g = float(gain * clip_fade(clip, double(i)));
                const float* s = &src.samples[std::size_t(source * src.channels)];
                float* d = &out[std::size_t((at - from) * channels)];
                // Equal channel counts add straight across. Otherwise a mono source goes to both
                // sides of a stereo document, and a stereo source is averaged into a mono one.
                // These branches assume one or two channels on either side.
                if (src.channels == channels) {
                    for (int c = 0; c < channels; ++c) d[c] += s[c] * g;
                } else if (src.channels == 1) {
                    d[0] += s[0] * g;
                    d[1] += s[0] * g;
                } else {
                    d[0] += (s[0] + s[1]) * 0.5f * g;
                }
            }
        }
    }
    // Clipping comes after all clips are summed, so peaks that cancel out survive: 0.8 + 0.8 - 0.7
    // gives 0.9, whereas clipping along the way would give 0.3.
    for (float& s : out) s = std::clamp(s, -1.0f, 1.0f);
    return out;
}

PcmAudio mix_audio(const AudioDocument& doc, const std::map<std::string, PcmAudio>& assets) {
    AssetSamples samples;
    // Only pointers are stored, so the decoded audio is not copied; they are used within this call
    // alone.
    for (const auto& [id, audio] : assets) samples[id] = &audio;
    PcmAudio out;
    out.channels = int(doc.channels);
    out.frames = doc.length_samples;
    out.samples = mix_range(doc, samples, 0, doc.length_samples);
    return out;
}

namespace {

// Mixes frames [from, to) into the data of a canonical WAV, a block at a time
// so that a long range never needs the whole mix as floats.
void render_into(QByteArray& wav, const AudioDocument& doc, const AssetSamples& assets,
                 std::int64_t from, std::int64_t to) {
    // In frames: a stereo block takes 65536 * 2 floats, or 512 KiB.
    constexpr std::int64_t kBlock = 1 << 16;
    const int channels = int(doc.channels);
    for (std::int64_t at = from; at < to; at += kBlock) {
        const std::vector<float> part = mix_range(doc, assets, at, std::min(to, at + kBlock));
        // The offset counts from the start of the document, not of the range, so wav must already
        // have its full size and [from, to) must lie inside the document. In stereo, frame 100
        // starts at byte 44 + 400.
        write_pcm16(part.data(), part.size(), wav.data() + 44 + at * channels * 2);
    }
}

// What one audible clip adds to the mix, with everything that decides its
// samples: two equal ones add the same samples at the same frames.
struct Contribution {
    // The content hash stands in for the asset id, so a clip switched to another asset with
    // identical content does not count as changed.
    std::string sha256;
    int source_channels = 0;
    std::int64_t source_start = 0, length = 0, timeline_start = 0, fade_in = 0, fade_out = 0;
    // Clip gain times track gain, as mix_range uses it: moving a factor from clip to track leaves
    // the contribution equal if the product is the same.
    double gain = 0;
    bool operator==(const Contribution&) const = default;
};

// Lists the audible clips in the order mix_range adds them, under the same mute and solo rules. A
// rule changed in only one of the two would make remix_wav keep stale frames.
std::vector<Contribution> contributions(const AudioDocument& doc) {
    std::map<std::string, const AudioAsset*> assets;
    for (const AudioAsset& a : doc.assets) assets[a.id] = &a;
    const bool anySolo = std::any_of(doc.tracks.begin(), doc.tracks.end(),
                                     [](const AudioTrack& t) { return t.solo; });
    std::vector<Contribution> out;
    for (const AudioTrack& track : doc.tracks) {
        if (track.mute || (anySolo && !track.solo)) continue;
        for (const AudioClip& clip : track.clips) {
            if (clip.mute) continue;
            const auto a = assets.find(clip.asset_id);
            out.push_back(Contribution{a == assets.end() ? std::string() : a->second->sha256,
                                       a == assets.end() ? 0 : int(a->second->channels),
                                       clip.source_start, clip.length, clip.timeline_start,
                                       clip.fade_in, clip.fade_out,
                                       clip.gain.value * track.gain.value});
        }
    }
    return out;
}

}  // namespace

QByteArray mix_wav(const AudioDocument& doc, const AssetSamples& assets) {
    QByteArray wav = wav_header(int(doc.channels), doc.length_samples);
    // The resize need not clear the new bytes, because rendering the whole document overwrites all
    // of them.
    wav.resize(44 + qsizetype(doc.length_samples * doc.channels * 2));
    render_into(wav, doc, assets, 0, doc.length_samples);
    return wav;
}

FrameRanges changed_frames(const AudioDocument& before, const AudioDocument& after) {
    if (before.channels != after.channels) return {{0, after.length_samples}};
    FrameRanges spans;
    auto mark = [&](const Contribution& c) {
        spans.emplace_back(c.timeline_start, c.timeline_start + c.length);
    };
    // A frame's samples are the sum of the contributions covering it, in
    // document order. Contributions found in only one document change their
    // frames; of those in both, the ones whose place in the order differs
    // may change the order of a sum (floating-point sums depend on it).
    const std::vector<Contribution> a = contributions(before), b = contributions(after);
    std::vector<bool> matched(b.size(), false);
    std::vector<const Contribution*> commonA, commonB;
    // Pairs each contribution with the first equal one in b that is still free. Since an entry is
    // used only once, duplicates are counted: two equal clips before and one after leave one
    // unpaired, and its frames are marked.
    for (const Contribution& c : a) {
        std::size_t j = 0;
        while (j < b.size() && (matched[j] || !(b[j] == c))) ++j;
        if (j == b.size()) {
            mark(c);
            continue;
        }
        matched[j] = true;
        commonA.push_back(&c);
    }
    for (std::size_t j = 0; j < b.size(); ++j) {
        if (matched[j])
            commonB.push_back(&b[j]);
        else
            mark(b[j]);
    }
    // Both lists hold the same contributions, each in its own document's order, so they have equal
    // length. Going from A, B, C to C, A, B differs at all three places and marks all three; an
    // unchanged order marks nothing.
    for (std::size_t k = 0; k < commonA.size(); ++k)
        if (!(*commonA[k] == *commonB[k])) {
            mark(*commonA[k]);
            mark(*commonB[k]);
        }
    // Frames past the old end are new.
    if (after.length_samples > before.length_samples)
        spans.emplace_back(before.length_samples, after.length_samples);
    FrameRanges out;
    // Sorting by start lets one pass merge each span into the last range. Touching spans join too:
    // [0, 100), [50, 150) and [150, 200) become [0, 200).
    std::sort(spans.begin(), spans.end());
    for (auto [first, last] : spans) {
        first = std::max<std::int64_t>(first, 0);
        last = std::min<std::int64_t>(last, after.length_samples);
        if (first >= last) continue;
        if (!out.empty() && first <= out.back().second)
            out.back().second = std::max(out.back().second, last);
        else
            out.emplace_back(first, last);
    }
    return out;
}

QByteArray remix_wav(const AudioDocument& before, QByteArray beforeWav, const AudioDocument& after,
                     const AssetSamples& assets) {
    const int channels = int(after.channels);
    // Only the size and the header are compared, not the samples, so the caller must pass the WAV
    // that was really mixed from before.
    if (before.channels != after.channels ||
        beforeWav.size() != 44 + before.length_samples * channels * 2 ||
        !beforeWav.startsWith(wav_header(channels, before.length_samples)))
        return mix_wav(after, assets);
    QByteArray wav;
    if (after.length_samples == before.length_samples) {
        // Changed in place: a mix nobody else holds is not copied.
        wav = std::move(beforeWav);
    } else {
        wav = wav_header(channels, after.length_samples);
        wav.resize(44 + qsizetype(after.length_samples * channels * 2));
        // Frames common to both lengths are copied, and a shorter document simply drops the rest.
        // The zeroed tail of a longer one is rendered below, since changed_frames reports the
        // frames past the old end.
        const std::int64_t kept = std::min(before.length_samples, after.length_samples);
        std::memcpy(wav.data() + 44, beforeWav.constData() + 44, std::size_t(kept * channels * 2));
        std::memset(wav.data() + 44 + kept * channels * 2, 0,
                    std::size_t((after.length_samples - kept) * channels * 2));
    }
    // With no changed ranges nothing is mixed and assets is not consulted; otherwise it must hold
    // the source of every audible clip in after.
    for (const auto& [first, last] : changed_frames(before, after))
        render_into(wav, after, assets, first, last);
    return wav;
}

}  // namespace talvenor::core
