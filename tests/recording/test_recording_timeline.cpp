/*
 * Checks how build_timeline turns a recording's length and prompt times into pieces that map
 * recorded milliseconds to playback milliseconds, and how the resulting Timeline converts times in
 * both directions. recording_with makes the input and compare_segment checks the four ends of a
 * piece. Hand-worked numbers cover ordinary use, limits, refused options and slow speeds. The last
 * tests take the exact-fraction helpers by themselves. Slots ending in _data supply rows to the
 * slot of the same name.
 */
#include <QtTest>
#include <cmath>
#include <limits>

#include "recording/exact_decimal.h"
#include "recording/timeline.h"
#include "recording_fixture.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Prompts are numbered p1, p2 and so on in the order given, even when their times repeat. Several
// tests dereference a temporary result, so the Recording is gone once that statement ends and the
// Timeline is used without it.
std::shared_ptr<Recording> recording_with(std::int64_t duration,
                                          std::vector<std::int64_t> promptTimes = {}) {
    auto r = std::make_shared<Recording>();
    r->duration_ms = duration;
    int n = 0;
    for (std::int64_t t : promptTimes) {
        Prompt p;
        p.prompt_id = QString("p%1").arg(++n);
        p.elapsed_ms = t;
        r->prompts.push_back(p);
    }
    return r;
}

// A failed QCOMPARE returns from this helper and not from the test, so the caller runs on to its
// next check with the failure recorded.
void compare_segment(const TimeSegment& s, double o0, double o1, std::int64_t s0, std::int64_t s1) {
    QCOMPARE(s.output_start_ms, o0);
    QCOMPARE(s.output_end_ms, o1);
    QCOMPARE(s.source_start_ms, s0);
    QCOMPARE(s.source_end_ms, s1);
}

}  // namespace

class TimelineTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void worked_example() {
        const auto r = recording_with(10000, {2000, 2500});
        // A piece that starts at a prompt lasts its source length over the speed, or the hold if
        // that is longer. 2000 to 2500 would take 250 ms and is stretched to 3000; 2500 to 10000
        // takes 3750 and stays. The piece before the first prompt takes 1000 ms and is not held.
        const Timeline t = build_timeline(*r, 2, 3000, true);
        QCOMPARE(t.segments.size(), std::size_t(3));
        compare_segment(t.segments[0], 0, 1000, 0, 2000);
        compare_segment(t.segments[1], 1000, 4000, 2000, 2500);
        compare_segment(t.segments[2], 4000, 7750, 2500, 10000);
        QCOMPARE(t.duration_ms, 7750.0);
        // Playback 2500 is 1500 ms into a held piece of 3000, half way, so the source time is 2000
        // + 500 / 2.
        QCOMPARE(t.source_time(2500), 2250.0);
        QCOMPARE(t.output_time(2500), 4000.0);
        QCOMPARE(t.output_time(2000), 1000.0);
        QCOMPARE(t.minimum_prompt_hold_ms, 3000);

