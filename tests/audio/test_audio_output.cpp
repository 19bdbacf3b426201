// Playback of a committed mix on a real sound server: the test starts its
// own PulseAudio daemon with a null sink (these machines have no sound card),
// so the player goes through Qt Multimedia to a real output device; it
// records the sink's monitor with parec and checks what came out: the mix's
// two tones at their frequency and level, for as long as the transport let
// them play.
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include "audio/editor/audio_editor.h"
#include "audio/editor/audio_playback.h"
#include "audio/editor/audio_transport.h"
#include "controller/controller.h"
#include "support/audio_session.h"
#include "support/pulse_daemon.h"
#include "ui/main_window.h"
#include "workspace/editors.h"

using namespace talvenor;

namespace {

constexpr std::int64_t kFrames = 48000;  // one second
constexpr std::int64_t kHalf = 24000;    // 440 Hz before, 880 Hz after
constexpr double kAmplitude = 0.5;

double tone(std::int64_t frame, int) {
    const double hz = frame < kHalf ? 440.0 : 880.0;
    return kAmplitude * std::sin(2 * M_PI * hz * double(frame) / 48000.0);
}

// What a row expects to hear, in order: each stretch's length in seconds
// (with its tolerance) and the tone at its start and at its end.
struct Stretch {
    double seconds;
    double tolerance;
    double first_hz;
    double last_hz;
};
using Stretches = QList<Stretch>;

}  // namespace

Q_DECLARE_METATYPE(Stretches)

class AudioOutputTest : public QObject {
    Q_OBJECT
    test::PulseDaemon daemon;
    std::unique_ptr<test::AudioSessionFixture> fixture;
    std::unique_ptr<MainWindow> page;
    Controller* controller = nullptr;
    AudioEditor* editor = nullptr;
    AudioPlayback* player = nullptr;

    void click(const char* name) {
        auto* b = editor->findChild<QPushButton*>(name);
        QVERIFY2(b && b->isEnabled(), name);
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void seek_to(std::int64_t sample) {
        auto* box = editor->findChild<QSpinBox*>("audioPosition");
        QVERIFY(box && box->isEnabled());
        box->setFocus();
        box->selectAll();
        QTest::keyClicks(box, QString::number(sample));
        QTest::keyClick(box, Qt::Key_Return);
    }

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        // Started before anything here looks for audio devices.
        const QString why = daemon.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        const QByteArray mix = test::pcm16_wav(kFrames, 2, tone);
        fixture = std::make_unique<test::AudioSessionFixture>();
        const QString manifest = fixture->write(mix, kFrames, mix, test::two_bin_waveform(kFrames));
        page = std::make_unique<MainWindow>(nullptr, make_document_editor);
        controller = new Controller(page.get(), manifest);
        page->resize(1280, 800);
        page->show();
        editor = qobject_cast<AudioEditor*>(page->_audio_editor);
        player = audio_playback_of(page.get());
        QVERIFY(editor && player);
        QTRY_VERIFY_WITH_TIMEOUT(editor->playback_ready(), 10000);
        QCOMPARE(player->frames(), kFrames);
    }

    void cleanupTestCase() {
        if (controller) controller->close();
        page.reset();
        daemon.stop();
        QVERIFY(!daemon.running());
    }

