// The recording preview: at any slider position it shows exactly the frame the
// exporter composes for that output time, follows the panel's settings, and
// refuses a snapshot that changed on disk instead of showing it.
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QSlider>
#include <QtTest>
#include <atomic>
#include <map>
#include <mutex>

#include "recording/composition.h"
#include "recording/panel/recording_panel.h"
#include "recording/panel/recording_preview.h"
#include "recording/timeline.h"
#include "recording_fixture.h"
#include "shell/i18n.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Ten seconds: a colour change every second and three prompts.
void fill(RecordingFixture& f) {
    const QColor colours[] = {Qt::red,     Qt::green,   Qt::blue,      Qt::yellow,   Qt::cyan,
                              Qt::magenta, Qt::darkRed, Qt::darkGreen, Qt::darkBlue, Qt::gray};
    const std::map<int, std::pair<const char*, const char*>> prompts{
        {1, {"p1", "draw the sky"}}, {4, {"p2", "make it darker"}}, {7, {"p3", "add a border"}}};
    for (int i = 0; i < 10; ++i) {
        f.add_frame(i * 1000, colours[i]);
        if (const auto p = prompts.find(i); p != prompts.end())
            f.add_prompt(p->second.first, p->second.second, i * 1000 + 500);
    }
    f.write();
}

QSlider* slider(RecordingPreview& p) {
    return p.findChild<QSlider*>();
}

// Waits until no composition is running and the newest one is shown.
bool settled(RecordingPreview& p, int before) {
    return QTest::qWaitFor([&] { return p.compositions() > before && !p.last_image().isNull(); },
                           10000) &&
           QTest::qWaitFor([&] {
               const int n = p.compositions();
               QTest::qWait(50);
               return n == p.compositions();
           });
}

}  // namespace

class RecordingPreviewTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void init() { set_language(QStringLiteral("en")); }

    // The exporter composes output frame i at source time
    // timeline.source_time(i * 1000 / fps); the preview at that output time
    // shows the same pixels (at its own 960 × 540 size).
    void frame_equals_exported_frame_data() {
        QTest::addColumn<double>("speed");
        QTest::addColumn<bool>("prompts");
        QTest::addColumn<int>("hold_ms");
        QTest::addColumn<int>("output_ms");
        QTest::newRow("1x with prompts") << 1.0 << true << 0 << 4500;
        QTest::newRow("4x without prompts") << 4.0 << false << 0 << 900;
        QTest::newRow("2x with reading hold") << 2.0 << true << 2500 << 3000;
        QTest::newRow("at the very end") << 1.0 << true << 0 << 10000;
    }
    void frame_equals_exported_frame() {
        QFETCH(double, speed);
        QFETCH(bool, prompts);
        QFETCH(int, hold_ms);
        QFETCH(int, output_ms);
        RecordingFixture f;
        fill(f);
        const RecordingPtr r = f.load();
        RecordingPanel panel;
        panel.set_recording(r);
        panel.findChild<QDoubleSpinBox*>()->setValue(speed);
        for (QCheckBox* box : panel.findChildren<QCheckBox*>()) {
            if (box->text() == "Show prompts below") box->setChecked(prompts);
            if (box->text() == "Add minimum prompt reading time") box->setChecked(hold_ms > 0);
        }
        if (hold_ms > 0) panel.findChildren<QDoubleSpinBox*>().at(1)->setValue(hold_ms / 1000.0);
        QCOMPARE(panel.export_options()["minimum_prompt_hold_ms"], Json(prompts ? hold_ms : 0));
        panel.open_preview();
        RecordingPreview& p = *panel.preview();
        QVERIFY(p.isVisible());
        const int before = p.compositions();
        slider(p)->setValue(output_ms);
        QVERIFY(settled(p, before));
        QCOMPARE(p.position(), output_ms);

        const Timeline t = build_timeline(*r, speed, prompts ? hold_ms : 0, prompts);
        const QImage exported =
            compose_frame(*r, t.source_time(output_ms), 960, 540, prompts, QStringLiteral("en"));
        QCOMPARE(p.last_image().size(), QSize(960, 540));
        QVERIFY(p.last_image() == exported);
        QVERIFY(p.error_text().isEmpty());
    }

    // Changing the speed keeps the same moment of the recording under the slider.
    void speed_change_keeps_source_time() {
        RecordingFixture f;
        fill(f);
        RecordingPanel panel;
        panel.set_recording(f.load());
        RecordingPreview& p = *panel.preview();
        slider(p)->setValue(6000);
        const double source = p.source_time();
        const int maximum = p.maximum();
        for (QPushButton* b : panel.findChildren<QPushButton*>())
            if (b->text() == QStringLiteral("4×")) QTest::mouseClick(b, Qt::LeftButton);
        QVERIFY(qAbs(p.source_time() - source) <= 4.0);
        QVERIFY(qAbs(p.maximum() - maximum / 4.0) <= 2.0);
    }

    // Prompts left out of the replay leave no old text behind in the transcript.
    void transcript_follows_the_prompt_option() {
        RecordingFixture f;
        fill(f);
        RecordingPanel panel;
        panel.show();
        panel.set_recording(f.load());
        RecordingPreview& p = *panel.preview();
        auto* transcript = p.findChild<QPlainTextEdit*>();
        QVERIFY(transcript);
        slider(p)->setValue(6000);
        QTRY_VERIFY(transcript->toPlainText().contains("make it darker"));
        p.set_options(1.0, false, 0);
        slider(p)->setValue(8000);
        QTRY_COMPARE(transcript->toPlainText(), QString());
        p.set_options(1.0, true, 0);
        QTRY_VERIFY(transcript->toPlainText().contains("add a border"));
    }

    // While one frame composes, ten slider moves lead to one more composition,
    // for the last position.
    void fast_scrubbing_composes_latest_only() {
        RecordingFixture f;
        fill(f);
        const RecordingPtr r = f.load();
        std::atomic<int> composed{0};
        QSemaphore gate;
        std::vector<double> times;
        std::mutex lock;
        RecordingPreview p(nullptr, [&](const Recording& rec, double at, int w, int h, bool pr,
                                        const QString& loc) {
            gate.acquire();
            {
                std::lock_guard g(lock);
                times.push_back(at);
            }
            ++composed;
            return compose_frame(rec, at, w, h, pr, loc);
        });
        p.set_recording(r);
        p.show();
        for (int i = 1; i <= 10; ++i) slider(p)->setValue(i * 500);
        gate.release(100);
        QTRY_VERIFY(!p.last_image().isNull() && p.position() == 5000);
        QTest::qWait(200);
        // The first request (shown at open) and the last slider position only.
        QCOMPARE(composed.load(), 2);
        QCOMPARE(times.back(), p.source_time());
    }

    // A snapshot replaced on disk after loading is refused with the loader's
    // message and its picture is never shown.
    void altered_snapshot_is_refused() {
        RecordingFixture f;
        fill(f);
        const RecordingPtr r = f.load();
        // Replace every snapshot file with another valid picture.
        const QFileInfoList media = QDir(f.folder() + "/media").entryInfoList(QDir::Files);
        QVERIFY(!media.isEmpty());
        for (const QFileInfo& file : media) {
            QFile out(file.filePath());
            QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
            out.write(png_bytes(solid_image(64, 48, Qt::white)));
        }
        RecordingPanel panel;
        panel.set_recording(r);
        panel.open_preview();
        RecordingPreview& p = *panel.preview();
        QTRY_VERIFY(!p.error_text().isEmpty());
        QCOMPARE(p.error_text(), QStringLiteral("Cannot compose the recording preview: Recording "
                                                "frame hash does not match"));
        QVERIFY(p.last_image().isNull());
    }

    // A report that arrives after the dialog closed is not shown.
    void closing_drops_late_frames() {
        RecordingFixture f;
        fill(f);
        QSemaphore gate;
        RecordingPreview p(nullptr, [&](const Recording& rec, double at, int w, int h, bool pr,
                                        const QString& loc) {
            gate.acquire();
            return compose_frame(rec, at, w, h, pr, loc);
        });
        p.set_recording(f.load());
        p.show();
        p.close();
        QVERIFY(!p.isVisible());
        gate.release(10);
        QTest::qWait(300);
        QVERIFY(p.last_image().isNull());
    }
};

QTEST_MAIN(RecordingPreviewTest)
#include "test_recording_preview.moc"
