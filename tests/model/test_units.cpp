// Conversions between stored units and the ones people type: exact values,
// the refusals at the ends of each range, and round trips at the precision
// the editors show.
#include <QtTest/QtTest>
#include <cmath>
#include <limits>

#include "model/units.h"

using namespace talvenor;
using std::optional;

// QTest stores column values in QVariant, which needs this type declared as a metatype, at global
// scope and ahead of the addColumn and QFETCH calls that use it.
Q_DECLARE_METATYPE(optional<qint64>)

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// This is 2^31 - 1, about 44739.2426 seconds at 48 kHz.
constexpr std::int64_t kMaxSamples = 2147483647;

// Turns both sides of a comparison into text, so an empty optional shows up as "none" in a failure
// message.
QString show(optional<qint64> v) {
    return v ? QString::number(*v) : QStringLiteral("none");
}
}  // namespace

class TestUnits : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Expected values are 60,000,000 / us: 500000 gives 120.
    void bpm_from_us_data() {
        QTest::addColumn<qint64>("us");
        QTest::addColumn<double>("bpm");
        QTest::newRow("120") << qint64(500000) << 120.0;
        QTest::newRow("60") << qint64(1000000) << 60.0;
        QTest::newRow("shortest quarter") << qint64(1) << 60000000.0;
        QTest::newRow("longest quarter") << qint64(16777215) << 3.5762788;
        QTest::newRow("odd") << qint64(500001) << 119.99976;
    }
    void bpm_from_us() {
        QFETCH(qint64, us);
        QFETCH(double, bpm);
        // The expected column is written to a few decimals, so an exact comparison would fail.
        // 60000000 / 500001 is about 119.9997600005, well within 1e-6 of the row's value.
        QVERIFY2(std::abs(units::bpm_from_us(us) - bpm) < 1e-6,
                 qPrintable(QString::number(units::bpm_from_us(us), 'f', 9)));
    }

    void us_from_bpm_data() {
        QTest::addColumn<double>("bpm");
        QTest::addColumn<optional<qint64>>("us");
        QTest::newRow("120") << 120.0 << optional<qint64>(500000);
        // 60000000 / 120.5 is about 497925.31, so the result is 497925.
        QTest::newRow("nearest, down") << 120.5 << optional<qint64>(497925);
        QTest::newRow("nearest, up") << 133.33 << optional<qint64>(450011);
        // 60000000 / 3.58 is about 16759776.54 and rounds up to 16759777. At 3.57 the quarter
        // would be about 16806723 µs, past the longest allowed, 16777215, so nothing is returned.
        QTest::newRow("slowest that fits") << 3.58 << optional<qint64>(16759777);
        QTest::newRow("too slow") << 3.57 << optional<qint64>();
        QTest::newRow("fastest") << 60000000.0 << optional<qint64>(1);
        // The quotient is just above 0.5 here and rounds to 1. In the next row it is just below
        // 0.5 and rounds to 0, which is no valid quarter length, so the result is empty.
        QTest::newRow("rounds to 1 µs") << 119999999.0 << optional<qint64>(1);
        QTest::newRow("rounds to 0 µs") << 120000001.0 << optional<qint64>();
        QTest::newRow("zero") << 0.0 << optional<qint64>();
        QTest::newRow("negative") << -120.0 << optional<qint64>();
        QTest::newRow("infinite") << kInf << optional<qint64>();
        QTest::newRow("not a number") << std::nan("") << optional<qint64>();
    }
    void us_from_bpm() {
        QFETCH(double, bpm);
        QFETCH(optional<qint64>, us);
        const auto got = units::us_from_bpm(bpm);
        // The value is wrapped again because show takes optional<qint64>, and std::int64_t can be
        // a distinct type of the same width.
        QCOMPARE(show(got ? optional<qint64>(*got) : std::nullopt), show(us));
    }

    // What a person types at the shown precision comes back unchanged once
    // stored: two decimals of BPM over whole microseconds.
    void bpm_round_trip_data() {
        QTest::addColumn<double>("bpm");
        // Whole microseconds get coarser as tempo rises. At 500 BPM a quarter is 120000 µs, and an
        // error of half a microsecond moves the tempo by about 0.002 BPM, still under the 0.005
        // that would change the second decimal.
        for (double b : {20.0, 60.0, 90.5, 120.0, 133.33, 174.99, 240.0, 333.33, 500.0})
            QTest::newRow(qPrintable(QString::number(b))) << b;
    }
    void bpm_round_trip() {
        QFETCH(double, bpm);
        const auto us = units::us_from_bpm(bpm);
        // QVERIFY returns from the slot on failure, so the dereference below is reached only with
        // a value.
        QVERIFY(us);
        QCOMPARE(units::round_to(units::bpm_from_us(*us), 2), bpm);
    }

    void samples_from_seconds_data() {
        QTest::addColumn<double>("seconds");
        QTest::addColumn<qint64>("minimum");
        QTest::addColumn<optional<qint64>>("samples");
        QTest::newRow("zero") << 0.0 << qint64(0) << optional<qint64>(0);
        QTest::newRow("one and a half") << 1.5 << qint64(0) << optional<qint64>(72000);
        QTest::newRow("a millisecond") << 0.001 << qint64(0) << optional<qint64>(48);
        // 1.001 has no exact binary form, so its product with 48000 can land just under 48048;
        // cutting off the fraction would then lose a sample.
        QTest::newRow("decimal product below the sample")
            << 1.001 << qint64(0) << optional<qint64>(48048);
        QTest::newRow("under half a sample") << 0.00001 << qint64(0) << optional<qint64>(0);
        // 0.00001 × 48000 is 0.48, which rounds to 0. With a minimum of 1 that is refused, not
        // raised to 1.
        QTest::newRow("below a length's minimum") << 0.00001 << qint64(1) << optional<qint64>();
        QTest::newRow("negative") << -0.001 << qint64(0) << optional<qint64>();
        // The product is about 2147483646.99998 and rounds to the maximum. The next row comes to
        // 2147483664 and is refused.
        QTest::newRow("last sample")
            << 44739.242645833 << qint64(0) << optional<qint64>(kMaxSamples);
        QTest::newRow("past the last sample") << 44739.243 << qint64(0) << optional<qint64>();
        QTest::newRow("not a number") << std::nan("") << qint64(0) << optional<qint64>();
    }
    void samples_from_seconds() {
        QFETCH(double, seconds);
        QFETCH(qint64, minimum);
        QFETCH(optional<qint64>, samples);
        const auto got = units::samples_from_seconds(seconds, minimum, kMaxSamples);
        QCOMPARE(show(got ? optional<qint64>(*got) : std::nullopt), show(samples));
    }

    // Milliseconds are whole samples at 48 kHz, so three decimals of seconds
    // survive storage exactly; a sample count shows its seconds to the
    // nearest millisecond.
    void seconds_round_trip_data() {
        QTest::addColumn<double>("seconds");
        for (double s : {0.0, 0.001, 0.999, 1.001, 3.0, 59.999, 3600.5, 44739.242})
            QTest::newRow(qPrintable(QString::number(s, 'f', 3))) << s;
    }
    void seconds_round_trip() {
        QFETCH(double, seconds);
        const auto samples = units::samples_from_seconds(seconds, 0, kMaxSamples);
        QVERIFY(samples);
        QCOMPARE(units::round_to(units::seconds_from_samples(*samples), 3), seconds);
        // 47 samples last about 0.000979 s, which shows as 0.001 although a true millisecond is 48
        // samples.
        QCOMPARE(units::round_to(units::seconds_from_samples(47), 3), 0.001);
    }

    void db_gain_data() {
        QTest::addColumn<double>("gain");
        QTest::addColumn<double>("db");
        QTest::newRow("unity") << 1.0 << 0.0;
        QTest::newRow("silence") << 0.0 << -kInf;
        QTest::newRow("double") << 2.0 << 6.0206;
        QTest::newRow("half") << 0.5 << -6.0206;
        QTest::newRow("largest gain") << 4.0 << 12.0412;
        QTest::newRow("smallest step") << 0.000001 << -120.0;
    }
    void db_gain() {
        QFETCH(double, gain);
        QFETCH(double, db);
        const double got = units::db_from_gain(gain);
        // Silence needs its own branch: subtracting one infinity from another gives NaN, which no
        // tolerance test accepts.
        if (std::isinf(db)) {
            QVERIFY(std::isinf(got) && got < 0);
        } else {
            QVERIFY2(std::abs(got - db) < 1e-4, qPrintable(QString::number(got)));
        }
        // Checks the way back for each row, silence included, where minus infinity must give a
        // gain of 0.
        QVERIFY2(std::abs(units::gain_from_db(db) - gain) < 1e-4,
                 qPrintable(QString::number(units::gain_from_db(db))));
    }

    void db_edges() {
        // A negative gain and NaN both read as silence, so no NaN reaches the caller.
        QVERIFY(std::isinf(units::db_from_gain(-1.0)) && units::db_from_gain(-1.0) < 0);
        QVERIFY(std::isinf(units::db_from_gain(std::nan(""))));
        QCOMPARE(units::gain_from_db(-kInf), 0.0);
    }

    // Two decimals of dB over a gain of six decimals: the dB typed is the
    // dB shown again, down to −60 dB where a gain step is still finer than
    // half a hundredth of a dB.
    void db_round_trip_data() {
        QTest::addColumn<double>("db");
        for (double d : {-60.0, -40.0, -20.5, -6.02, -3.0, -0.01, 0.0, 0.01, 3.0, 6.0, 12.04})
            QTest::newRow(qPrintable(QString::number(d))) << d;
    }
    void db_round_trip() {
        QFETCH(double, db);
        // At -60 dB the gain is 0.001, where a step of 0.000001 is worth about 0.0087 dB. Rounding
        // is off by at most half a step, about 0.0043 dB, so the second decimal holds.
        const double gain = units::round_to(units::gain_from_db(db), 6);
        QCOMPARE(units::round_to(units::db_from_gain(gain), 2), db);
    }
};

QTEST_APPLESS_MAIN(TestUnits)
#include "test_units.moc"
