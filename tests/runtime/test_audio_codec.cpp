// The writer's sound: WAV files made by ffmpeg in many flavours decode to
// 48 kHz, canonical assets round-trip, the mix follows gains, fades, mute and
// solo, and the waveform summary agrees with how the timeline picks bins.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cmath>

#include "audio_codec.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// One second of a 0.5 amplitude 1 kHz tone in the given format.
QByteArray ffmpeg_file(const QStringList& output, const QString& suffix = ".wav",
                       int channels = 1) {
    QTemporaryDir dir;
    const QString path = dir.path() + "/out" + suffix;
    QStringList tone;
    for (int c = 0; c < channels; ++c) tone << "0.5*sin(2*PI*1000*t)";
    QStringList args{"-hide_banner",
                     "-loglevel",
                     "error",
                     "-f",
                     "lavfi",
                     "-i",
                     "aevalsrc=" + tone.join('|') + ":s=48000:d=1"};
    args << output << path;
    QProcess p;
    p.start("ffmpeg", args);
    p.waitForFinished(60000);
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

PcmAudio constant(int channels, std::int64_t frames, float value) {
    PcmAudio a;
    a.channels = channels;
    a.frames = frames;
    a.samples.assign(std::size_t(frames * channels), value);
    return a;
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
        QVERIFY2(bytes.startsWith("RIFF"), "ffmpeg wrote no WAV");
        const PcmAudio a = decode_wav(bytes);
        QCOMPARE(a.channels, channels);
        QVERIFY2(std::llabs(a.frames - 48000) <= 48, qPrintable(QString::number(a.frames)));
        QCOMPARE(std::size_t(a.frames * a.channels), a.samples.size());
        // The tone keeps its level through decoding and resampling.
        QVERIFY2(std::fabs(peak(a) - 0.5f) < 0.03f, qPrintable(QString::number(peak(a))));
        // Stored as an asset and read again: the same samples within one step of 16 bits.
        const PcmAudio again = decode_wav(encode_wav_pcm16(a));
        QCOMPARE(again.frames, a.frames);
        for (std::size_t i = 0; i < a.samples.size(); i += 97)
            QVERIFY(std::fabs(again.samples[i] - a.samples[i]) <= 1.0f / 32767.0f + 1e-6f);
    }

    void refuses_what_it_cannot_store_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("message");
        QTest::newRow("not audio") << QByteArray("RIFF\x10\0\0\0WAVEjunkjunk", 20)
                                   << "The audio file could not be decoded";
        QTest::newRow("three channels")
            << ffmpeg_file({"-ar", "48000", "-c:a", "pcm_s16le"}, ".wav", 3)
            << "Only mono and stereo audio is supported";
        QTest::newRow("an AIFF file")
            << ffmpeg_file({"-ar", "48000"}, ".aiff") << "The audio file is not a WAV file";
    }
    void refuses_what_it_cannot_store() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, message);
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
        QTest::newRow("clip and track gain") << "clip_gain=2 track_gain=1.5" << 20 << 0.75 << 0.75;
        QTest::newRow("loud sum is clipped") << "clip_gain=4 track_gain=4" << 20 << 1.0 << 1.0;
        QTest::newRow("muted clip") << "clip_mute" << 20 << 0.0 << 0.0;
        QTest::newRow("muted track") << "track_mute" << 20 << 0.0 << 0.0;
        QTest::newRow("another track soloed") << "other_solo" << 20 << 0.0 << 0.0;
        QTest::newRow("this track soloed") << "self_solo" << 20 << 0.25 << 0.25;
        QTest::newRow("fade-in starts silent") << "fade_in=10" << 10 << 0.0 << 0.0;
        QTest::newRow("half way into the fade-in") << "fade_in=10" << 15 << 0.125 << 0.125;
        QTest::newRow("last sample of a fade-out") << "fade_out=10" << 109 << 0.0 << 0.0;
        QTest::newRow("stereo asset into a mono mix")
            << "stereo_asset mono_doc" << 20 << 0.25 << 0.25;
    }
    void mixes() {
        QFETCH(QString, setup);
        QFETCH(int, frame);
        QFETCH(double, left);
        QFETCH(double, right);
        const QStringList words = setup.split(' ', Qt::SkipEmptyParts);
        auto value = [&](const QString& key, double fallback) {
            for (const QString& w : words)
                if (w.startsWith(key + "=")) return w.mid(key.size() + 1).toDouble();
            return fallback;
        };
        AudioDocument doc = new_audio_document();
        doc.length_samples = 200;
        if (words.contains("mono_doc")) doc.channels = 1;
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
        if (mix.channels == 2)
            QVERIFY(std::fabs(mix.samples[std::size_t(frame * 2 + 1)] - right) < 1e-5);
    }

    void waveform_bins_hold_the_frames_the_timeline_maps_to_them_data() {
        QTest::addColumn<int>("frames");
        QTest::newRow("fewer frames than bins") << 10;
        QTest::newRow("exactly the bins") << 4096;
        QTest::newRow("not a multiple") << 10007;
    }
    void waveform_bins_hold_the_frames_the_timeline_maps_to_them() {
        QFETCH(int, frames);
        PcmAudio a;
        a.channels = 2;
        a.frames = frames;
        for (int f = 0; f < frames; ++f)
            a.samples.insert(a.samples.end(), {std::sin(f * 0.01f) * 0.9f, -0.5f});
        const Json w = waveform_summary(a);
        const std::int64_t bins = w["bins"].get<std::int64_t>();
        QCOMPARE(bins, std::min<std::int64_t>(frames, 4096));
        QCOMPARE(w["peaks"].size(), std::size_t(2));
        for (int f = 0; f < frames; ++f) {
            const std::int64_t bin = (std::int64_t(f + 1) * bins - 1) / frames;
            const double s = a.samples[std::size_t(f * 2)];
            QVERIFY(w["peaks"][0]["min"][bin].get<double>() <= s + 1e-4);
            QVERIFY(w["peaks"][0]["max"][bin].get<double>() >= s - 1e-4);
        }
        QCOMPARE(w["peaks"][1]["rms"][0].get<double>(), 0.5);
    }
};

QTEST_GUILESS_MAIN(AudioCodecTest)
#include "test_audio_codec.moc"
