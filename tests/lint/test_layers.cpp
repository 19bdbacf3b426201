// Reads every #include of the application and runtime sources and fails on a
// folder-to-folder edge the layering does not allow, so an upward include is
// caught before it becomes a cycle.
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QtTest>
#include <map>
#include <set>

namespace {

// The unit a source file belongs to: its folder below src/ (a kind's layer
// subfolder counts as its own unit), "runtime" for the core runtime. The
// widget-free half of i18n lives in shell/ but belongs to base.
QString unit_of(const QString& relative) {
    if (relative.startsWith(QLatin1String("runtime/"))) return QStringLiteral("runtime");
    // Only these two exact paths are moved to base. Any other file of the folder, such as
    // src/shell/appearance.h, falls through and stays in "shell".
    if (relative == QLatin1String("src/shell/i18n.h") ||
        relative == QLatin1String("src/shell/i18n.cpp"))
        return QStringLiteral("base");
    // Drops the four characters of "src/", so the path must start with them. For
    // "src/music/files/music_files.h" the parts are music, files and the file name, and the result
    // is "music/files".
    QStringList parts = relative.mid(4).split(QLatin1Char('/'));
    parts.removeLast();
    // At most two folder levels count, so a deeper folder belongs to the unit above it.
    if (parts.size() >= 2) return parts[0] + QLatin1Char('/') + parts[1];
    // A file directly below src/ has no folder left and gives an empty unit. The table has no row
    // for that, so the scan stops there with a message.
    return parts.value(0);
}

// One row per unit: the units it may include besides itself.
const std::map<QString, std::set<QString>>& allowed() {
    // Built once on the first call and kept for the life of the program, so the returned reference
    // stays valid.
    static const std::map<QString, std::set<QString>> table = [] {
        const std::set<QString> kinds{"pixel", "music", "audio", "recording"};
        const std::set<QString> files{"pixel/files", "music/files", "audio/files",
                                      "recording/files"};
        std::map<QString, std::set<QString>> t;
        // A unit that may include nothing still needs its row, because the scan treats a missing
        // row as an error.
        t["base"] = {};
        t["model"] = {"base"};
        // A kind's row does not name the other kinds, which is what keeps pixel, music, audio and
        // recording independent of each other.
        for (const QString& k : kinds) t[k] = {"model", "base"};
        t["store"] = {"base", "model", "pixel", "music", "audio", "recording"};
        // The files units sit above the store and see only their own kind. The store's row in turn
        // leaves them out, since naming them there would allow a cycle.
        for (const QString& k : kinds) t[k + "/files"] = {"store", k, "model", "base"};
        t["link"] = {"base"};
        t["shell"] = {"base"};
        std::set<QString> ui{"shell", "store", "model", "base"};
        ui.insert(kinds.begin(), kinds.end());
        ui.insert(files.begin(), files.end());
        t["ui"] = ui;
        for (const QString& editor : {QString("pixel/editor"), QString("music/editor"),
                                      QString("audio/editor"), QString("recording/panel")}) {
            // Takes the part before the slash: "recording/panel" gives "recording", so that panel
            // may use "recording" and "recording/files" but no other kind's units.
            const QString kind = editor.section('/', 0, 0);
            t[editor] = {"ui", "shell", "store", "model", "base", kind, kind + "/files"};
        }
        // From here up each row starts as a copy of the one below it and adds to it, so a unit
        // added to the ui set also becomes available to controller, workspace and app.
        std::set<QString> controller = ui;
        controller.insert(
            {"ui", "link", "pixel/editor", "music/editor", "audio/editor", "recording/panel"});
        t["controller"] = controller;
        std::set<QString> workspace = controller;
        workspace.insert("controller");
        t["workspace"] = workspace;
        t["app"] = workspace;
        t["app"].insert("workspace");
        // The runtime gets the kinds' models but neither the store nor the kinds' files units.
        std::set<QString> runtime{"base", "model"};
        runtime.insert(kinds.begin(), kinds.end());
        t["runtime"] = runtime;
        return t;
    }();
    return table;
}

}  // namespace

