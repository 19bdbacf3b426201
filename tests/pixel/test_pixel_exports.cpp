/*
 * Drives publish_pixel_export against a fresh temporary folder and judges it by what is left on
 * disk as well as by the refusal text. The accepted and refused destinations come from a table in
 * which an empty message means success. Spritesheet exports write two files, the JSON sidecar
 * first and the image second, and a probe called during publishing lets a test break the second
 * step to check the rollback. The staging entries, found by their name prefix, must be gone after
 * success and failure alike.
 */
#include <QtTest>

#include "pixel/files/pixel_exports.h"
#include "store/session_error.h"
#include "support/refusal.h"
#include "support/test_files.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {
// The names begin with a dot, so QDir::Hidden is needed; without it the list would be empty on
// Unix even when staging entries remain.
QStringList leftovers(const QString& dir) {
    return QDir(dir).entryList(QStringList{".talvenor-pixel-export-*"},
                               QDir::AllEntries | QDir::Hidden);
}
// File index at which the probe throws; -1 matches no file.
int g_failAt = -1;
void failing_probe(int index) {
    // Make the rename of this file fail: a non-empty folder now stands at its destination.
    if (index == g_failAt)
        throw std::system_error(EIO, std::generic_category(), "simulated rename failure");
}
}  // namespace

class PixelExportsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void destinations_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("message");
        const QString suffix = "Pixel exports need .json source or .png image destinations";
        const QString bundle = "Choose ordinary output files outside editable bundles/session data";
        QTest::newRow("png upper-case") << "out/frame.PNG"
                                        << "png"
                                        << "";
        QTest::newRow("png to jpg") << "out/frame.jpg"
                                    << "png" << suffix;
        QTest::newRow("pixel json") << "out/art.json"
                                    << "pixel"
                                    << "";
        QTest::newRow("pixel to png") << "out/art.png"
                                      << "pixel" << suffix;
        QTest::newRow("unknown format") << "out/art.png"
                                        << "gif" << suffix;
        // The test never creates w.Talvenor, so the refusal rests on the path alone, and the
        // capital T shows that case is ignored.
        QTest::newRow("inside .Talvenor folder") << "w.Talvenor/frame.png"
                                                 << "png" << bundle;
        // The path as written names no bundle; only resolving alias to x.talvenor reveals it.
        QTest::newRow("through link to bundle") << "alias/frame.png"
                                                << "png" << bundle;
        // The link leads to an ordinary PNG outside any bundle and is still refused, because the
        // destination itself is a link.
        QTest::newRow("destination is a link") << "out/link.png"
                                               << "png" << bundle;
        QTest::newRow("destination is a folder") << "out/folder.png"
                                                 << "png" << bundle;
        QTest::newRow("40 MiB existing") << "out/big.png"
                                         << "png"
                                         << "Existing pixel export exceeds its replacement limit";
        // Together with the row above, this places the replacement limit at 32 MiB or more and
        // below 40 MiB.
        QTest::newRow("32 MiB existing") << "out/fits.png"
                                         << "png"
                                         << "";
    }
    void destinations() {
        QFETCH(QString, name);
        QFETCH(QString, format);
        QFETCH(QString, message);
        QTemporaryDir d;
        QDir().mkpath(d.path() + "/x.talvenor");
        QDir().mkpath(d.path() + "/out/folder.png");
        QVERIFY(QFile::link(d.path() + "/x.talvenor", d.path() + "/alias"));
        write(d.path() + "/out/real.png", "r");
        QVERIFY(QFile::link(d.path() + "/out/real.png", d.path() + "/out/link.png"));
        // Resizing gives the files their length without writing any content, since only the size
        // matters here.
        for (auto [file, size] : {std::pair{"big.png", 40}, std::pair{"fits.png", 32}}) {
            QFile f(d.path() + "/out/" + file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.resize(qint64(size) * 1024 * 1024));
        }
        const QString got =
            refusal([&] { publish_pixel_export(d.path() + "/" + name, format, "PNGDATA"); });
        QCOMPARE(got, message);
        if (message.isEmpty()) QCOMPARE(read(d.path() + "/" + name), QByteArray("PNGDATA"));
        QCOMPARE(leftovers(d.path() + "/out"), QStringList());
        // Writing through link.png would have changed this target.
        QCOMPARE(read(d.path() + "/out/real.png"), QByteArray("r"));
    }

    void sprite_sheet_with_sidecar() {
        QTemporaryDir d;
        const QStringList written =
            publish_pixel_export(d.path() + "/sheet.png", "spritesheet", "IMG", QByteArray("{}"));
        // Only the image path is passed in; the sidecar takes the same base name with .json and
        // comes first in the result.
        QCOMPARE(written, (QStringList{d.path() + "/sheet.json", d.path() + "/sheet.png"}));
        QCOMPARE(read(d.path() + "/sheet.json"), QByteArray("{}"));
        // The image may be replaced, but an existing sidecar is never overwritten.
        QFile::remove(d.path() + "/sheet.json");
        QCOMPARE(
            publish_pixel_export(d.path() + "/sheet.png", "spritesheet", "IMG2", QByteArray("{2}"))
                .size(),
            2);
        QCOMPARE(read(d.path() + "/sheet.png"), QByteArray("IMG2"));
        // The sidecar from the previous call now blocks the export, and the image must still hold
        // IMG2, so the check has to come before any replacement.
        QCOMPARE(
            refusal([&] {
                publish_pixel_export(d.path() + "/sheet.png", "spritesheet", "IMG3",
                                     QByteArray("{3}"));
            }),
            QString("스프라이트시트와 같은 이름의 JSON이 이미 있습니다. 새 이름을 선택하세요."));
        QCOMPARE(read(d.path() + "/sheet.png"), QByteArray("IMG2"));
        // The link's target does not exist, so a plain exists test would report the name as free;
        // the link itself has to count as an existing sidecar.
        QVERIFY(QFile::link(d.path() + "/nowhere", d.path() + "/dangling.json"));
        QCOMPARE(
            refusal([&] {
                publish_pixel_export(d.path() + "/dangling.png", "spritesheet", "I",
                                     QByteArray("{}"));
            }),
            QString("스프라이트시트와 같은 이름의 JSON이 이미 있습니다. 새 이름을 선택하세요."));
        QCOMPARE(refusal([&] { publish_pixel_export(d.path() + "/n.png", "spritesheet", "I"); }),
                 QString("Spritesheet needs its verified indexed JSON sidecar"));
        // An empty payload is refused with the same message as one that is too large.
        QCOMPARE(refusal([&] { publish_pixel_export(d.path() + "/n.png", "png", QByteArray()); }),
                 QString("Pixel export exceeds its file limit"));
    }

    void failed_second_rename_rolls_back_data() {
        QTest::addColumn<bool>("imageExisted");
        QTest::newRow("new image") << false;
        QTest::newRow("replacing an image") << true;
    }
    void failed_second_rename_rolls_back() {
        QFETCH(bool, imageExisted);
        QTemporaryDir d;
        if (imageExisted) write(d.path() + "/sheet.png", "OLD");
        // Index 0 is sheet.json and index 1 is sheet.png, so the sidecar is already in place when
        // the failure strikes.
        g_failAt = 1;
        detail::set_pixel_publish_probe(&failing_probe);
        QVERIFY_THROWS_EXCEPTION(
            std::system_error,
            publish_pixel_export(d.path() + "/sheet.png", "spritesheet", "NEW", QByteArray("{}")));
        // The probe stays installed between calls, so it is cleared before anything else
        // publishes.
        detail::set_pixel_publish_probe(nullptr);
        // The sidecar was published first and is removed again; the image is as before.
        QVERIFY(!QFileInfo::exists(d.path() + "/sheet.json"));
        // The read helper has to give the text <missing> for an absent file, which is how the new
        // image row shows that no image was left behind.
        QCOMPARE(read(d.path() + "/sheet.png"),
                 imageExisted ? QByteArray("OLD") : QByteArray("<missing>"));
        QCOMPARE(leftovers(d.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(PixelExportsTest)
#include "test_pixel_exports.moc"
