// The player of the committed mix, over a sink the test drives: what it
// reports at each step, where it resumes, and how it ends or fails.
#include <QSignalSpy>
#include <QtEndian>
#include <QtTest>

#include "audio/editor/audio_playback.h"
#include "shell/i18n.h"

using namespace talvenor;

namespace {

// Builds a 44-byte RIFF/WAVE header followed by filler samples. The sizes in the header come from
// the full frame count, and cut shortens only the payload: 100 stereo 16-bit frames declare 400
// bytes, and a cut of 10 leaves 390 behind that claim.
QByteArray wav(int rate, int bits, int channels, qint64 frames, qint64 cut = 0) {
    const quint32 data = quint32(frames * channels * bits / 8);
    QByteArray out;
    // WAV fields are little-endian whatever the host is, so each number is converted before its
    // bytes are appended.
    const auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        out.append(b, 4);
    };
    const auto u16 = [&](quint16 v) {
        char b[2];
        qToLittleEndian(v, b);
        out.append(b, 2);
    };
    out += "RIFF";
    // The RIFF size leaves out its own 8-byte chunk header: 4 bytes of "WAVE", 24 of the format
    // chunk and 8 of the data chunk's header make 36.
    u32(36 + data);
    out += "WAVEfmt ";
    // The format chunk has a 16-byte body, and the format tag 1 that follows means plain PCM.
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * channels * bits / 8));
    u16(quint16(channels * bits / 8));
    u16(quint16(bits));
    out += "data";
    u32(data);
    out += QByteArray(qsizetype(data - cut), '\x01');
    return out;
}

// A sink with no clock and no thread: played time moves only when a test writes usecs, and states
// such as Idle are set by hand, so each position the player reports can be worked out exactly.
struct FakeSink : PlaybackSink {
    qint64 usecs = 0;
    State now = State::Active;
    bool error = false;
    bool failStart = false;
    QIODevice* source = nullptr;
    // Keeps the device but reads nothing from it, so source->pos() still shows where the player
    // placed it. A failed start shows only through has_error(), as the state is left alone.
    void start(QIODevice* s) override {
        source = s;
        error = failStart;
    }
    void suspend() override { now = State::Suspended; }
    void resume() override { now = State::Active; }
    void stop() override { now = State::Stopped; }
    qint64 processed_usecs() const override { return usecs; }
    State state() const override { return now; }
    bool has_error() const override { return error; }
};

}  // namespace

// Each test builds a player with player(), loads a generated mix, then alternates between setting
// the fake sink's fields and calling tick() so that the player notices them. Results are read from
// the player's getters and from the arguments of its changed signal: state, position, message.
class AudioPlaybackTest : public QObject {
    Q_OBJECT

    FakeSink* sink = nullptr;  // the latest sink made; owned by the player
    // Sinks created since the last player() call; it tells a resumed sink from a replaced one.
    int made = 0;
    int lastChannels = 0;
    bool deviceWorks = true;

    // The player that tick() listens to, not owned here. It is valid only while the test holds the
    // pointer that player() returned.
    AudioPlayback* current = nullptr;

    // Replaces all three hooks of the player: the device lookup gives a null QAudioDevice, the
    // factory records each sink and its channel count, and the format check answers with
    // deviceWorks. No sound hardware is needed.
    std::unique_ptr<AudioPlayback> player() {
        made = 0;
        sink = nullptr;
        auto p = std::make_unique<AudioPlayback>(
            nullptr, [] { return QAudioDevice(); },
            [this](const QAudioDevice&, const QAudioFormat& f, QObject*) {
                ++made;
                lastChannels = f.channelCount();
                auto s = std::make_unique<FakeSink>();
                sink = s.get();
                return std::unique_ptr<PlaybackSink>(std::move(s));
            },
            [this](const QAudioDevice&, const QAudioFormat&) { return deviceWorks; });
        current = p.get();
        return p;
    }
    // Lets the 40 ms timer fire once: waits for its report, however loaded the machine.
    void tick() {
        // The spy must exist before the wait, as it sees only later signals. The wait ends at the
        // first report or after 5 s, and its result is ignored, so a missing report surfaces in
        // the comparisons that follow tick().
        QSignalSpy report(current, &AudioPlayback::changed);
        report.wait(5000);
    }