// The first two tests check the path mapping and the table on known examples, and the last one
// applies both to the real source tree. If all three fail, start with the first two.
class TestLayers : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void units_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("unit");
        QTest::newRow("base") << "src/base/json.h"
                              << "base";
        QTest::newRow("i18n belongs to base") << "src/shell/i18n.h"
                                              << "base";
        QTest::newRow("shell widgets") << "src/shell/appearance.h"
                                       << "shell";
        QTest::newRow("kind model") << "src/pixel/pixel_contract.h"
                                    << "pixel";
        QTest::newRow("kind files") << "src/music/files/music_files.h"
                                    << "music/files";
        QTest::newRow("kind editor") << "src/audio/editor/audio_editor.h"
                                     << "audio/editor";
        QTest::newRow("runtime") << "runtime/writer.cpp"
                                 << "runtime";
    }
    void units() {
        QFETCH(QString, file);
        QFETCH(QString, unit);
        QCOMPARE(unit_of(file), unit);
    }

    // A higher layer below a lower one is refused; the reverse is allowed.
    void table_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::addColumn<bool>("ok");
        QTest::newRow("model uses base") << "model"
                                         << "base" << true;
        QTest::newRow("base uses model") << "base"
                                         << "model" << false;
        QTest::newRow("store uses a kind model") << "store"
                                                 << "pixel" << true;
        QTest::newRow("kind model uses store") << "pixel"
                                               << "store" << false;
        QTest::newRow("kind files use store") << "audio/files"
                                              << "store" << true;
        QTest::newRow("store uses kind files") << "store"
                                               << "audio/files" << false;
        QTest::newRow("ui uses link") << "ui"
                                      << "link" << false;
        QTest::newRow("controller uses link") << "controller"
                                              << "link" << true;
        QTest::newRow("runtime uses store") << "runtime"
                                            << "store" << false;
        QTest::newRow("runtime uses model") << "runtime"
                                            << "music" << true;
        QTest::newRow("one kind uses another") << "pixel"
                                               << "music" << false;
    }
    void table() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        QFETCH(bool, ok);
        // Checked first because at() throws when there is no such row.
        QVERIFY(allowed().count(from));
        QCOMPARE(allowed().at(from).count(to) == 1, ok);
    }

    void every_include_runs_downwards() {
        const QString root = qEnvironmentVariable("TALVENOR_SOURCE_DIR");
        QVERIFY2(!root.isEmpty(), "TALVENOR_SOURCE_DIR is not set");
        // Matches quoted includes only, with blanks allowed around the "#". System and Qt headers
        // in angle brackets are not edges between units, and a line that starts with "//" does not
        // match.
        static const QRegularExpression include(
            QStringLiteral("^\\s*#\\s*include\\s+\"([^\"]+)\""));
        QStringList faults;
        int files = 0;
        for (const QString& top : {QStringLiteral("src"), QStringLiteral("runtime")}) {
            QDirIterator it(root + QLatin1Char('/') + top, {"*.h", "*.cpp"}, QDir::Files,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                const QString relative = path.mid(root.size() + 1);
                const QString from = unit_of(relative);
                // A new folder below src/ fails here until it gets a row in allowed(), so it
                // cannot slip past the check.
                QVERIFY2(allowed().count(from), qPrintable("no row for the folder of " + relative));
                QFile file(path);
                QVERIFY(file.open(QIODevice::ReadOnly));
                ++files;
                int line = 0;
                while (!file.atEnd()) {
                    ++line;
                    const auto m = include.match(QString::fromUtf8(file.readLine()));
                    if (!m.hasMatch()) continue;
                    const QString target = m.captured(1);
                    // A bare name is a file of the same folder.
                    if (!target.contains(QLatin1Char('/'))) continue;
                    // The runtime's own subfolders are the runtime.
                    if (from == QLatin1String("runtime") &&
                        QFileInfo::exists(root + QStringLiteral("/runtime/") + target))
                        continue;
                    // Targets are written relative to src/, so the prefix is put back before the
                    // lookup. An include of "store/x.h" from a file in src/pixel/ gives pixel ->
                    // store, which the table does not list.
                    const QString to = unit_of(QStringLiteral("src/") + target);
                    // A unit's own files are let through here, since the rows do not name the unit
                    // itself.
                    if (to == from || allowed().at(from).count(to)) continue;
                    // Edges are collected instead of failing at the first one, so a single run
                    // lists all of them with file and line.
                    faults << QStringLiteral("%1:%2 %3 -> %4 (%5)")
                                  .arg(relative)
                                  .arg(line)
                                  .arg(from, to, target);
                }
            }
        }
        // With a wrong root the loops would find no files and therefore no faults, and the test
        // would pass without having read anything.
        QVERIFY2(files > 50, "the source tree was not found");
        QVERIFY2(faults.isEmpty(), qPrintable("\n" + faults.join(QLatin1Char('\n'))));
    }
};

QTEST_APPLESS_MAIN(TestLayers)
#include "test_layers.moc"
