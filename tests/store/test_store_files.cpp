/*
 * Runs the store's export, image staging and bundle copy functions against real files in temporary
 * folders and checks what is left on disk afterwards. Most tests are driven by data rows that pair
 * one input with the exact refusal text expected, where an empty text means the input is accepted.
 * Checks then read back bytes, permission bits and folder listings, so a refusal that leaves a
 * stray file behind also fails. Changes in the middle of staging are made through a probe that
 * shares two globals with the test, which sets them before the call and clears them after it.
 */
#include <sys/stat.h>

#include <QtTest>

#include "base/json.h"
#include "base/sha256.h"
#include "store/bundle_workspace.h"
#include "store/export_writer.h"
#include "store/input_staging.h"
#include "store/session_error.h"
#include "store/staged_copy.h"
#include "support/refusal.h"
#include "support/test_files.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// Returns only the permission bits, or -1 when stat fails, so a missing file can never match an
// expected mode. stat follows links, so for a link this is the mode of its target.
int mode_of(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}
// Lists everything below dir as sorted relative paths, so whole trees can be compared with one
// literal list. Hidden names and, through the System flag, dangling links are included, which
// keeps leftovers from escaping the check. Links to folders are listed but not entered. A folder
// that does not exist gives an empty list.
QStringList all_entries(const QString& dir) {
    QStringList out;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << QDir(dir).relativeFilePath(it.next());
    out.sort();
    return out;
}

// A bundle folder with the given files and a manifest describing them.
QString make_bundle(const QString& at, const QList<QPair<QString, QByteArray>>& files,
                    Json extra = Json::object()) {
    Json list = Json::array();
    for (const auto& [path, bytes] : files) {
        // The size and hash recorded below come from the same bytes that are written here, so the
        // manifest matches the files until a test changes one of them.
        write(at + "/" + path, bytes);
        list.push_back(
            {{"path", path.toStdString()}, {"bytes", bytes.size()}, {"sha256", sha256_hex(bytes)}});
    }
    Json manifest = {{"files", list}};
    // Extra keys are assigned after the built ones, so an extra "files" key would replace the
    // generated list.
    for (auto it = extra.begin(); it != extra.end(); ++it) manifest[it.key()] = it.value();
    write(at + "/manifest.json", QByteArray::fromStdString(manifest.dump()));
    return at;
}

// Names the staging stage at which g_stagingAction runs. Null switches the action off, so the
// probe can be installed for rows that do not need it.
const char* kStagingStage = nullptr;
std::function<void()> g_stagingAction;
// Called by the staging code with the name of the stage it has reached. The names are compared by
// content, and the null check has to come first because strcmp must not get a null pointer.
void staging_probe(const char* stage) {
    if (kStagingStage && std::strcmp(stage, kStagingStage) == 0 && g_stagingAction)
        g_stagingAction();
}

}  // namespace

