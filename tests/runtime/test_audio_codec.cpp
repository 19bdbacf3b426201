// The writer's sound: WAV files made by ffmpeg in many flavours decode to
// 48 kHz, canonical assets round-trip, the mix follows gains, fades, mute and
// solo, and the waveform summary agrees with how the timeline picks bins.
#include <sndfile.h>
#include <soxr.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>
#include <cstring>

#include "audio/audio_operations.h"
#include "audio_codec.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// One second of a 0.5 amplitude 1 kHz tone in the given format.
QByteArray ffmpeg_file(const QStringList& output, const QString& suffix = ".wav",
                       int channels = 1) {
    // The directory is deleted on return, so the file is read into memory first. If ffmpeg is
    // missing or fails, the result is empty or no sound file, which callers check before decoding.
    QTemporaryDir dir;
    const QString path = dir.path() + "/out" + suffix;
    QStringList tone;
    // aevalsrc takes one expression per channel, separated by bars, so three channels repeat the
    // tone three times.
    for (int c = 0; c < channels; ++c) tone << "0.5*sin(2*PI*1000*t)";
    QStringList args{"-hide_banner",
                     "-loglevel",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     "aevalsrc=" + tone.join('|') + ":s=48000:d=1"};
    // ffmpeg applies output options to the file named after them, so the path must come last.
    args << output << path;
    QProcess p;
    p.start("ffmpeg", args);
    p.waitForFinished(60000);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// Samples are interleaved, so the buffer holds frames × channels values: 200 stereo frames need
// 400.
PcmAudio constant(int channels, std::int64_t frames, float value) {
    PcmAudio a;
    a.channels = channels;
    a.frames = frames;
    a.samples.assign(std::size_t(frames * channels), value);
    return a;
}

// One second and a bit of a changing tone, written by libsndfile: its
// IMA-ADPCM blocks hold a number of frames that no chunk size above divides.
QByteArray sndfile_wav(int rate, int channels, int format) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.path() + "/in.wav");
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.constData(), SFM_WRITE, &info);
    if (!f) return {};
    // The length grows with the rate, so the result still exceeds 48,000 frames after resampling:
    // 96,000 + 1,234 at 96 kHz becomes 48,617.
    const int frames = rate + 1234;
    std::vector<float> samples;
    // The channel number shifts the phase, so left and right differ and a mix-up of channels would
    // show. The 0.6 keeps the signal below full scale.
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c)
            samples.push_back(0.6f * float(std::sin(0.002 * double(i) * (1 + i % 7) + c)));
    // This call counts frames, not samples. The close after it completes the file, so it must come
    // before reading the bytes back.
    sf_writef_float(f, samples.data(), frames);
    sf_close(f);
    QFile file(QString::fromLocal8Bit(path));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The file decoded in one piece and resampled in one call: what a decoder
// that holds the whole file at its own rate gives.
PcmAudio whole_file_decode(const QByteArray& bytes) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/whole.wav";
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    f.close();
    // libsndfile wants the format field zero when it opens a file for reading, hence the empty
    // initialiser.
    SF_INFO info{};
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!file) return {};
    std::vector<float> in(std::size_t(info.frames * info.channels));
    // The decoder may deliver fewer frames than the header promises, so the buffer is cut to what
    // was read before it is resampled.
    const sf_count_t got = sf_readf_float(file, in.data(), info.frames);
    sf_close(file);
    in.resize(std::size_t(got * info.channels));
    PcmAudio out;
    out.channels = info.channels;
    // At 48 kHz the samples pass untouched, so such rows compare decoding alone, without a
    // resampler.
    if (info.samplerate == 48000) {
        out.frames = got;
        out.samples = std::move(in);
        return out;
    }
    // Room for the scaled length rounded up, plus 16 frames to spare: 97,234 frames at 96 kHz give
    // 48,617 + 16. The buffer is cut to the frames really produced afterwards.
    const std::size_t capacity =
        std::size_t(std::ceil(double(got) * 48000.0 / info.samplerate)) + 16;
    out.samples.resize(capacity * std::size_t(info.channels));
    std::size_t done = 0;
    const soxr_io_spec_t formats = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    // The caller compares results byte for byte, so another quality or sample format here would
    // change the samples and fail the test.
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    soxr_oneshot(info.samplerate, 48000, unsigned(info.channels), in.data(), std::size_t(got),
                 nullptr, out.samples.data(), capacity, &done, &formats, &quality, nullptr);
    out.frames = std::int64_t(done);
    out.samples.resize(done * std::size_t(info.channels));
    return out;
}

