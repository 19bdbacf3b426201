#include <QGuiApplication>
#include <QtTest>

#include "export_fixture.h"
#include "recording/files/recording_export.h"
#include "recording_fixture.h"

using namespace talvenor;
using namespace talvenor::testing;

// An encoder that never reads its input is killed by the watchdog after 30 s
// without an accepted frame; the export fails instead of hanging forever.
class ExportStallTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void a_stalled_encoder_is_killed() {
        QTemporaryDir dir;
        qputenv("TALVENOR_FFMPEG", write_fake_encoder(dir, "ffmpeg version fake",
                                                      "' V..... libx264 x'", "exec sleep 120")
                                       .toUtf8());
        RecordingFixture f;
        f.add_frame(0, Qt::red);
        const RecordingPtr r = f.load();
        QTemporaryDir out;
        QString error;
        const QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        try {
            export_video(*r, out.path() + "/v.mp4");
        } catch (const RecordingError& e) {
            error = e.text();
        }
        QCOMPARE(error, QString("Video encoder stopped accepting frames"));
        QVERIFY(clock.elapsed() >= 30000);  // not before the stall limit
        QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    ExportStallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_recording_export_stall.moc"