// Qt Test runs each private slot as a test and calls the slot of the same name ending in _data
// first to fill its rows. A column name there must match the variable name in QFETCH. Each test
// makes its own temporary folders, so no files carry over from one row to the next.
class StoreFilesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // ---- export destinations -------------------------------------------------
    void export_destination_rules_data() {
        QTest::addColumn<QString>("relative");
        QTest::addColumn<QString>("format");
        QTest::addColumn<QString>("message");
        // The placeholder is expected literally: the comparison is with the message text before
        // any format name is filled in.
        const QString ext = "파일 이름은 .{format_name} 확장자로 끝나야 합니다.";
        const QString bundle =
            "편집 번들과 세션 데이터 안에는 출력 파일을 덮어쓸 수 없습니다. 다른 폴더를 "
            "선택하세요.";
        QTest::newRow("upper-case extension") << "out/image.PNG"
                                              << "png"
                                              << "";
        QTest::newRow("svg") << "out/a.svg"
                             << "svg"
                             << "";
        // Only the last extension counts, so an inner .png does not help a name that ends in .txt.
        QTest::newRow("double extension") << "out/image.png.txt"
                                          << "png" << ext;
        QTest::newRow("wrong format") << "out/a.png"
                                      << "jpg" << ext;
        // The test never creates this folder, so the refusal has to come from the path's spelling
        // alone, and the upper-case suffix shows that case is ignored.
        QTest::newRow("inside bundle folder") << "Work.TALVENOR/a.png"
                                              << "png" << bundle;
        QTest::newRow("inside session data") << "proj/.talvenor/a.png"
                                             << "png" << bundle;
        // The name alias says nothing about a bundle. The refusal depends on resolving the link to
        // x.talvenor.
        QTest::newRow("through link to bundle") << "alias/a.png"
                                                << "png" << bundle;
        // This link points to real.png in the same ordinary folder, so it is refused for being a
        // link and not for where it leads.
        QTest::newRow("destination is a link") << "out/link.png"
                                               << "png" << bundle;
    }
    void export_destination_rules() {
        QFETCH(QString, relative);
        QFETCH(QString, format);
        QFETCH(QString, message);
        QTemporaryDir d;
        QDir().mkpath(d.path() + "/out");
        QDir().mkpath(d.path() + "/x.talvenor");
        QVERIFY(QFile::link(d.path() + "/x.talvenor", d.path() + "/alias"));
        write(d.path() + "/out/real.png", "old");
        QVERIFY(QFile::link(d.path() + "/out/real.png", d.path() + "/out/link.png"));
        QCOMPARE(refusal([&] { export_destination(d.path() + "/" + relative, format); }), message);
        // Refused rows end here. The accepted ones go on to write a file and check the result.
        if (!message.isEmpty()) return;
        const QString dest = write_export(d.path() + "/" + relative, format, "content");
        QCOMPARE(read(dest), QByteArray("content"));
        // Files made with a common umask would be readable by others, so 0600 shows that the
        // export sets its own mode.
        QCOMPARE(mode_of(dest), 0600);
        QCOMPARE(all_entries(d.path() + "/out").filter(".talvenor-export-"), QStringList());
        QCOMPARE(read(d.path() + "/out/real.png"), QByteArray("old"));
    }

    void failed_export_keeps_old_file() {
        QTemporaryDir d;
        // The destination is a folder: the rename fails after the temporary file was written.
        QDir().mkpath(d.path() + "/a.png");
        write(d.path() + "/a.png/inside", "keep");
        QVERIFY_THROWS_EXCEPTION(std::system_error,
                                 write_export(d.path() + "/a.png", "png", "new"));
        QCOMPARE(read(d.path() + "/a.png/inside"), QByteArray("keep"));
        // An exact listing, so a temporary file left next to the destination after the failed
        // rename would show up here.
        QCOMPARE(all_entries(d.path()), (QStringList{"a.png", "a.png/inside"}));
    }

    // ---- image staging ---------------------------------------------------------
    void stage_real_images_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("png") << "png";
        QTest::newRow("jpeg") << "jpg";
        QTest::newRow("webp") << "webp";
        QTest::newRow("svg") << "svg";
    }
    // Needs the Adwaita icon theme on the machine. PNG and SVG are staged straight from it, while
    // JPEG and WebP are first made from the PNG icon, which requires Qt's writers for those
    // formats.
    void stage_real_images() {
        QFETCH(QString, format);
        QTemporaryDir project, picks;
        const QString png = "/usr/share/icons/Adwaita/48x48/places/folder.png";
        const QString svg = "/usr/share/icons/Adwaita/scalable/places/folder-symbolic.svg";
        QString source = format == "svg" ? svg : png;
        if (format == "jpg" || format == "webp") {
            // Real icon pixels re-encoded in the other raster formats.
            QImage icon(png);
            QVERIFY(!icon.isNull());
            // The upper-case extension, as in Photo.JPG, gives the lower-case check on the staged
            // path something to prove.
            source = picks.path() + "/Photo." + format.toUpper();
            QVERIFY2(icon.save(source, format == "jpg" ? "JPEG" : "WEBP"), qPrintable(source));
        }
        QVERIFY2(QFileInfo::exists(source), qPrintable(source));
        const StagedImage staged = stage_image(project.path(), source);
        QVERIFY(staged.src.startsWith("in/talvenor-imports/"));
        QVERIFY(staged.src.endsWith("." + format));  // extension in lower case
        QCOMPARE(staged.name, QFileInfo(source).fileName());
        // Staging copies the bytes unchanged; it does not decode and re-encode the picture.
        QCOMPARE(read(staged.staged_path), read(source));
        QCOMPARE(mode_of(staged.staged_path), 0600);
        QCOMPARE(mode_of(project.path() + "/in"), 0700);
        QCOMPARE(all_entries(project.path() + "/in/talvenor-imports").size(), 1);
    }

    // The staged name keeps the first 160 characters of the picked name; a
    // character outside the Basic Multilingual Plane is never split.
    void long_picked_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kept");
        // One character here is two QString units and four UTF-8 bytes. The longest row is
        // therefore 100 + 80 + 60 + 4 = 244 bytes, still within the usual 255-byte limit for a
        // file name.
        const QString note = QString::fromUtf8("\xF0\x9F\x8E\xB5");  // two UTF-16 units
        QTest::newRow("short") << "a.png"
                               << "a.png";
        // The cut applies to the whole name, so the extension is lost as well: 204 characters
        // become 160 letters. The kept name therefore cannot be used to tell the format.
        QTest::newRow("ASCII beyond the bound") << QString(200, 'a') + ".png" << QString(160, 'a');
        // The bound counts characters, not QString units: 159 letters plus one astral character
        // make 160 characters but 161 units, and all of them are kept.
        QTest::newRow("astral character at the bound")
            << QString(159, 'a') + note + ".png" << QString(159, 'a') + note;
        // 100 letters and 20 astral characters use up 120 of the 160, which leaves room for 40 of
        // the 60 b's. Counting units would leave room for only 20.
        QTest::newRow("astral characters before the bound")
            << QString(100, 'a') + note.repeated(20) + QString(60, 'b') + ".png"
            << QString(100, 'a') + note.repeated(20) + QString(40, 'b');
    }
    void long_picked_names() {
        QFETCH(QString, name);
        QFETCH(QString, kept);
        QTemporaryDir project, picks;
        const QString source = picks.path() + "/" + name;
        QVERIFY(QFile::copy("/usr/share/icons/Adwaita/48x48/places/folder.png", source));
        const StagedImage staged = stage_image(project.path(), source);
        QCOMPARE(staged.name, kept);
        // A high surrogate at the end would mean that the cut fell inside a pair.
        QVERIFY(!staged.name.back().isHighSurrogate());
    }

    void stage_refusals_data() {
        // Each keyword is matched by the if statements in stage_refusals. A new keyword without a
        // branch there would stage the ordinary 100-byte file.
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("message");
        QTest::newRow("bad extension") << "gif"
                                       << "PNG·JPEG·WebP·SVG 이미지를 선택하세요.";
        QTest::newRow("empty file") << "empty"
                                    << "32 MiB 이하의 일반 이미지 파일을 선택하세요.";
        QTest::newRow("one byte over") << "huge"
                                       << "32 MiB 이하의 일반 이미지 파일을 선택하세요.";
        QTest::newRow("linked file") << "link"
                                     << "이미지 경로의 심볼릭 링크는 허용하지 않습니다.";
        QTest::newRow("linked ancestor") << "ancestor"
                                         << "이미지 경로의 심볼릭 링크는 허용하지 않습니다.";
        QTest::newRow("in is a file") << "infile"
                                      << "이미지 입력 폴더가 일반 폴더가 아닙니다.";
        QTest::newRow("imports is a link outside")
            << "outside"
            << "이미지 경로의 심볼릭 링크는 허용하지 않습니다.";
        QTest::newRow("grows during copy") << "grow"
                                           << "복사 중 이미지가 바뀌었습니다. 다시 선택하세요.";
        QTest::newRow("folder swapped before publish") << "swap"
                                                       << "이미지 입력 경로가 바뀌었습니다.";
    }
    void stage_refusals() {
        QFETCH(QString, setup);
        QFETCH(QString, message);
        QTemporaryDir project, picks, elsewhere;
        QString pick = picks.path() + "/a.png";
        write(pick, QByteArray(100, 'p'));
        // The assignment inside the call also redirects pick, so the file staged below is a.gif.
        if (setup == "gif") write(pick = picks.path() + "/a.gif", "gif");
        if (setup == "empty") write(pick, QByteArray());
        if (setup == "huge") write(pick, QByteArray(kStageImageLimit + 1, 'h'));
        if (setup == "link") {
            QVERIFY(QFile::link(pick, picks.path() + "/l.png"));
            pick = picks.path() + "/l.png";
        }
        // The file itself is regular here and only a folder above it is a link, so checking the
        // last path component alone would miss it.
        if (setup == "ancestor") {
            QVERIFY(QFile::link(picks.path(), elsewhere.path() + "/via"));
            pick = elsewhere.path() + "/via/a.png";
        }
        if (setup == "infile") write(project.path() + "/in", "x");
        if (setup == "outside") {
            QDir().mkpath(project.path() + "/in");
            QVERIFY(QFile::link(elsewhere.path(), project.path() + "/in/talvenor-imports"));
        }
        const QString imports = project.path() + "/in/talvenor-imports";
        // The file is 100 bytes when staging opens it and gains 4 more before the copy, so the
        // copy no longer agrees with what was opened. A QVERIFY that fails inside this lambda
        // records the failure but returns only from the lambda.
        if (setup == "grow") {
            kStagingStage = "opened";
            g_stagingAction = [pick] {
                QFile f(pick);
                QVERIFY(f.open(QIODevice::Append));
                f.write("more");
            };
        }
        // Once the data is copied, the imports folder is moved aside and a link to another folder
        // takes its place. Publishing by path alone would then drop the image into elsewhere,
        // which is why that folder is searched at the end too.
        if (setup == "swap") {
            kStagingStage = "copied";
            g_stagingAction = [imports, elsewhere = elsewhere.path()] {
                QVERIFY(QDir().rename(imports, imports + "-moved"));
                QVERIFY(QFile::link(elsewhere, imports));
            };
        }
        detail::set_staging_probe(&staging_probe);
        const QString got = refusal([&] { stage_image(project.path(), pick); });
        // The probe and both globals are reset before the first comparison, because a failing
        // QCOMPARE returns from the test at once and would leave the action armed for the next
        // row.
        detail::set_staging_probe(nullptr);
        kStagingStage = nullptr;
        g_stagingAction = nullptr;
        QCOMPARE(got, message);
        // Nothing staged and no temporary file anywhere.
        for (const QString& dir : QStringList{imports, imports + "-moved", elsewhere.path()})
            for (const QString& entry : all_entries(dir))
                QVERIFY2(!entry.endsWith(".part") && !entry.endsWith(".png"),
                         qPrintable(dir + "/" + entry));
    }

    // ---- bundle edit copies ----------------------------------------------------
    void bundle_copy_takes_listed_files_only() {
        QTemporaryDir src, base;
        const QString bundle =
            make_bundle(src.path() + "/a.talvenor", {{"doc/scene.json", "{}"},
                                                     {"preview.png", QByteArray(3000000, 'x')},
                                                     {"empty.bin", QByteArray()}});
        write(bundle + "/unlisted.txt", "not copied");
        // Nothing has created the ws folder yet, so stage_bundle has to make it. The second value
        // is the bundle's folder name inside the returned copy folder.
        const auto [copy, load] = stage_bundle(bundle, base.path() + "/ws");
        QCOMPARE(load, QString("source.talvenor"));
        QVERIFY(QFileInfo(copy).fileName().startsWith("bundle-"));
        // The manifest is copied although it does not list itself, and unlisted.txt is absent.
        QCOMPARE(
            all_entries(copy + "/source.talvenor"),
            (QStringList{"doc", "doc/scene.json", "empty.bin", "manifest.json", "preview.png"}));
        QCOMPARE(read(copy + "/source.talvenor/manifest.json"), read(bundle + "/manifest.json"));
        QCOMPARE(read(copy + "/source.talvenor/preview.png").size(), 3000000);
        QCOMPARE(mode_of(copy), 0700);
        QCOMPARE(mode_of(base.path() + "/ws"), 0700);
    }

    void bundle_refusals_data() {
        QTest::addColumn<QString>("manifest");  // JSON text, or a keyword
        QTest::addColumn<QString>("message");
        const QString path = "번들 파일 경로가 올바르지 않습니다.";
        const QString list = "번들의 파일 목록이 올바르지 않습니다.";
        const QString sizeHash = "번들 파일의 크기·해시가 올바르지 않습니다.";
        const QString h = QString::fromStdString(sha256_hex(QByteArray("data")));
        // The defaults describe data.bin correctly, with 4 bytes and the hash of "data", so a row
        // that changes one argument is refused for that change alone. The path goes into the JSON
        // text unescaped.
        auto entry = [&](const QString& p, const QString& bytes = "4",
                         const QString& sha = QString()) {
            return QString(R"({"files":[{"path":"%1","bytes":%2,"sha256":"%3"}]})")
                .arg(p, bytes, sha.isEmpty() ? h : sha);
        };
        QTest::newRow("empty list") << R"({"files":[]})" << list;
        // This parses as JSON but has the wrong shape, so it gets the file list message; text that
        // does not parse gets the manifest message.
        QTest::newRow("not an object") << "[1]" << list;
        QTest::newRow("8193 entries") << "many" << list;
        QTest::newRow("not json") << "{"
                                  << "번들 manifest를 읽을 수 없습니다.";
        QTest::newRow("dot component") << entry("./data.bin") << path;
        QTest::newRow("dot-dot component") << entry("x/../data.bin") << path;
        QTest::newRow("double slash") << entry("x//data.bin") << path;
        QTest::newRow("colon") << entry("c:data.bin") << path;
        QTest::newRow("leading slash") << entry("/data.bin") << path;
        QTest::newRow("manifest itself") << entry("manifest.json") << path;
        // Two levels of escaping: the C++ literal yields x\\data.bin in the JSON text, which
        // parses to x\data.bin with a single backslash.
        QTest::newRow("backslash") << entry("x\\\\data.bin") << path;
        QTest::newRow("repeated path")
            << QString(
                   R"({"files":[{"path":"data.bin","bytes":4,"sha256":"%1"},{"path":"data.bin","bytes":4,"sha256":"%1"}]})")
                   .arg(h)
            << path;
        QTest::newRow("bytes boolean") << entry("data.bin", "true") << sizeHash;
        // Equal in value to the true size, but JSON parses 4.0 as a floating-point number, and
        // only integers are accepted.
        QTest::newRow("bytes fractional") << entry("data.bin", "4.0") << sizeHash;
        QTest::newRow("bytes over 256 MiB") << entry("data.bin", "268435457") << sizeHash;
        QTest::newRow("short hash") << entry("data.bin", "4", "abc") << sizeHash;
        QTest::newRow("size differs")
            << entry("data.bin", "5") << "번들 파일이 기록된 크기와 다릅니다.";
        // Each size is exactly 256 MiB, one byte less than the row above that is refused for a
        // single file, so the refusal must come from the sum of 536870912 bytes. File b is never
        // created, so the sum has to be checked before b is opened.
        QTest::newRow("total over 512 MiB")
            << QString(
                   R"({"files":[{"path":"big.bin","bytes":268435456,"sha256":"%1"},{"path":"b","bytes":268435456,"sha256":"%1"}]})")
                   .arg(h)
            << "번들 편집 사본은 최대 512 MiB까지 지원합니다.";
        // The hash has the right length and alphabet, so it passes the format check that refuses
        // the short one and fails only against the file's content.
        QTest::newRow("hash mismatch")
            << entry("data.bin", "4", QString(64, 'a')) << "번들 파일의 해시가 일치하지 않습니다.";
        QTest::newRow("listed folder")
            << entry("sub", "4") << "번들은 일반 폴더와 파일로 구성되어야 합니다.";
        // The link leads to data.bin, so size and hash would both match. Being a link is the only
        // reason to refuse it.
        QTest::newRow("listed link")
            << entry("link.bin") << "번들 경로에 심볼릭 링크를 사용할 수 없습니다.";
    }
    void bundle_refusals() {
        QFETCH(QString, manifest);
        QFETCH(QString, message);
        QTemporaryDir src, base;
        const QString bundle = src.path() + "/b.talvenor";
        write(bundle + "/data.bin", "data");
        QDir().mkpath(bundle + "/sub");
        QVERIFY(QFile::link(bundle + "/data.bin", bundle + "/link.bin"));
        // A sparse 256 MiB file lets the total limit be reached without writing it.
        QFile big(bundle + "/big.bin");
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(268435456));
        big.close();
        // Expanded here to keep the row short. All 8193 entries repeat one path, yet the list
        // message is expected, so the count has to be checked before duplicates.
        if (manifest == "many") {
            Json files = Json::array();
            for (int i = 0; i < 8193; ++i)
                files.push_back({{"path", "data.bin"},
                                 {"bytes", 4},
                                 {"sha256", sha256_hex(QByteArray("data"))}});
            manifest = QString::fromStdString(Json{{"files", files}}.dump());
        }
        write(bundle + "/manifest.json", manifest.toUtf8());
        QCOMPARE(refusal([&] { stage_bundle(bundle, base.path()); }), message);
        // A refused bundle leaves no copy folder behind.
        QCOMPARE(all_entries(base.path()), QStringList());
    }

    void bundle_reached_through_link_is_refused() {
        QTemporaryDir src, base;
        const QString bundle = make_bundle(src.path() + "/real.talvenor", {{"a", "1"}});
        QVERIFY(QFile::link(bundle, src.path() + "/alias.talvenor"));
        QCOMPARE(refusal([&] { stage_bundle(src.path() + "/alias.talvenor", base.path()); }),
                 QString("번들 경로에 심볼릭 링크를 사용할 수 없습니다."));
        // One byte over the limit and nothing but spaces, which is not valid JSON. Getting the
        // size message shows that the length is checked before parsing.
        write(src.path() + "/big.talvenor/manifest.json",
              QByteArray(kBundleManifestLimit + 1, ' '));
        QCOMPARE(refusal([&] { stage_bundle(src.path() + "/big.talvenor", base.path()); }),
                 QString("번들 manifest가 너무 큽니다."));
    }
};

// The class with Q_OBJECT is defined in a .cpp file, so its generated moc code has to be included
// after it, as below, or the program will not link.
QTEST_MAIN(StoreFilesTest)
#include "test_store_files.moc"