        // With holds off the prompts make no cuts, and the reported hold is 0 whatever was asked
        // for.
        const Timeline plain = build_timeline(*r, 2, 3000, false);
        QCOMPARE(plain.segments.size(), std::size_t(1));
        compare_segment(plain.segments[0], 0, 5000, 0, 10000);
        QCOMPARE(plain.minimum_prompt_hold_ms, 0);
    }

    void refuses_bad_options_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<qint64>("hold");
        QTest::addColumn<QString>("message");
        const QString limit = "Playback speed or reading hold exceeds its limit";
        QTest::newRow("zero speed") << 0.0 << qint64(0) << limit;
        QTest::newRow("negative speed") << -1.0 << qint64(0) << limit;
        QTest::newRow("speed 1000.5") << 1000.5 << qint64(0) << limit;
        QTest::newRow("hold 60001") << 1.0 << qint64(60001) << limit;
        QTest::newRow("negative hold") << 1.0 << qint64(-1) << limit;
        QTest::newRow("nan") << std::nan("") << qint64(0)
                             << "Playback speed must be finite and positive";
        QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << qint64(0)
                                  << "Playback speed must be finite and positive";
        // Both upper limits are themselves allowed; the empty message stands for no refusal.
        QTest::newRow("speed 1000") << 1000.0 << qint64(60000) << QString();
    }
    void refuses_bad_options() {
        QFETCH(double, speed);
        QFETCH(qint64, hold);
        QFETCH(QString, message);
        const auto r = recording_with(1000, {10});
        QCOMPARE(recording_error_of([&] { build_timeline(*r, speed, hold, true); }), message);
    }

    void empty_recording_spans_one_millisecond() {
        // A duration of 0 is widened to one source millisecond, so there is still a piece of
        // non-zero length: 1 / 4 = 0.25 ms.
        const Timeline t = build_timeline(*recording_with(0), 4);
        QCOMPARE(t.segments.size(), std::size_t(1));
        compare_segment(t.segments[0], 0, 0.25, 0, 1);
        QCOMPARE(t.duration_ms, 0.25);
    }

    void prompt_at_zero_and_at_the_end_are_held() {
        const Timeline t = build_timeline(*recording_with(1000, {0, 1000}), 10, 500);
        // Cuts 0, 1000 and the end moved to 1001 so the last prompt has a piece.
        QCOMPARE(t.segments.size(), std::size_t(2));
        // At speed 10 the pieces would last 100 ms and 0.1 ms. Both begin at a prompt, so both are
        // stretched to 500.
        compare_segment(t.segments[0], 0, 500, 0, 1000);
        compare_segment(t.segments[1], 500, 1000, 1000, 1001);
        QCOMPARE(t.output_time(1000), 500.0);
        QCOMPARE(t.output_time(1001), 1000.0);
        // Times outside the recording are clamped: past 1001 gives the end of playback, and a
        // negative time gives 0.
        QCOMPARE(t.output_time(5000), 1000.0);
        QCOMPARE(t.source_time(1000), 1001.0);
        QCOMPARE(t.source_time(1e9), 1001.0);
        QCOMPARE(t.output_time(-50), 0.0);
    }

    void short_hold_changes_nothing() {
        const auto r = recording_with(10000, {2000, 6000});
        const Timeline held = build_timeline(*r, 2, 100);
        const Timeline plain = build_timeline(*r, 2, 0);
        QCOMPARE(held.duration_ms, plain.duration_ms);
        // Indexing plain by held's count relies on a hold of 0 still cutting at the prompts, which
        // gives both timelines the same pieces.
        for (std::size_t i = 0; i < held.segments.size(); ++i)
            QCOMPARE(held.segments[i].output_end_ms, plain.segments[i].output_end_ms);
    }

    void prompts_sharing_a_time_share_a_piece() {
        // The cuts are 0, 300 and 1000; the second prompt at 300 adds no piece of zero length.
        const Timeline t = build_timeline(*recording_with(1000, {300, 300}), 1, 0);
        QCOMPARE(t.segments.size(), std::size_t(2));
    }

    void slow_speed_does_not_drift() {
        std::vector<std::int64_t> times;
        for (std::int64_t t = 1; t < 86400000; t += 86399) times.push_back(t);
        // 1,001 prompts give 1,002 pieces over 24 hours. Adding up piece lengths could gather
        // rounding errors, so each boundary is compared with its own source time × 10.
        const Timeline t = build_timeline(*recording_with(86400000, times), 0.1, 0);
        for (const TimeSegment& s : t.segments) {
            QCOMPARE(s.output_start_ms, static_cast<double>(s.source_start_ms) * 10);
            QCOMPARE(s.output_end_ms, static_cast<double>(s.source_end_ms) * 10);
        }
        QCOMPARE(t.duration_ms, 864000000.0);
        QCOMPARE(t.speed, 0.1);
    }

    void boundaries_are_correctly_rounded() {
        // 1.1 is read as 11/10, so every boundary is k × 1000/11 rounded once.
        const Timeline t = build_timeline(*recording_with(1000, {100, 200, 300}), 1.1, 0);
        QCOMPARE(t.segments[1].output_start_ms, 1000.0 / 11.0);
        QCOMPARE(t.segments[3].output_start_ms, 3000.0 / 11.0);
        QCOMPARE(t.duration_ms, 10000.0 / 11.0);
    }

    void non_finite_times_are_refused() {
        const Timeline t = build_timeline(*recording_with(100));
        QCOMPARE(recording_error_of([&] { t.source_time(std::nan("")); }),
                 QString("Playback time must be finite"));
        QCOMPARE(recording_error_of([&] { t.output_time(std::nan("")); }),
                 QString("Recording time must be finite"));
    }

    void exact_decimals_data() {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("rational");
        // The double written 0.1 is not exactly a tenth. The fraction comes from the shortest
        // decimal that reads back as that double, hence 1/10.
        QTest::newRow("0.1") << 0.1 << "1/10";
        QTest::newRow("1.25") << 1.25 << "5/4";
        QTest::newRow("1000") << 1000.0 << "1000";
        QTest::newRow("1e-5") << 1e-5 << "1/100000";
        QTest::newRow("1e21") << 1e21 << "1000000000000000000000";
    }
    void exact_decimals() {
        QFETCH(double, value);
        QFETCH(QString, rational);
        QCOMPARE(QString::fromStdString(rational_from_shortest_decimal(value)->get_str()),
                 rational);
    }

    void nearest_double_rounds_to_even() {
        QCOMPARE(nearest_double(mpq_class(1, 3)), 1.0 / 3.0);
        QCOMPARE(nearest_double(mpq_class(2, 3)), 2.0 / 3.0);
        QCOMPARE(nearest_double(mpq_class(-7, 10)), -0.7);
        QCOMPARE(nearest_double(mpq_class(1, 10)), 0.1);  // the nearest double lies above 1/10
        // 2^53 + 1 lies half-way between two doubles: ties go to the even one.
        mpz_class big = (mpz_class(1) << 53) + 1;
        QCOMPARE(nearest_double(mpq_class(big)), 9007199254740992.0);
        mpz_class big3 = (mpz_class(1) << 53) + 3;
        // Doubles are 2 apart here, so 2^53 + 3 is half-way between ...994 and ...996. The even
        // significand belongs to the upper one, so this tie goes up where the one before went
        // down.
        QCOMPARE(nearest_double(mpq_class(big3)), 9007199254740996.0);
        QCOMPARE(nearest_double(mpq_class(0)), 0.0);
    }
};

QTEST_GUILESS_MAIN(TimelineTest)
#include "test_recording_timeline.moc"
