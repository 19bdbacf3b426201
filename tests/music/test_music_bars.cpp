// Bars and beats along the meter map: where each tick falls, and which marks
// a ruler draws at a given spacing.
#include <QtTest/QtTest>

#include "music/music_bars.h"
#include "music/music_operations.h"

using namespace talvenor;

Q_DECLARE_METATYPE(talvenor::BarBeat)

namespace {

MusicMeter meter(std::int64_t tick, std::int64_t numerator, std::int64_t denominator) {
    MusicMeter m;
    m.tick = tick;
    m.numerator = numerator;
    m.denominator = denominator;
    return m;
}

// Two bars of 4/4, two of 3/4, two of 6/8 at 480 ticks per quarter.
MusicDocument three_meters() {
    MusicDocument d = new_music_document();
    d.ppq = 480;
    // A 4/4 bar is 4 × 480 = 1920 ticks, so two end at 3840. A 3/4 bar is 1440, giving 6720, and a
    // 6/8 bar is six eighths of 240, also 1440, giving 9600. Each meter therefore starts on a bar
    // line.
    d.meters = {meter(0, 4, 4), meter(3840, 3, 4), meter(6720, 6, 8)};
    d.length_ticks = 9600;
    return d;
}

// A 3/4 meter arrives a quarter into the second bar of 4/4.
MusicDocument cut_short() {
    MusicDocument d = new_music_document();
    d.ppq = 480;
    // Bar 2 would run from 1920 to 3840, but the new meter at 2400 leaves it one quarter long.
    d.meters = {meter(0, 4, 4), meter(2400, 3, 4)};
    d.length_ticks = 7680;
    return d;
}

// One tick per quarter in 6/8: an eighth is half a tick.
MusicDocument half_tick_beats() {
    MusicDocument d = new_music_document();
    d.ppq = 1;
    // A bar is six half ticks, or 3 ticks, so beats 1, 3 and 5 start on whole ticks and beats 2, 4
    // and 6 fall between them.
    d.meters = {meter(0, 6, 8)};
    d.length_ticks = 16;
    return d;
}

QString marks_text(const std::vector<BarMark>& marks) {
    QStringList out;
    for (const BarMark& m : marks)
        out << QStringLiteral("%1@%2.%3").arg(m.tick).arg(m.bar).arg(m.beat);
    return out.join(' ');
}

}  // namespace

