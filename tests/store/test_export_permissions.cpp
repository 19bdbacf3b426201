// Every publisher creates the folders it needs owner-only and its files
// owner-only, and a failed write reports the operating system's own error.
#include <sys/stat.h>

#include <QtTest>
#include <system_error>

#include "audio/files/audio_files.h"
#include "music/files/music_files.h"
#include "pixel/files/pixel_exports.h"
#include "store/export_writer.h"
#include "support/test_files.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// The mask also keeps the set-user, set-group and sticky bits, so a mode with one of them differs
// from 0700. A failed stat gives -1, which matches no mode.
int mode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// Builds a small but complete WAV file: a 44-byte header and 40 zero bytes, which are 10 silent
// stereo frames.
QByteArray pcm16_wav() {
    QByteArray h;
    // WAV numbers are stored lowest byte first: 48000 is 0xBB80 and is written as 80 BB 00 00.
    auto u32 = [&](quint32 v) {
        for (int i = 0; i < 4; ++i) h.append(char((v >> (8 * i)) & 0xff));
    };
    auto u16 = [&](quint16 v) {
        h.append(char(v & 0xff));
        h.append(char(v >> 8));
    };
    h.append("RIFF");
    // The RIFF size leaves out the first 8 bytes: 36 more header bytes and 40 of data make 76 in a
    // file of 84.
    u32(36 + 40);
    h.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(48000);
    // Bytes per second: 48000 frames of 4 bytes, where a frame is 2 channels of 2 bytes.
    u32(48000 * 4);
    u16(4);
    u16(16);
    h.append("data");
    u32(40);
    h.append(QByteArray(40, '\0'));
    return h;
}

// Publishes through one of the publishers; returns the written file.
QString publish(const QString& kind, const QString& path) {
    if (kind == "vector png") return write_export(path + ".png", "png", "PNGDATA");
    // value(0) gives an empty string for an empty list, so the test fails on the missing file
    // instead of reading past the end.
    if (kind == "pixel png") return publish_pixel_export(path + ".png", "png", "PNGDATA").value(0);
    if (kind == "music midi")
        return publish_music_export(path + ".mid", "midi",
                                    QByteArray("MThd") + QByteArray(10, '\0'));
    // Any kind not matched above ends up here, so a new row needs its own branch.
    return publish_audio_export(path + ".wav", "wav", pcm16_wav());
}

}  // namespace

class ExportPermissionsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void folders_and_files_are_owner_only_data() {
        QTest::addColumn<QString>("kind");
        for (const char* kind : {"vector png", "pixel png", "music midi", "audio wav"})
            QTest::newRow(kind) << QString(kind);
    }
    void folders_and_files_are_owner_only() {
        QFETCH(QString, kind);
        QTemporaryDir d;
        // The vector writer publishes only into an existing folder.
        const bool makesFolders = kind != "vector png";
        // These folders come from the test itself, so their modes say nothing about the writer and
        // are not compared.
        if (!makesFolders) QVERIFY(QDir().mkpath(d.path() + "/new/deeper"));
        const QString file = publish(kind, d.path() + "/new/deeper/out");
        QVERIFY(QFileInfo::exists(file));
        if (makesFolders) {
            QCOMPARE(mode_of(d.path() + "/new"), 0700);
            QCOMPARE(mode_of(d.path() + "/new/deeper"), 0700);
        }
        QCOMPARE(mode_of(file), 0600);
    }

    // Runs the same four kinds, so a publisher added to that table is tested for its errors too.
    void failures_keep_the_system_error_data() { folders_and_files_are_owner_only_data(); }
    void failures_keep_the_system_error() {
        QFETCH(QString, kind);
        QTemporaryDir d;
        write(d.path() + "/blocker", "a file where a folder is needed");
        // Stays 0 when nothing is thrown, so a publish that wrongly succeeds fails the comparison.
        int code = 0;
        try {
            publish(kind, d.path() + "/blocker/out");
        } catch (const std::system_error& e) {
            code = e.code().value();
        }
        // A path that runs through an ordinary file gives ENOTDIR, and that code has to reach the
        // caller unchanged.
        QCOMPARE(code, ENOTDIR);
    }

    void a_failed_rename_keeps_the_system_error() {
        QTemporaryDir d;
        QVERIFY(QDir().mkpath(d.path() + "/taken.png"));  // a folder where the file goes
        int code = 0;
        try {
            write_export(d.path() + "/taken.png", "png", "PNGDATA");
        } catch (const std::system_error& e) {
            code = e.code().value();
        }
        // The target's parent folder is usable, so the failure comes from the target itself: a
        // file cannot replace a folder.
        QCOMPARE(code, EISDIR);
    }
};

QTEST_GUILESS_MAIN(ExportPermissionsTest)
#include "test_export_permissions.moc"