// A deterministic signal that is not silent anywhere: each sample differs.
PcmAudio wobble(int channels, std::int64_t frames, double seed) {
    // The two sines add up to at most 0.75. The channel number changes the pitch of the first, and
    // the seed shifts both, so two assets with different seeds do not sound alike.
    PcmAudio a;
    a.channels = channels;
    a.frames = frames;
    for (std::int64_t f = 0; f < frames; ++f)
        for (int c = 0; c < channels; ++c)
            a.samples.push_back(float(0.45 * std::sin(0.013 * double(f) * (c + 1) + seed) +
                                      0.3 * std::sin(0.0007 * double(f * f % 100003) + seed)));
    return a;
}

// Three tracks over 60,000 frames: clips overlap (three at once around frame
// 15,000), one clip starts at frame 0 and one ends at the document's end.
Json mix_fixture() {
    // The digit of the id repeated 64 times stands in the hash field, so a1 and a2 get distinct
    // paths in the right form. The size is a 44-byte header plus two bytes per sample: a1 has 44 +
    // 20,000 × 2 × 2 = 80,044.
    auto asset = [](const char* id, int channels, int frames) {
        return Json{{"id", id},
                    {"name", id},
                    {"sha256", std::string(64, id[1])},
                    {"path", ".talvenor/assets/" + std::string(64, id[1]) + ".wav"},
                    {"bytes", 44 + frames * channels * 2},
                    {"frames", frames},
                    {"channels", channels},
                    {"sample_rate", 48000}};
    };
    // Mind the argument order: the place on the timeline comes before the offset into the asset.
    auto clip = [](const char* id, const char* asset, int start, int source, int length,
                   double gain, int fadeIn, int fadeOut) {
        return Json{{"id", id},          {"asset_id", asset},       {"source_start", source},
                    {"length", length},  {"timeline_start", start}, {"gain", gain},
                    {"fade_in", fadeIn}, {"fade_out", fadeOut},     {"mute", false}};
    };
    auto track = [](const char* id, double gain, Json clips) {
        return Json{{"id", id},      {"name", id},    {"gain", gain},
                    {"mute", false}, {"solo", false}, {"clips", std::move(clips)}};
    };
    // On the timeline c1 covers 0-20000, c2 25000-40000, c3 10000-28000, c4 45000-60000 and c6
    // 12000-20000. No clip covers 40000-45000, which is why that gap is missing from many expected
    // ranges. The id c5 is left free for the rows that add a clip.
    return Json{
        {"kind", "talvenor.audio"},
        {"v", 1},
        {"sample_rate", 48000},
        {"channels", 2},
        {"length_samples", 60000},
        {"assets", Json::array({asset("a1", 2, 20000), asset("a2", 1, 15000)})},
        {"tracks",
         Json::array(
             {track("t1", 0.9,
                    Json::array({clip("c1", "a1", 0, 0, 20000, 0.8, 500, 0),
                                 clip("c2", "a2", 25000, 0, 15000, 1.0, 0, 0)})),
              track("t2", 1.1,
                    Json::array({clip("c3", "a1", 10000, 1000, 18000, 1.3, 200, 300),
                                 clip("c4", "a2", 45000, 0, 15000, 0.7, 0, 1000)})),
              track("t3", 1.0, Json::array({clip("c6", "a1", 12000, 3000, 8000, 1.7, 0, 0)}))})}};
}