class TestMusicBars : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void bar_beat_data() {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<qint64>("tick");
        QTest::addColumn<qint64>("bar");
        QTest::addColumn<qint64>("beat");
        QTest::addColumn<qint64>("offset");
        QTest::newRow("start") << 0 << qint64(0) << qint64(1) << qint64(1) << qint64(0);
        QTest::newRow("second beat") << 0 << qint64(480) << qint64(1) << qint64(2) << qint64(0);
        QTest::newRow("inside a beat") << 0 << qint64(500) << qint64(1) << qint64(2) << qint64(20);
        QTest::newRow("last tick of bar 1")
            << 0 << qint64(1919) << qint64(1) << qint64(4) << qint64(479);
        QTest::newRow("bar 2") << 0 << qint64(1920) << qint64(2) << qint64(1) << qint64(0);
        QTest::newRow("3/4 starts bar 3")
            << 0 << qint64(3840) << qint64(3) << qint64(1) << qint64(0);
        QTest::newRow("3/4 third beat") << 0 << qint64(4800) << qint64(3) << qint64(3) << qint64(0);
        QTest::newRow("3/4 bar 4") << 0 << qint64(5280) << qint64(4) << qint64(1) << qint64(0);
        QTest::newRow("6/8 starts bar 5")
            << 0 << qint64(6720) << qint64(5) << qint64(1) << qint64(0);
        // Bar 6 starts at 6720 + 1440 = 8160, and 8400 is one eighth of 240 ticks later, so beat
        // 2. Beats follow the meter's denominator, not the quarter.
        QTest::newRow("6/8 eighths") << 0 << qint64(8400) << qint64(6) << qint64(2) << qint64(0);
        // The end of the song is a valid position and reads as the start of a bar that would
        // follow.
        QTest::newRow("song end") << 0 << qint64(9600) << qint64(7) << qint64(1) << qint64(0);
        QTest::newRow("cut bar") << 1 << qint64(2000) << qint64(2) << qint64(1) << qint64(80);
        // A meter change opens a new bar even in the middle of one, so the shortened bar 2 still
        // counts and this is bar 3.
        QTest::newRow("cut bar counts") << 1 << qint64(2400) << qint64(3) << qint64(1) << qint64(0);
        // Tick 1 is two eighths into the bar, so it reads as beat 3 with no offset; beat 2 began
        // at half a tick.
        QTest::newRow("half-tick eighths") << 2 << qint64(1) << qint64(1) << qint64(3) << qint64(0);
        QTest::newRow("half-tick bar 2") << 2 << qint64(3) << qint64(2) << qint64(1) << qint64(0);
    }
    void bar_beat() {
        QFETCH(int, fixture);
        QFETCH(qint64, tick);
        QFETCH(qint64, bar);
        QFETCH(qint64, beat);
        QFETCH(qint64, offset);
        // The fixture column picks the document: 0 for three_meters, 1 for cut_short and 2 for
        // half_tick_beats.
        const MusicDocument d = fixture == 0   ? three_meters()
                                : fixture == 1 ? cut_short()
                                               : half_tick_beats();
        const BarBeat got = bar_beat_at(d, tick);
        QCOMPARE(QStringLiteral("%1.%2+%3").arg(got.bar).arg(got.beat).arg(got.offset),
                 QStringLiteral("%1.%2+%3").arg(bar).arg(beat).arg(offset));
    }

    void marks_data() {
        QTest::addColumn<int>("fixture");
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<QString>("marks");
        // The window includes its last tick: 4800 is listed. Spacing is the least distance in
        // ticks between marks, and beats of 480 clear 400.
        QTest::newRow("every beat across a meter change")
            << 0 << qint64(0) << qint64(4800) << 400.0
            << "0@1.1 480@1.2 960@1.3 1440@1.4 1920@2.1 2400@2.2 2880@2.3 3360@2.4 "
               "3840@3.1 4320@3.2 4800@3.3";
        QTest::newRow("every bar, song end included")
            << 0 << qint64(0) << qint64(9600) << 1000.0
            << "0@1.1 1920@2.1 3840@3.1 5280@4.1 6720@5.1 8160@6.1 9600@7.1";
        // Quarters of 480 ticks clear a spacing of 300, but eighths of 240 don't, so from 6720 on
        // only bar starts are marked. The choice is made per meter, not once for the window.
        QTest::newRow("eighths only where they are long enough")
            << 0 << qint64(5280) << qint64(8200) << 300.0
            << "5280@4.1 5760@4.2 6240@4.3 6720@5.1 8160@6.1";
        // The longest bar, 1920 ticks, is below 3000, so whole bars are skipped. Bars 1 and 5
        // remain, and bar 7 at 9600 gets no mark although the window reaches it.
        QTest::newRow("every fourth bar counts from bar 1")
            << 0 << qint64(0) << qint64(9600) << 3000.0 << "0@1.1 6720@5.1";
        // The bar began at 1920, before the window, yet the mark at 2400 keeps its number within
        // that bar.
        QTest::newRow("a window inside a bar")
            << 0 << qint64(2000) << qint64(2500) << 400.0 << "2400@2.2";
        QTest::newRow("cut bar then 3/4")
            << 1 << qint64(1920) << qint64(3360) << 400.0 << "1920@2.1 2400@3.1 2880@3.2 3360@3.3";
        // Eighths of 0.5 tick clear 0.4, so beats are drawn. Beat 2 starts at 0.5 and would move
        // up to tick 1, where beat 3 starts, and the tick carries a single mark, for beat 3.
        QTest::newRow("half-tick beats start on the next tick")
            << 2 << qint64(0) << qint64(3) << 0.4 << "0@1.1 1@1.3 2@1.5 3@2.1";
    }
    void marks() {
        QFETCH(int, fixture);
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(double, spacing);
        QFETCH(QString, marks);
        const MusicDocument d = fixture == 0   ? three_meters()
                                : fixture == 1 ? cut_short()
                                               : half_tick_beats();
        QCOMPARE(marks_text(bar_marks(d, from, to, spacing)), marks);
    }
};

QTEST_APPLESS_MAIN(TestMusicBars)
#include "test_music_bars.moc"
