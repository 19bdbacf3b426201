// Music heard on a real sound server: the test starts its own PulseAudio
// daemon with a null sink, drives the music editor with real clicks and keys
// (the play button, Space, a key of the key column, a drawn note) and records
// the sink's monitor with parec. It checks the pitch that was heard, which
// tracks were heard, and when each note started.
#include <QCheckBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QtTest>
#include <cmath>

#include "music/editor/music_editor.h"
#include "music/editor/music_playback.h"
#include "support/pulse_daemon.h"

using namespace talvenor;

namespace {

std::shared_ptr<const MusicDocument> song(const QString& text) {
    return std::make_shared<const MusicDocument>(
        validate_music_document(Json::parse(text.toStdString())));
}

// One track per pitch list entry; notes of 240 ticks (a quarter second at
// 120 per minute) at the given ticks.
QString song_text(const QString& tracks,
                  const QString& tempos = R"([{"tick": 0, "us_per_quarter": 500000}])",
                  int length = 1920) {
    return QStringLiteral(R"({"kind": "talvenor.music", "v": 1, "ppq": 480, "length_ticks": %1,
        "tempos": %2, "meters": [{"tick": 0, "numerator": 4, "denominator": 4}],
        "tracks": [%3]})")
        .arg(length)
        .arg(tempos, tracks);
}

// Program 73, a flute: close to a sine, and it holds its level while a note lasts.
QString track(const QString& id, int channel, const QString& notes, bool mute = false,
              bool solo = false, int program = 73) {
    return QStringLiteral(R"({"id": "%1", "name": "%1", "channel": %2, "program": %3,
        "mute": %4, "solo": %5, "notes": [%6]})")
        .arg(id)
        .arg(channel)
        .arg(program)
        .arg(QLatin1String(mute ? "true" : "false"), QLatin1String(solo ? "true" : "false"), notes);
}

QString note(const QString& id, int tick, int pitch, int duration) {
    return QStringLiteral(
               R"({"id": "%1", "tick": %2, "pitch": %3, "duration": %4, "velocity": 110})")
        .arg(id)
        .arg(tick)
        .arg(pitch)
        .arg(duration);
}

// The strength of one frequency in samples[from, to) (Goertzel), as the
// amplitude of a sine that would give it.
double level_at(const std::vector<float>& s, qsizetype from, qsizetype to, double hz) {
    const double w = 2 * M_PI * hz / test::kSinkRate;
    const double c = 2 * std::cos(w);
    double a = 0, b = 0;
    for (qsizetype i = from; i < to; ++i) {
        const double n = double(s[std::size_t(i)]) + c * a - b;
        b = a;
        a = n;
    }
    const double power = a * a + b * b - c * a * b;
    return 2 * std::sqrt(std::max(0.0, power)) / double(to - from);
}

// The fundamental of samples[from, to) by autocorrelation over 80 to 2000 Hz.
double pitch_of(const std::vector<float>& s, qsizetype from, qsizetype to) {
    const int minLag = test::kSinkRate / 2000, maxLag = test::kSinkRate / 80;
    std::vector<double> r(std::size_t(maxLag + 2), 0);
    for (int lag = minLag; lag <= maxLag + 1; ++lag) {
        double sum = 0, e1 = 0, e2 = 0;
        for (qsizetype i = from; i + lag < to; ++i) {
            const double x = s[std::size_t(i)], y = s[std::size_t(i + lag)];
            sum += x * y;
            e1 += x * x;
            e2 += y * y;
        }
        r[std::size_t(lag)] = sum / std::sqrt(e1 * e2 + 1e-12);
    }
    // The first peak close to the best one: a period, not a multiple of it.
    double best = 0;
    for (int lag = minLag; lag <= maxLag; ++lag) best = std::max(best, r[std::size_t(lag)]);
    for (int lag = minLag + 1; lag <= maxLag; ++lag) {
        const double v = r[std::size_t(lag)];
        if (v > 0.9 * best && v >= r[std::size_t(lag - 1)] && v >= r[std::size_t(lag + 1)]) {
            const double a = r[std::size_t(lag - 1)], c = r[std::size_t(lag + 1)];
            const double shift = 0.5 * (a - c) / (a - 2 * v + c);
            return test::kSinkRate / (lag + shift);
        }
    }
    return 0;
}

// What the recorder took in from the given frame on: a monitor that joins a
// running sink may first hand over a little of what it played before.
std::vector<float> after(const test::MonitorRecorder& recorder, qsizetype from) {
    const std::vector<float> all = recorder.left();
    return std::vector<float>(all.begin() + std::min<qsizetype>(from, qsizetype(all.size())),
                              all.end());
}