    void transport_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<Stretches>("heard");
        // Lengths of the rows that stop or pause are filled in from where the
        // player was when the button was pressed.
        QTest::newRow("play to the end") << "play" << Stretches{{1.0, 0.03, 440, 880}};
        QTest::newRow("pause, then resume")
            << "pause" << Stretches{{-1, 0, 440, 440}, {-1, 0, 0, 880}};
        QTest::newRow("seek, then play") << "seek" << Stretches{{0.5, 0.03, 880, 880}};
        QTest::newRow("seek while playing") << "seek playing" << Stretches{{-1, 0, 440, 880}};
        QTest::newRow("stop midway") << "stop" << Stretches{{-1, 0, 440, 440}};
    }
    void transport() {
        QFETCH(QString, script);
        QFETCH(Stretches, heard);
        click("audioStop");
        QCOMPARE(player->state(), QStringLiteral("stopped"));
        QCOMPARE(player->position(), 0);
        test::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), "parec must be installed");
        QTest::qWait(200);

        std::int64_t acted_at = 0;
        if (script == "seek") {
            seek_to(kHalf);
            QCOMPARE(player->position(), kHalf);
            QCOMPARE(player->state(), QStringLiteral("stopped"));
        }
        click("audioPlay");
        QCOMPARE(player->state(), QStringLiteral("playing"));
        if (script == "pause" || script == "stop" || script == "seek playing") {
            QTRY_VERIFY_WITH_TIMEOUT(player->position() >= 14400, 5000);
            if (script == "pause") click("audioPause");
            if (script == "stop") click("audioStop");
            if (script == "seek playing") seek_to(36000);
        }
        if (script == "pause") {
            QCOMPARE(player->state(), QStringLiteral("paused"));
            acted_at = player->position();
            QTest::qWait(500);
            QCOMPARE(player->position(), acted_at);
            click("audioPlay");
        }
        if (script == "stop") {
            QCOMPARE(player->state(), QStringLiteral("stopped"));
            QCOMPARE(player->position(), 0);
            QTest::qWait(700);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(player->state() == "stopped" && player->position() == kFrames,
                                     5000);
            QTest::qWait(500);
        }
        recorder.stop();

        const std::vector<float> left = recorder.left();
        // A seek restarts the output; a short break there is one stretch.
        const std::vector<test::HeardSegment> segments = test::heard_segments(left, 0.02, 120);
        QString seen;
        for (const auto& s : segments)
            seen += QString("[%1 s %2 Hz rms %3] ")
                        .arg(s.seconds(), 0, 'f', 3)
                        .arg(s.frequency, 0, 'f', 1)
                        .arg(s.rms, 0, 'f', 3);
        QVERIFY2(!segments.empty(), "nothing reached the sink");
        qInfo("heard %s", qPrintable(seen));
        QVERIFY2(int(segments.size()) == heard.size(), qPrintable(seen));
        // The tail after the last stretch is silence: nothing plays on after the end or a stop.
        QVERIFY2(left.size() - std::size_t(segments.back().last) > 48000 * 3 / 10,
                 qPrintable(seen));
        for (int i = 0; i < heard.size(); ++i) {
            const test::HeardSegment& s = segments[std::size_t(i)];
            Stretch want = heard[i];
            const qsizetype window = 48000 / 10;
            QVERIFY2(s.last - s.first > 2 * window, qPrintable(seen));
            // Level: a sine of amplitude 0.5 has an RMS of 0.354.
            for (qsizetype from : {s.first, s.last - window})
                QVERIFY2(std::fabs(test::rms_of(left, from, from + window) -
                                   kAmplitude / std::sqrt(2.0)) < 0.02,
                         qPrintable(seen));
            const double firstHz = test::frequency_of(left, s.first, s.first + window);
            const double lastHz = test::frequency_of(left, s.last - window, s.last);
            if (want.first_hz > 0)
                QVERIFY2(std::fabs(firstHz - want.first_hz) < want.first_hz * 0.03,
                         qPrintable(seen + QString::number(firstHz)));
            QVERIFY2(std::fabs(lastHz - want.last_hz) < want.last_hz * 0.03,
                     qPrintable(seen + QString::number(lastHz)));
            if (want.seconds > 0)
                QVERIFY2(std::fabs(s.seconds() - want.seconds) < want.tolerance, qPrintable(seen));
        }
        if (script == "pause") {
            // Nothing is lost or repeated around the pause, and the pause is heard as silence.
            const double total = segments[0].seconds() + segments[1].seconds();
            QVERIFY2(std::fabs(total - 1.0) < 0.03, qPrintable(seen));
            QVERIFY2(double(segments[1].first - segments[0].last) / 48000 > 0.4, qPrintable(seen));
            QVERIFY2(segments[0].seconds() <= double(acted_at) / 48000 + 0.03, qPrintable(seen));
        }
        if (script == "stop") {
            QVERIFY2(segments[0].seconds() > 0.1 && segments[0].seconds() < 0.6, qPrintable(seen));
        }
        if (script == "seek playing") {
            // Up to the seek at 0.3 s or a little later, then the last quarter second.
            QVERIFY2(segments[0].seconds() > 0.25 + 0.2 && segments[0].seconds() < 0.85,
                     qPrintable(seen));
        }
    }
};

QTEST_MAIN(AudioOutputTest)
#include "test_audio_output.moc"
