/*
 * Checks how one moment of a recording is laid out and painted, by comparing pixels and layout
 * numbers with values worked out at 1920 by 1080. The picture tests fill a RecordingFixture, load
 * it, call compose_frame for a time in milliseconds and probe chosen pixels, while frame_layout
 * and frame_time_stamp are called directly. The probes rely on flat ground colours: a pixel that
 * differs from the ground counts as painted. main first proves that composing is refused without a
 * GUI application, so that check has to run before the application object exists and before the
 * test class starts.
 */
#include <QGuiApplication>
#include <QtTest>

#include "recording/composition.h"
#include "recording/frame_layout.h"
#include "recording_fixture.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Ground colours the composer is expected to paint. They are compared exactly, so a change to its
// palette has to be made here too.
const QColor kBackground("#101722");
const QColor kFooter("#192230");
const QColor kPaused("#594627");
const QColor kRunning("#234254");

// Cells alternate between red 20 and red 250 with nothing in between, so a middle red value in a
// composed picture can only come from blending.
QImage checker(int n) {
    QImage image(n, n, QImage::Format_RGBA8888);
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            image.setPixelColor(x, y, (x + y) % 2 ? QColor(250, 20, 20) : QColor(20, 20, 250));
    return image;
}

// The smallest control marker these tests need; a test adds resume_text or human_changes on top
// when it wants the extra banner lines.
Json payload(const char* phase, const char* state) {
    return {{"phase", phase},
            {"state", state},
            {"epoch", 1},
            {"scope", "project"},
            {"inference_control", "unavailable"}};
}

// Columns in [x0, x1) of row y that differ from colour.
int differing(const QImage& image, int y, int x0, int x1, const QColor& colour) {
    int n = 0;
    for (int x = x0; x < x1; ++x)
        if (image.pixelColor(x, y) != colour) ++n;
    return n;
}

// Any pixel off the ground colour counts as text, so the box given must hold nothing but ground
// and text. Both ranges leave out their upper end, and the search stops at the first row that
// differs.
bool row_has_text(const QImage& image, int y0, int y1, int x0, int x1, const QColor& ground) {
    for (int y = y0; y < y1; ++y)
        if (differing(image, y, x0, x1, ground) > 0) return true;
    return false;
}

}  // namespace