QString describe(const std::vector<test::HeardSegment>& segments) {
    QString seen;
    for (const auto& s : segments)
        seen += QStringLiteral("[at %1 s for %2 s, rms %3] ")
                    .arg(double(s.first) / test::kSinkRate, 0, 'f', 3)
                    .arg(s.seconds(), 0, 'f', 3)
                    .arg(s.rms, 0, 'f', 3);
    return seen;
}

}  // namespace

class MusicOutputTest : public QObject {
    Q_OBJECT
    test::PulseDaemon daemon;
    std::unique_ptr<MusicEditor> editor;
    int revision = 0;

    MusicPlayback* player() { return editor->playback(); }
    QPushButton* button(const char* name) { return editor->findChild<QPushButton*>(name); }

    void show(const QString& text) {
        ++revision;
        editor->receive(song(text), Json{{"sid", "s1"}, {"doc", "d1"}, {"base_rev", revision}},
                        true, QStringLiteral("k%1").arg(revision));
        QVERIFY(player()->loaded());
    }

    // Plays the shown song to its end, started by a click on Play or by
    // Space, and returns the left channel of what the sink played.
    std::vector<float> play_through(bool by_space) {
        test::MonitorRecorder recorder;
        if (!recorder.start()) qFatal("parec must be installed");
        QTest::qWait(150);
        // From the start: the playhead stays where the last song ended.
        QTest::mouseClick(button("musicStop"), Qt::LeftButton);
        if (player()->position() != 0) qFatal("Stop did not rewind");
        const qsizetype from = recorder.frames();
        if (by_space) {
            editor->roll()->setFocus();
            QTest::keyClick(editor->roll(), Qt::Key_Space);
        } else {
            QTest::mouseClick(button("musicPlay"), Qt::LeftButton);
        }
        if (player()->state() != QLatin1String("playing")) qFatal("Play did not start");
        const bool ended = QTest::qWaitFor(
            [this] { return player()->state() == QLatin1String("stopped"); }, 10000);
        if (!ended) qFatal("the song did not end");
        // The monitor hands over the end a little after the output played it.
        QTest::qWait(1200);
        recorder.stop();
        return after(recorder, from);
    }