// Ranges run from the first frame up to but not including the last number, so a 20,000-frame clip
// at 0 is 0-20000. No ranges give an empty string.
QString ranges_text(const FrameRanges& ranges) {
    QStringList parts;
    for (const auto& [first, last] : ranges) parts << QString("%1-%2").arg(first).arg(last);
    return parts.join(',');
}

float peak(const PcmAudio& a) {
    float p = 0;
    for (float s : a.samples) p = std::max(p, std::fabs(s));
    return p;
}

}  // namespace

class AudioCodecTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // The rows cover a rate that needs no resampling, rates below 48 kHz and one above it, each
    // with a different sample format.
    void decodes_wav_flavours_data() {
        QTest::addColumn<QStringList>("output");
        QTest::addColumn<int>("channels");
        QTest::newRow("48 kHz 16-bit mono")
            << QStringList{"-ar", "48000", "-c:a", "pcm_s16le"} << 1;
        QTest::newRow("44.1 kHz 24-bit mono")
            << QStringList{"-ar", "44100", "-c:a", "pcm_s24le"} << 1;
        QTest::newRow("22.05 kHz 8-bit stereo")
            << QStringList{"-ar", "22050", "-c:a", "pcm_u8"} << 2;
        QTest::newRow("96 kHz float stereo")
            << QStringList{"-ar", "96000", "-c:a", "pcm_f32le"} << 2;
        QTest::newRow("32 kHz 32-bit mono")
            << QStringList{"-ar", "32000", "-c:a", "pcm_s32le"} << 1;
    }
    void decodes_wav_flavours() {
        QFETCH(QStringList, output);
        QFETCH(int, channels);
        const QByteArray bytes = ffmpeg_file(output, ".wav", channels);
        // Checked first so that a missing or failing ffmpeg is reported as such and not as a
        // decoder error.
        QVERIFY2(bytes.startsWith("RIFF"), "ffmpeg wrote no WAV");
        const PcmAudio a = decode_wav(bytes);
        QCOMPARE(a.channels, channels);
        // Resampling may shift the length a little; 48 frames are one millisecond at 48 kHz.
        QVERIFY2(std::llabs(a.frames - 48000) <= 48, qPrintable(QString::number(a.frames)));
        QCOMPARE(std::size_t(a.frames * a.channels), a.samples.size());
        // The tone keeps its level through decoding and resampling.
        QVERIFY2(std::fabs(peak(a) - 0.5f) < 0.03f, qPrintable(QString::number(peak(a))));
        // Stored as an asset and read again: the same samples within one step of 16 bits.
        const PcmAudio again = decode_wav(encode_wav_pcm16(a));
        QCOMPARE(again.frames, a.frames);
        // The step is odd, so in stereo it alternates between the channels: index 0 is left, 97
        // right, 194 left. The small addend allows for float rounding.
        for (std::size_t i = 0; i < a.samples.size(); i += 97)
            QVERIFY(std::fabs(again.samples[i] - a.samples[i]) <= 1.0f / 32767.0f + 1e-6f);
    }

    // A long file is decoded a chunk at a time; chunks that end inside an
    // ADPCM block, or hold one frame, give exactly the samples of decoding
    // and resampling the whole file at once.
    void decodes_in_chunks_as_in_one_piece_data() {
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("chunk");
        const int adpcm = SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM;
        // At 768 kHz, 16 input frames make one output frame, and 777 is not a multiple of 16, so
        // chunks also end between output frames.
        QTest::newRow("IMA-ADPCM 768 kHz stereo, 777-frame chunks") << 768000 << 2 << adpcm << 777;
        // The smallest chunk possible: the resampler's state has to carry over from frame to
        // frame.
        QTest::newRow("IMA-ADPCM 44.1 kHz mono, 1-frame chunks") << 44100 << 1 << adpcm << 1;
        // No resampling takes place at this rate, so a difference here points at the handling of
        // ADPCM blocks.
        QTest::newRow("IMA-ADPCM 48 kHz stereo, 1000-frame chunks") << 48000 << 2 << adpcm << 1000;
        // Plain PCM has no blocks, which leaves the resampler as the thing tested. The parentheses
        // are needed because << binds tighter than |.
        QTest::newRow("PCM 96 kHz stereo, 4093-frame chunks")
            << 96000 << 2 << (SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 4093;
    }
    void decodes_in_chunks_as_in_one_piece() {
        QFETCH(int, rate);
        QFETCH(int, channels);
        QFETCH(int, format);
        QFETCH(int, chunk);
        const QByteArray bytes = sndfile_wav(rate, channels, format);
        QVERIFY2(bytes.startsWith("RIFF"), "libsndfile wrote no WAV");
        const PcmAudio whole = whole_file_decode(bytes);
        // Guards against an empty comparison: a failed decode gives zero frames, and two empty
        // results would compare equal.
        QVERIFY(whole.frames > 40000);
        const PcmAudio chunked = decode_wav(bytes, chunk);
        QCOMPARE(chunked.channels, whole.channels);
        QCOMPARE(chunked.frames, whole.frames);
        QCOMPARE(chunked.samples.size(), whole.samples.size());
        // The sizes are compared before this, so memcmp stays inside both buffers. Comparing bytes
        // allows no rounding difference at all.
        QVERIFY(std::memcmp(chunked.samples.data(), whole.samples.data(),
                            whole.samples.size() * sizeof(float)) == 0);
    }

    // An edit renders only the frames it changes and copies the others from
    // the mix before it: the result equals rendering the whole mix, byte for
    // byte, and the frames rendered are the ones the edit touches.
    void partial_render_equals_full_render_data() {
        QTest::addColumn<QString>("ops");
        QTest::addColumn<QString>("changed");
        auto row = [](const char* name, const char* ops, const char* changed) {
            QTest::newRow(name) << QString(ops) << QString(changed);
        };
        row("gain at the start",
            "[{\"op\":\"clip_update\",\"track_id\":\"t1\",\"clip_id\":\"c1\","
            "\"changes\":{\"gain\":0.5}}]",
            "0-20000");
        row("gain in the middle",
            "[{\"op\":\"clip_update\",\"track_id\":\"t1\",\"clip_id\":\"c2\","
            "\"changes\":{\"gain\":3.5}}]",
            "25000-40000");
        row("gain at the end",
            "[{\"op\":\"clip_update\",\"track_id\":\"t2\",\"clip_id\":\"c4\","
            "\"changes\":{\"gain\":0.25}}]",
            "45000-60000");
        // c2 leaves 25000-40000 and arrives at 30000-45000. The old and new places overlap and
        // merge into one range.
        row("move in the middle",
            "[{\"op\":\"clip_move\",\"track_id\":\"t1\",\"clip_id\":\"c2\","
            "\"timeline_start\":30000}]",
            "25000-45000");
        // The old and new places of c1 do not touch, so they stay two ranges and the frames
        // between are copied.
        row("move to the end of another track",
            "[{\"op\":\"clip_move\",\"track_id\":\"t1\",\"clip_id\":\"c1\","
            "\"timeline_start\":40000,\"to_track_id\":\"t3\"}]",
            "0-20000,40000-60000");
        // The clip shrinks to 15,000 frames, yet the range runs to its old end at 20,000, because
        // its sound has to be taken away there too.
        row("trim at the start",
            "[{\"op\":\"clip_trim\",\"track_id\":\"t1\",\"clip_id\":\"c1\","
            "\"source_start\":100,\"length\":15000}]",
            "0-20000");
        // The fade reaches over the last 3,000 frames of c3, but the whole clip, 10000 to 10000 +
        // 18000, counts as changed.
        row("fade in the middle",
            "[{\"op\":\"clip_update\",\"track_id\":\"t2\",\"clip_id\":\"c3\","
            "\"changes\":{\"fade_out\":3000}}]",
            "10000-28000");
        row("fade at the end",
            "[{\"op\":\"clip_update\",\"track_id\":\"t2\",\"clip_id\":\"c4\","
            "\"changes\":{\"fade_in\":5000}}]",
            "45000-60000");
        row("add at the end",
            "[{\"op\":\"clip_add\",\"track_id\":\"t1\",\"clip\":{\"id\":\"c5\","
            "\"asset_id\":\"a2\",\"source_start\":0,\"length\":10000,"
            "\"timeline_start\":50000,\"gain\":1,\"fade_in\":0,\"fade_out\":0,"
            "\"mute\":false}}]",
            "50000-60000");
        row("add at the start",
            "[{\"op\":\"clip_add\",\"track_id\":\"t3\",\"clip\":{\"id\":\"c5\","
            "\"asset_id\":\"a2\",\"source_start\":0,\"length\":3000,"
            "\"timeline_start\":0,\"gain\":2,\"fade_in\":0,\"fade_out\":0,"
            "\"mute\":false}}]",
            "0-3000");
        row("delete at the start",
            "[{\"op\":\"clip_delete\",\"track_id\":\"t1\",\"clip_id\":\"c1\"}]", "0-20000");
        row("delete in the middle",
            "[{\"op\":\"clip_delete\",\"track_id\":\"t2\",\"clip_id\":\"c3\"}]", "10000-28000");
        // c4 covered 45000-60000, but the document now ends at 50,000, so the range is cut there.
        // Deleting first means no clip reaches past the new length when it is set.
        row("delete at the end, then shorten",
            "[{\"op\":\"clip_delete\",\"track_id\":\"t2\",\"clip_id\":\"c4\"},"
            "{\"op\":\"length_set\",\"length_samples\":50000}]",
            "45000-50000");
        // A track change touches the places of its clips, c1 and c2 here, and not the gap between
        // them.
        row("track gain",
            "[{\"op\":\"track_update\",\"track_id\":\"t1\",\"changes\":{\"gain\":0.5}}]",
            "0-20000,25000-40000");
        row("track muted",
            "[{\"op\":\"track_update\",\"track_id\":\"t2\",\"changes\":{\"mute\":true}}]",
            "10000-28000,45000-60000");
        // Soloing t3 silences the other two tracks, so the places of their clips change. c6 lies
        // inside them and adds nothing to the ranges.
        row("track soloed",
            "[{\"op\":\"track_update\",\"track_id\":\"t3\",\"changes\":{\"solo\":true}}]",
            "0-40000,45000-60000");
        // Floating-point sums can depend on the order of their terms, so three overlapping clips
        // may differ in the last bit. Copying old frames would then break equality with a full
        // render.
        row("tracks reordered: three clips summed in another order",
            "[{\"op\":\"track_reorder\",\"order\":[\"t3\",\"t1\",\"t2\"]}]", "0-40000,45000-60000");
        row("track renamed: nothing to render",
            "[{\"op\":\"track_update\",\"track_id\":\"t1\",\"changes\":{\"name\":\"x\"}}]", "");
        // The added frames hold no clip, but the earlier mix has nothing to copy for them.
        row("longer document", "[{\"op\":\"length_set\",\"length_samples\":70000}]", "60000-70000");
        // The frame layout itself changes, so no frame of the stereo mix can be reused.
        row("mono mix", "[{\"op\":\"channels_set\",\"channels\":1}]", "0-60000");
    }
    void partial_render_equals_full_render() {
        QFETCH(QString, ops);
        QFETCH(QString, changed);
        // Channels and lengths must agree with what mix_fixture declares for a1 and a2.
        const PcmAudio a1 = wobble(2, 20000, 0.3), a2 = wobble(1, 15000, 1.9);
        // The map holds pointers, so a1 and a2 must live as long as it is used.
        const AssetSamples assets{{"a1", &a1}, {"a2", &a2}};
        const AudioDocument before = validate_audio_document(mix_fixture());
        const AudioDocument after = apply_preview(before, parse_json(ops.toStdString()));
        // Checked apart from the bytes: rendering everything again would also pass the comparison
        // below, but would not be a partial render.
        QCOMPARE(ranges_text(changed_frames(before, after)), changed);
        const QByteArray full = mix_wav(after, assets);
        // The whole mix is what the asset-by-asset mix gives.
        QCOMPARE(full, encode_wav_pcm16(mix_audio(after, {{"a1", a1}, {"a2", a2}})));
        // The earlier document and its rendered WAV go in together, since unchanged frames are
        // taken from that WAV.
        const QByteArray partial = remix_wav(before, mix_wav(before, assets), after, assets);
        QCOMPARE(partial.size(), full.size());
        QVERIFY2(partial == full, "the partial render differs from the full render");
    }

    void refuses_what_it_cannot_store_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        // The length is given because the text contains zero bytes, at which a plain string would
        // end. The header names RIFF and WAVE, but what follows is no valid chunk.
        QTest::newRow("not audio") << QByteArray("RIFF\x10\0\0\0WAVEjunkjunk", 20)
                                   << "The audio file could not be decoded";
        // A well-formed WAV, so the channel count is the reason for the refusal.
        QTest::newRow("three channels")
            << ffmpeg_file({"-ar", "48000", "-c:a", "pcm_s16le"}, ".wav", 3)
            << "Only mono and stereo audio is supported";
        QTest::newRow("an AIFF file")
            << ffmpeg_file({"-ar", "48000"}, ".aiff") << "The audio file is not a WAV file";
    }
    void refuses_what_it_cannot_store() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
        // Without ffmpeg the generated rows would be empty, and the test would judge a refusal of
        // the wrong input.
        QVERIFY(!bytes.isEmpty());
        try {
            decode_wav(bytes);
            QFAIL("refused audio was decoded");
        } catch (const AudioError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
    }

    void mixes_data() {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<int>("frame");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        // One 100-frame clip of a constant 0.25 mono asset at frame 10 of a stereo document.
        QTest::newRow("plain") << "" << 20 << 0.25 << 0.25;
        QTest::newRow("before the clip") << "" << 5 << 0.0 << 0.0;
        // 0.25 × 2 × 1.5 = 0.75: the two gains multiply.
        QTest::newRow("clip and track gain") << "clip_gain=2 track_gain=1.5" << 20 << 0.75 << 0.75;
        // 0.25 × 4 × 4 would be 4, which is held at full scale.
        QTest::newRow("loud sum is clipped") << "clip_gain=4 track_gain=4" << 20 << 1.0 << 1.0;
        QTest::newRow("muted clip") << "clip_mute" << 20 << 0.0 << 0.0;
        QTest::newRow("muted track") << "track_mute" << 20 << 0.0 << 0.0;
        // The soloed track has no clips, so the mix is silent once this one drops out.
        QTest::newRow("another track soloed") << "other_solo" << 20 << 0.0 << 0.0;
        QTest::newRow("this track soloed") << "self_solo" << 20 << 0.25 << 0.25;
        QTest::newRow("fade-in starts silent") << "fade_in=10" << 10 << 0.0 << 0.0;
        // Frame 15 is 5 frames into a fade of 10, so the gain is 5 / 10 and the sample 0.125.
        QTest::newRow("half way into the fade-in") << "fade_in=10" << 15 << 0.125 << 0.125;
        // The clip covers frames 10 to 109, so the fade reaches zero on its last frame, not one
        // after it.
        QTest::newRow("last sample of a fade-out") << "fade_out=10" << 109 << 0.0 << 0.0;
        QTest::newRow("stereo asset into a mono mix")
            << "stereo_asset mono_doc" << 20 << 0.25 << 0.25;
    }
    void mixes() {
        QFETCH(QString, setup);
        QFETCH(int, frame);
        QFETCH(double, left);
        QFETCH(double, right);
        // Skipping empty parts makes the empty setup an empty list, so the rows without options
        // use the fallbacks.
        const QStringList words = setup.split(' ', Qt::SkipEmptyParts);
        auto value = [&](const QString& key, double fallback) {
            for (const QString& w : words)
                if (w.startsWith(key + "=")) return w.mid(key.size() + 1).toDouble();
            return fallback;
        };
        AudioDocument doc = new_audio_document();
        doc.length_samples = 200;
        if (words.contains("mono_doc")) doc.channels = 1;
        // The asset has 200 frames and the clip takes 100, so the clip's length and not the
        // asset's end decides where the sound stops.
        PcmAudio asset =
            words.contains("stereo_asset") ? PcmAudio{2, 200, {}} : constant(1, 200, 0.25f);
        if (words.contains("stereo_asset"))  // left 0.5, right 0: their average is 0.25
            for (int i = 0; i < 200; ++i) asset.samples.insert(asset.samples.end(), {0.5f, 0.0f});
        AudioClip clip;
        clip.id = "c1";
        clip.asset_id = "a1";
        clip.timeline_start = 10;
        clip.length = 100;
        clip.gain = {value("clip_gain", 1), false};
        clip.fade_in = std::int64_t(value("fade_in", 0));
        clip.fade_out = std::int64_t(value("fade_out", 0));
        clip.mute = words.contains("clip_mute");
        // This reference must not be used after the second track is added below, because push_back
        // may move the tracks in memory. It also relies on a new document already having a track.
        AudioTrack& track = doc.tracks.front();
        track.gain = {value("track_gain", 1), false};
        track.mute = words.contains("track_mute");
        track.solo = words.contains("self_solo");
        track.clips.push_back(clip);
        AudioTrack other;
        other.id = "t2";
        other.solo = words.contains("other_solo");
        doc.tracks.push_back(other);
        const PcmAudio mix = mix_audio(doc, {{"a1", asset}});
        QCOMPARE(mix.frames, 200);
        QCOMPARE(mix.channels, int(doc.channels));
        QVERIFY(std::fabs(mix.samples[std::size_t(frame * mix.channels)] - left) < 1e-5);
        // A mono mix has no right sample; index frame × 2 + 1 would land on another frame.
        if (mix.channels == 2)
            QVERIFY(std::fabs(mix.samples[std::size_t(frame * 2 + 1)] - right) < 1e-5);
    }

    void waveform_bins_hold_the_frames_the_timeline_maps_to_them_data() {
        QTest::addColumn<int>("frames");
        // With fewer frames than 4,096 the bins shrink to one per frame, so none is empty. 10,007
        // frames give bins of two or three frames.
        QTest::newRow("fewer frames than bins") << 10;
        QTest::newRow("exactly the bins") << 4096;
        QTest::newRow("not a multiple") << 10007;
    }
    void waveform_bins_hold_the_frames_the_timeline_maps_to_them() {
        QFETCH(int, frames);
        PcmAudio a;
        a.channels = 2;
        a.frames = frames;
        // The left channel swings between -0.9 and 0.9 while the right stays at -0.5, so the right
        // channel's RMS is known exactly.
        for (int f = 0; f < frames; ++f)
            a.samples.insert(a.samples.end(), {std::sin(f * 0.01f) * 0.9f, -0.5f});
        const Json w = waveform_summary(a);
        const std::int64_t bins = w["bins"].get<std::int64_t>();
        QCOMPARE(bins, std::min<std::int64_t>(frames, 4096));
        QCOMPARE(w["peaks"].size(), std::size_t(2));
        for (int f = 0; f < frames; ++f) {
            // Bin b starts at frame b × frames / bins, rounded down, and this is the inverse. With
            // 10,007 frames, frames 0 and 1 give 4095 / 10007 and 8191 / 10007, both bin 0; frame
            // 2 gives 12287 / 10007, bin 1. The last frame gives 4095, inside the array.
            const std::int64_t bin = (std::int64_t(f + 1) * bins - 1) / frames;
            const double s = a.samples[std::size_t(f * 2)];
            // The slack of 1e-4 leaves room for rounding in the summary's numbers.
            QVERIFY(w["peaks"][0]["min"][bin].get<double>() <= s + 1e-4);
            QVERIFY(w["peaks"][0]["max"][bin].get<double>() >= s - 1e-4);
        }
        // RMS squares the samples, so a constant -0.5 comes out as positive 0.5.
        QCOMPARE(w["peaks"][1]["rms"][0].get<double>(), 0.5);
    }
};

QTEST_GUILESS_MAIN(AudioCodecTest)
#include "test_audio_codec.moc"