  private Q_SLOTS:
    // Qt Test runs this before every test function and every data row, so the "no device" row
    // cannot leave deviceWorks false for the next one.
    void init() {
        set_language(QStringLiteral("en"));
        deviceWorks = true;
    }

    void refused_mixes_data() {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("message");
        QTest::newRow("44.1 kHz") << wav(44100, 16, 2, 100)
                                  << "Playback requires the verified 48 kHz PCM16 mix";
        QTest::newRow("8-bit") << wav(48000, 8, 2, 100)
                               << "Playback requires the verified 48 kHz PCM16 mix";
        QTest::newRow("three channels")
            << wav(48000, 16, 3, 100) << "Playback requires the verified 48 kHz PCM16 mix";
        QTest::newRow("not a WAV") << QByteArray("hello there, not audio")
                                   << "Playback requires the verified 48 kHz PCM16 mix";
        // The format is acceptable here, so an empty mix is refused by the length check, with its
        // own message.
        QTest::newRow("no frames")
            << wav(48000, 16, 2, 0) << "Playback duration exceeds the audio document limit";
        // The header promises 400 bytes and 390 are present.
        QTest::newRow("data shorter than said")
            << wav(48000, 16, 2, 100, 10) << "Truncated playback mix";
    }
    void refused_mixes() {
        QFETCH(QByteArray, content);
        QFETCH(QString, message);
        auto p = player();
        try {
            p->load(content, QStringLiteral("k"));
            // QFAIL records the failure and returns; it is reached only if load() did not throw.
            QFAIL("loaded");
        } catch (const AudioPlaybackError& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        QCOMPARE(p->frames(), 0);
        p->play();
        QCOMPARE(made, 0);  // nothing loaded, nothing played
    }

    void pause_resumes_where_it_stopped() {
        auto p = player();
        QSignalSpy changed(p.get(), &AudioPlayback::changed);
        p->load(wav(48000, 16, 2, 96000), QStringLiteral("r1"));
        p->play();
        QCOMPARE(p->state(), QStringLiteral("playing"));
        QCOMPARE(sink->source->pos(), 0);
        // Half a second at 48 kHz is 500000 * 48000 / 1000000 = 24000 frames.
        sink->usecs = 500000;
        tick();
        QCOMPARE(p->position(), 24000);
        p->pause();
        QCOMPARE(p->state(), QStringLiteral("paused"));
        QCOMPARE(sink->now, PlaybackSink::State::Suspended);
        QTest::qWait(100);  // no timer runs while paused
        QCOMPARE(p->position(), 24000);
        p->play();
        QCOMPARE(made, 1);  // the same sink resumes
        // The sink's count runs on across the pause, so 0.75 s in total gives frame 36000, not
        // 24000 plus 36000.
        sink->usecs = 750000;
        tick();
        QCOMPARE(p->position(), 36000);  // no gap in the count

        // The end of the mix: the last report is the whole length, stopped.
        sink->usecs = 2000000;
        // Two seconds is all 96000 frames; Idle is how the sink says that it has run out of data.
        sink->now = PlaybackSink::State::Idle;
        tick();
        QCOMPARE(p->state(), QStringLiteral("stopped"));
        QCOMPARE(p->position(), 96000);
        QCOMPARE(changed.last().at(0).toString(), QStringLiteral("stopped"));
        QCOMPARE(changed.last().at(1).toLongLong(), 96000);

        // Play at the end starts again from the beginning.
        p->play();
        QCOMPARE(p->position(), 0);
        QCOMPARE(sink->source->pos(), 0);
    }

    // Valid targets run from 0 to the frame count inclusive: -1 and 96001 are ignored, while 96000
    // is accepted as the end.
    void seeking() {
        auto p = player();
        p->load(wav(48000, 16, 2, 96000), QStringLiteral("r1"));
        p->seek(-1);
        p->seek(96001);
        QCOMPARE(p->position(), 0);
        p->play();
        p->seek(48000);  // while playing: plays on from there
        QCOMPARE(p->state(), QStringLiteral("playing"));
        // One sink from play() and a second from the seek: moving while playing replaces the sink
        // instead of reusing it.
        QCOMPARE(made, 2);
        // The source counts bytes of sample data without the WAV header, and a stereo 16-bit frame
        // takes 4 bytes.
        QCOMPARE(sink->source->pos(), 48000 * 4);
        p->seek(96000);  // to the end: stops there and does not restart
        QCOMPARE(p->state(), QStringLiteral("stopped"));
        QCOMPARE(p->position(), 96000);
        QCOMPARE(made, 2);
        // The position is at the end here, so this play starts over from frame 0 before it is
        // paused.
        p->play();
        p->pause();
        p->seek(1000);  // while paused: stopped at the new place
        QCOMPARE(p->state(), QStringLiteral("stopped"));
        QCOMPARE(p->position(), 1000);
    }

    // The key passed with the mix matters: loading the same bytes under the same key leaves
    // playback alone, while the same bytes under "r2" stop it and return to frame 0.
    void loading_the_same_mix_keeps_playing() {
        auto p = player();
        const QByteArray mix = wav(48000, 16, 1, 48000);
        p->load(mix, QStringLiteral("r1"));
        p->play();
        QCOMPARE(lastChannels, 1);  // a mono mix plays through a one-channel format
        sink->usecs = 250000;
        tick();
        p->load(mix, QStringLiteral("r1"));
        QCOMPARE(p->state(), QStringLiteral("playing"));
        QCOMPARE(made, 1);
        p->load(mix, QStringLiteral("r2"));
        QCOMPARE(p->state(), QStringLiteral("stopped"));
        QCOMPARE(p->position(), 0);
    }

    void failures_data() {
        QTest::addColumn<QString>("failure");
        QTest::addColumn<QString>("message");
        QTest::newRow("no device") << "device"
                                   << "No output device supports this audio format.";
        QTest::newRow("sink cannot start") << "start"
                                           << "Audio playback could not start.";
        QTest::newRow("device stops") << "stops"
                                      << "The audio output device stopped unexpectedly.";
    }
    void failures() {
        QFETCH(QString, failure);
        QFETCH(QString, message);
        auto p = player();
        QSignalSpy changed(p.get(), &AudioPlayback::changed);
        p->load(wav(48000, 16, 2, 96000), QStringLiteral("r1"));
        // Changed only after load(), so the refusal comes from play().
        deviceWorks = failure != "device";
        if (failure == "start") {
            // The next sink made fails as it starts.
            p->play();
            p->stop();
            sink = nullptr;
        }
        if (failure == "start") {
            // This row needs its own factory, because failStart must be set before the player
            // receives the sink and calls start() on it.
            auto q = std::make_unique<AudioPlayback>(
                nullptr, [] { return QAudioDevice(); },
                [](const QAudioDevice&, const QAudioFormat&, QObject*) {
                    auto s = std::make_unique<FakeSink>();
                    s->failStart = true;
                    return std::unique_ptr<PlaybackSink>(std::move(s));
                },
                [](const QAudioDevice&, const QAudioFormat&) { return true; });
            QSignalSpy qChanged(q.get(), &AudioPlayback::changed);
            q->load(wav(48000, 16, 2, 96000), QStringLiteral("r1"));
            q->play();
            QCOMPARE(q->state(), QStringLiteral("stopped"));
            QCOMPARE(qChanged.last().at(2).value<LocalizedText>().text(), message);
            return;
        }
        p->play();
        if (failure == "stops") {
            // 0.1 s is 4800 frames. Stopped together with an error marks a failure, unlike the
            // Idle state at the end of a mix.
            sink->usecs = 100000;
            sink->now = PlaybackSink::State::Stopped;
            sink->error = true;
            tick();
            QCOMPARE(p->position(), 4800);  // stays where it failed
        }
        // The "device" row arrives here without a tick(), so its failure must be reported within
        // play() itself.
        QCOMPARE(p->state(), QStringLiteral("stopped"));
        QCOMPARE(changed.last().at(0).toString(), QStringLiteral("stopped"));
        QCOMPARE(changed.last().at(2).value<LocalizedText>().text(), message);
    }
};

// Supplies main() with the application object and runs the slots; the player's timer depends on
// its event loop.
QTEST_MAIN(AudioPlaybackTest)
#include "test_audio_playback.moc"