// The slots run through QTest::qExec, and a slot ending in _data supplies the rows for the slot of
// the same name. Q_OBJECT in a source file is why the .moc file is included at the end.
class CompositionTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void layout_scales_from_1080_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<int>("footer");
        QTest::addColumn<double>("banner");
        QTest::addColumn<int>("title");
        QTest::addColumn<int>("detail");
        QTest::addColumn<int>("prompt");
        QTest::newRow("1080p") << 1920 << 1080 << 228 << 86.0 << 27 << 21 << 25;
        // Half scale gives 13.5, 10.5 and 12.5 for the text sizes; the expected 14, 10 and 12 are
        // ties rounded to the even number. The banner height stays a fraction and is not rounded.
        QTest::newRow("540p") << 960 << 540 << 114 << 43.0 << 14 << 10 << 12;
        // At one twelfth the title would be 27 / 12 = 2.25 pixels, so the text sizes stop at lower
        // limits of 10, 9 and 10, while the footer still scales: 228 / 12 = 19.
        QTest::newRow("smallest") << 160 << 90 << 19 << 86.0 / 12 << 10 << 9 << 10;
    }
    void layout_scales_from_1080() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(int, footer);
        QFETCH(double, banner);
        QFETCH(int, title);
        QFETCH(int, detail);
        QFETCH(int, prompt);
        const FrameLayout l = frame_layout(w, h, true, true, 0);
        QCOMPARE(l.footer_height, footer);
        QCOMPARE(l.banner_height, banner);
        QCOMPARE(l.title_pixel_size, title);
        QCOMPARE(l.detail_pixel_size, detail);
        QCOMPARE(l.footer_pixel_size, prompt);
        // Two extra banner lines add 34 units each: at 1080p 86 + 68 = 154. Multiplying before
        // dividing keeps the ratio in floating point for the smaller sizes.
        QCOMPARE(frame_layout(w, h, true, true, 2).banner_height, banner * (86 + 68) / 86);
        QCOMPARE(frame_layout(w, h, false, false, 0).footer_height, 0);
        QCOMPARE(frame_layout(w, h, false, false, 0).banner_height, 0.0);
    }

    void time_stamps() {
        // The whole seconds are padded to four digits but never cut, so a full day needs five:
        // 86400000 ms gives 86400.0s.
        QCOMPARE(frame_time_stamp(12345), QString("0012.3s"));
        QCOMPARE(frame_time_stamp(5), QString("0000.0s"));
        QCOMPARE(frame_time_stamp(86400000), QString("86400.0s"));
    }

    void refuses_bad_settings_data() {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("message");
        const QString dims = "Video dimensions exceed their bounds";
        QTest::newRow("width 159") << 159 << 540 << "ko" << dims;
        QTest::newRow("width 4097") << 4097 << 540 << "ko" << dims;
        QTest::newRow("height 89") << 960 << 89 << "ko" << dims;
        QTest::newRow("height 2161") << 960 << 2161 << "ko" << dims;
        QTest::newRow("locale fr") << 960 << 540 << "fr"
                                   << "Video prompt display settings are invalid";
        // Composition takes odd sizes, although export_video refuses them. The empty message means
        // that no error is expected.
        QTest::newRow("odd sizes") << 161 << 91 << "en" << QString();
    }
    void refuses_bad_settings() {
        QFETCH(int, w);
        QFETCH(int, h);
        QFETCH(QString, locale);
        QFETCH(QString, message);
        RecordingFixture f;
        f.add_frame(0, Qt::red);
        const RecordingPtr r = f.load();
        QImage image;
        QCOMPARE(recording_error_of([&] { image = compose_frame(*r, 0, w, h, true, locale); }),
                 message);
        if (message.isEmpty()) {
            QCOMPARE(image.size(), QSize(w, h));
            QCOMPARE(image.format(), QImage::Format_RGBA8888);
            // Rows carry no padding, so the picture's bytes can stand as one plain RGBA frame of w
            // * h * 4 bytes.
            QCOMPARE(image.bytesPerLine(), w * 4);
        }
    }

    void pixel_recordings_scale_by_whole_factors() {
        RecordingFixture f;
        // The mode is part of the manifest, so it has to be set before load() reads it.
        f.manifest["source_mode"] = "pixel";
        const QImage source = checker(64);
        Json frame = f.add_snapshot(source);
        f.add_event("baseline", 0, frame);
        const RecordingPtr r = f.load();
        const QImage out = compose_frame(*r, 0, 1920, 1080, false, "en");
        // 1040 / 64 = 16.25 → 16; 1024 pixels centred: left 448, top 28.
        int wrong = 0;
        // Each output pixel is mapped back to its source cell: columns 448 to 463 give cell 0 and
        // 464 starts cell 1. Mismatches are counted over the whole picture and reported once,
        // instead of stopping at the first.
        for (int y = 0; y < 1080; ++y) {
            for (int x = 0; x < 1920; ++x) {
                const bool inside = x >= 448 && x < 448 + 1024 && y >= 28 && y < 28 + 1024;
                const QColor want =
                    inside ? source.pixelColor((x - 448) / 16, (y - 28) / 16) : kBackground;
                if (out.pixelColor(x, y) != want) ++wrong;
            }
        }
        QCOMPARE(wrong, 0);
        QCOMPARE(out.pixelColor(0, 0).alpha(), 255);
    }

    void vector_recordings_scale_smoothly_by_the_exact_ratio() {
        RecordingFixture f;
        Json frame = f.add_snapshot(checker(64));
        f.add_event("baseline", 0, frame);
        const RecordingPtr r = f.load();
        const QImage out = compose_frame(*r, 0, 1920, 1080, false, "en");
        // Ratio 16.25: 1040 pixels wide from x = 440, filling the free height.
        QCOMPARE(out.pixelColor(439, 540), kBackground);
        QVERIFY(out.pixelColor(441, 540) != kBackground);
        QVERIFY(out.pixelColor(1478, 540) != kBackground);
        QCOMPARE(out.pixelColor(1481, 540), kBackground);
        // Smoothing blends neighbouring snapshot pixels into in-between colours.
        int blended = 0;
        for (int x = 440; x < 1480; ++x) {
            const QColor c = out.pixelColor(x, 540);
            // Unblended cells have red 20 or 250 and the ground has red 16, so none of them falls
            // between 40 and 230.
            if (c.red() > 40 && c.red() < 230) ++blended;
        }
        QVERIFY(blended > 50);
    }

    void banner_and_footer() {
        RecordingFixture f;
        f.add_frame(0, Qt::white);
        // The line break, tab and run of spaces must fold into one footer line; the row checks
        // further down would find a second line.
        f.add_prompt("p1", "first line\n\tsecond   line", 1000);
        Json& paused = f.add_event("journal", 2000);
        paused["journal_type"] = "ai.control";
        paused["ai_control"] = payload("paused", "paused");
        Json& resumed = f.add_event("journal", 3000);
        resumed["journal_type"] = "ai.control";
        resumed["ai_control"] = payload("resumed", "running");
        resumed["ai_control"]["resume_text"] = "keep   going\nplease";
        // Together with resume_text this gives the banner two private lines, which is where the 68
        // extra rows below come from.
        resumed["ai_control"]["human_changes"] = {
            {"from_rev", 1},
            {"to_rev", 2},
            {"total", 3},
            {"truncated", false},
            {"items", Json::array({{{"rev", 2}, {"summary", "moved box"}}})}};
        const RecordingPtr r = f.load();

        // The sample times fall between events: 500 is before the prompt at 1000, 2500 is after
        // the pause at 2000, and 3500 is after the resume at 3000.
        const QImage none = compose_frame(*r, 500, 1920, 1080, true, "ko");
        // Column 2 lies left of the text, which starts at column 36, so it shows the bare ground
        // of whichever band covers that row.
        QCOMPARE(none.pixelColor(2, 2), kBackground);
        QCOMPARE(none.pixelColor(2, 1079), kFooter);
        // A footer of 228 rows starts at row 852, so row 851 must still be background.
        QCOMPARE(none.pixelColor(2, 1080 - 228), kFooter);
        QCOMPARE(none.pixelColor(2, 1080 - 229), kBackground);
        QVERIFY(row_has_text(none, 1080 - 228 + 14, 1080 - 228 + 50, 36, 600,
                             kFooter));  // Korean title painted
        QVERIFY(!row_has_text(none, 1080 - 228 + 56, 1080 - 228 + 100, 36, 1884,
                              kFooter));  // no prompt yet

        const QImage paused1 = compose_frame(*r, 2500, 1920, 1080, true, "en");
        QCOMPARE(paused1.pixelColor(2, 85), kPaused);
        QCOMPARE(paused1.pixelColor(2, 86), kBackground);
        QVERIFY(row_has_text(paused1, 1080 - 228 + 56, 1080 - 228 + 100, 36, 1884,
                             kFooter));  // the prompt
        // One line: nothing of the prompt spills into the next line's box.
        QVERIFY(!row_has_text(paused1, 1080 - 228 + 106, 1080 - 228 + 150, 36, 1884, kFooter));

        const QImage resumedFrame = compose_frame(*r, 3500, 1920, 1080, true, "en");
        // The banner is now 86 + 68 = 154 rows high: row 153 is its last and row 154 is background
        // again.
        QCOMPARE(resumedFrame.pixelColor(2, 86 + 68 - 1), kRunning);
        QCOMPARE(resumedFrame.pixelColor(2, 86 + 68), kBackground);
        QVERIFY(row_has_text(resumedFrame, 46 + 68, 46 + 68 + 32, 36, 1884,
                             kRunning));  // human-edit line

        // Without prompts: no footer, no private lines, but the banner stays.
        const QImage quiet = compose_frame(*r, 3500, 1920, 1080, false, "en");
        QCOMPARE(quiet.pixelColor(2, 85), kRunning);
        QCOMPARE(quiet.pixelColor(2, 86), kBackground);
        QCOMPARE(quiet.pixelColor(2, 1079), kBackground);
    }

    void long_lines_are_cut_to_the_width() {
        RecordingFixture f;
        f.add_frame(0, Qt::white);
        // 400 wide letters need far more than the 924 pixels between the margins, so the line has
        // to be cut.
        f.add_prompt("p1", QString(400, QChar('W')), 0);
        const RecordingPtr r = f.load();
        const QImage out = compose_frame(*r, 0, 960, 540, true, "en");
        // Half of the 1080p numbers: the footer is 114 high and the prompt line starts 56 / 2 = 28
        // below its top, at row 454.
        const int top = 540 - 114 + 28;
        // Text stays within 36 … 960 − 36 at scale 0.5 (18 … 942).
        QVERIFY(row_has_text(out, top, top + 22, 18, 942, kFooter));
        QVERIFY(!row_has_text(out, top, top + 22, 943, 960, kFooter));
    }

    // A moment without a snapshot is no error for compose_frame; the centre of the picture simply
    // stays background. export_video, in contrast, refuses a recording that has no snapshot at
    // all.
    void sample_before_any_snapshot_shows_only_decoration() {
        RecordingFixture f;
        f.add_event("stop", 100);
        const RecordingPtr r = f.load();
        const QImage out = compose_frame(*r, 50, 320, 180, false, "ko");
        QCOMPARE(out.pixelColor(160, 90), kBackground);
    }
};

int main(int argc, char** argv) {
    // Composing text needs the GUI application object; before it exists the
    // call is refused.
    {
        // The block ends the fixture's life before the application is made. A macro such as
        // QTEST_MAIN would not do here, because it creates the application before any test code
        // can run.
        RecordingFixture f;
        f.add_frame(0, Qt::red);
        const RecordingPtr r = f.load();
        const QString before = recording_error_of([&] { compose_frame(*r, 0, 320, 180); });
        if (before !=
            QLatin1String("Create the native Qt application before composing video text")) {
            qCritical("composition without an application was not refused: %s", qPrintable(before));
            return 1;
        }
    }
    QGuiApplication app(argc, argv);
    CompositionTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_recording_composition.moc"