  private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        set_language("en");
        const QString why = daemon.start();
        QVERIFY2(why.isEmpty(), qPrintable(why));
        editor = std::make_unique<MusicEditor>();
        editor->resize(1280, 800);
        editor->show();
        QApplication::setActiveWindow(editor.get());
        QVERIFY(QTest::qWaitForWindowActive(editor.get()));
        auto* sound = editor->findChild<QCheckBox*>("musicSoundNotes");
        QVERIFY(sound);
        if (!sound->isChecked()) QTest::mouseClick(sound, Qt::LeftButton);
        // The sound server's first stream and recorder of this process take
        // a while to come up; the rows measure a running server.
        test::MonitorRecorder warm;
        QVERIFY2(warm.start(), "parec must be installed");
        player()->audition(0, 0, 60);
        QTest::qWait(1500);
        player()->shutdown();
        QTest::qWait(300);
        warm.stop();
    }

    void cleanupTestCase() {
        editor.reset();
        daemon.stop();
    }

    // A4 heard at 440 Hz for as long as the note lasts, started either way.
    void one_note_data() {
        QTest::addColumn<bool>("by_space");
        QTest::newRow("play button") << false;
        QTest::newRow("space") << true;
    }
    void one_note() {
        QFETCH(bool, by_space);
        show(song_text(track("a", 0, note("n1", 480, 69, 960)),
                       R"([{"tick": 0, "us_per_quarter": 500000}])", 1920));
        const std::vector<float> left = play_through(by_space);
        const auto segments = test::heard_segments(left, 0.01, 60);
        QVERIFY2(segments.size() == 1, qPrintable(describe(segments)));
        const test::HeardSegment& s = segments.front();
        // One second of note, and its short release after it.
        QVERIFY2(s.seconds() > 0.97 && s.seconds() < 1.3, qPrintable(describe(segments)));
        const double hz = pitch_of(left, s.first + 4800, s.first + 4800 + 9600);
        QVERIFY2(std::fabs(hz - 440) < 440 * 0.01, qPrintable(QString::number(hz)));
    }

    // Which tracks are heard: A4 on one, E5 on another (not a harmonic of A4).
    void mute_and_solo_data() {
        QTest::addColumn<bool>("mute_e");
        QTest::addColumn<bool>("solo_a");
        QTest::addColumn<bool>("hear_e");
        QTest::newRow("both heard") << false << false << true;
        QTest::newRow("E muted") << true << false << false;
        QTest::newRow("A on solo") << false << true << false;
    }
    void mute_and_solo() {
        QFETCH(bool, mute_e);
        QFETCH(bool, solo_a);
        QFETCH(bool, hear_e);
        show(song_text(track("a", 0, note("n1", 480, 69, 960), false, solo_a) + "," +
                           track("e", 1, note("n2", 480, 76, 960), mute_e, false),
                       R"([{"tick": 0, "us_per_quarter": 500000}])", 1920));
        const std::vector<float> left = play_through(false);
        const auto segments = test::heard_segments(left, 0.01, 60);
        QVERIFY2(!segments.empty(), "nothing reached the sink");
        const qsizetype from = segments.front().first + 4800, to = from + 19200;
        const double a = level_at(left, from, to, 440.0);
        const double e = level_at(left, from, to, 659.26);
        const QString seen = QStringLiteral("A4 %1, E5 %2").arg(a).arg(e);
        QVERIFY2(a > 0.01, qPrintable(seen));
        if (hear_e)
            QVERIFY2(e > 0.3 * a, qPrintable(seen));
        else
            QVERIFY2(e < 0.02 * a, qPrintable(seen));
    }

    // Two notes a half note apart; a tempo change between them moves the
    // second one's start. Songs here start with a beat of silence: the
    // monitor of a sink that was idle hands over its first audio late.
    void tempo_map_data() {
        QTest::addColumn<QString>("tempos");
        QTest::addColumn<double>("gap");
        QTest::newRow("steady 120") << R"([{"tick": 0, "us_per_quarter": 500000}])" << 1.0;
        QTest::newRow("twice as fast after the first beat")
            << R"([{"tick": 0, "us_per_quarter": 500000}, {"tick": 960, "us_per_quarter": 250000}])"
            << 0.75;
        QTest::newRow("slower from the start")
            << R"([{"tick": 0, "us_per_quarter": 750000}])" << 1.5;
    }
    void tempo_map() {
        QFETCH(QString, tempos);
        QFETCH(double, gap);
        show(song_text(track("a", 0, note("n1", 480, 69, 120) + "," + note("n2", 1440, 69, 120)),
                       tempos, 1680));
        const std::vector<float> left = play_through(false);
        const auto segments = test::heard_segments(left, 0.01, 60);
        QVERIFY2(segments.size() == 2, qPrintable(describe(segments)));
        const double heard = double(segments[1].first - segments[0].first) / test::kSinkRate;
        QVERIFY2(std::fabs(heard - gap) <= 0.015,
                 qPrintable(QStringLiteral("%1 s apart; %2").arg(heard).arg(describe(segments))));
    }

    // A note sounds when drawn on the roll or when its key is pressed, and
    // not at all with the switch off.
    void placed_note_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("sound_on");
        QTest::newRow("drawn note") << "draw" << true;
        QTest::newRow("key pressed") << "key" << true;
        QTest::newRow("drawn note, switch off") << "draw" << false;
    }
    void placed_note() {
        QFETCH(QString, how);
        QFETCH(bool, sound_on);
        show(song_text(track("a", 0, QString()), R"([{"tick": 0, "us_per_quarter": 500000}])",
                       1920));
        auto* sound = editor->findChild<QCheckBox*>("musicSoundNotes");
        if (sound->isChecked() != sound_on) QTest::mouseClick(sound, Qt::LeftButton);
        QCOMPARE(sound->isChecked(), sound_on);
        PianoRoll* roll = editor->roll();
        test::MonitorRecorder recorder;
        QVERIFY2(recorder.start(), "parec must be installed");
        QTest::qWait(150);
        const QPoint where = how == "key"
                                 ? QPoint(roll->horizontal_offset + 20, PianoRoll::row_top(69) + 8)
                                 : roll->cell_position(480, 69);
        // Bring the row into view so the click lands where a person would see it.
        auto* scroll = qobject_cast<QScrollArea*>(roll->parentWidget()->parentWidget());
        QVERIFY(scroll);
        scroll->ensureVisible(where.x(), where.y());
        QTest::qWait(50);
        const qsizetype from = recorder.frames();
        QTest::mouseClick(roll, Qt::LeftButton, {}, where);
        // A monitor of a sink that was idle hands over its first audio late.
        QTest::qWait(2500);
        recorder.stop();
        const std::vector<float> left = after(recorder, from);
        const auto segments = test::heard_segments(left, 0.01, 60);
        if (!sound_on) {
            QVERIFY2(segments.empty(), qPrintable(describe(segments)));
            // The switch is remembered: the next editor starts with it off.
            MusicEditor next;
            QVERIFY(!next.findChild<QCheckBox*>("musicSoundNotes")->isChecked());
            QTest::mouseClick(sound, Qt::LeftButton);
            return;
        }
        QVERIFY2(segments.size() == 1, qPrintable(describe(segments)));
        const test::HeardSegment& s = segments.front();
        QVERIFY2(s.seconds() > 0.1 && s.seconds() < 0.6, qPrintable(describe(segments)));
        const double hz = pitch_of(left, s.first + 1200, s.first + 1200 + 3600);
        QVERIFY2(std::fabs(hz - 440) < 440 * 0.01, qPrintable(QString::number(hz)));
    }
};

QTEST_MAIN(MusicOutputTest)
#include "test_music_output.moc"
