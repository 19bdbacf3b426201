// What the app offers for export against what the writer makes: every row of
// the kinds' export table, exported through the real writer, gives a file
// whose bytes are what its suffix says, under a default name the row's
// filter accepts and the app's publisher of that kind takes. A row the app
// renders itself is refused by the writer.
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include "audio/files/audio_files.h"
#include "model/kind_traits.h"
#include "music/files/music_files.h"
#include "pixel/files/pixel_exports.h"
#include "raw_mcp.h"
#include "store/export_writer.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Whether bytes are the kind of file suffix names.
bool content_matches(const QString& suffix, const QByteArray& bytes) {
    const auto kindOf = [&] {
        try {
            return parse_json(bytes).value("kind", std::string());
        } catch (const std::exception&) {
            return std::string();
        }
    };
    if (suffix.endsWith(".png")) return bytes.startsWith("\x89PNG\r\n\x1a\n");
    if (suffix == ".svg") return bytes.contains("<svg");
    if (suffix == ".mid") return bytes.startsWith("MThd");
    if (suffix == ".wav") return bytes.startsWith("RIFF") && bytes.mid(8, 4) == "WAVE";
    if (suffix == ".pixel.json") return kindOf() == "talvenor.pixel";
    if (suffix == ".music.json") return kindOf() == "talvenor.music";
    return false;  // a suffix this test does not know yet: teach it
}

// Whether one of the filter's patterns ("PNG (*.png)", "MIDI (*.mid *.midi)") takes name.
bool filter_takes(const QString& filter, const QString& name) {
    const int open = filter.lastIndexOf('('), close = filter.lastIndexOf(')');
    if (open < 0 || close < open) return false;
    for (const QString& pattern :
         filter.mid(open + 1, close - open - 1).split(' ', Qt::SkipEmptyParts))
        if (QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern))
                .match(name)
                .hasMatch())
            return true;
    return false;
}

}  // namespace

class ExportFormatsTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

  private Q_SLOTS:
    void each_offered_format_data() {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("format");
        QStringList modes{"vector"};
        for (const KindTraits& kind : editable_kinds()) modes << text(kind.mode);
        for (const QString& mode : modes)
            for (const ExportFormat& f : export_formats_of(mode.toStdString()))
                QTest::newRow(qPrintable(mode + " " + text(f.format))) << mode << text(f.format);
    }
    void each_offered_format() {
        QFETCH(QString, mode);
        QFETCH(QString, format);
        const ExportFormat& f = *export_format_of(mode.toStdString(), format.toStdString());
        const QString suffix = text(f.suffix);
        const QString defaultName = text(f.default_name);
        QVERIFY(defaultName.endsWith(suffix));
        QVERIFY2(filter_takes(text(f.filter), defaultName), qPrintable(text(f.filter)));

        const QString project = dir.path() + "/" + mode + "-" + format;
        QVERIFY(QDir().mkpath(project));
        RawMcp mcp(project);
        mcp.initialize("talvenor-desktop", true);
        Json create{{"action", "new"}, {"title", "Formats"}, {"vision", false}};
        if (mode != "vector") create["mode"] = mode.toStdString();
        if (mode == "pixel") create.update(Json{{"width", 8}, {"height", 4}});
        if (mode == "music") create["length_ticks"] = 15360;
        if (mode == "audio") create["length_samples"] = 480000;
        const Json created = mcp.tool("doc", create);
        QVERIFY2(created["ok"] == true, created.dump().c_str());

        const Json receipt =
            mcp.tool("export", Json{{"format", format.toStdString()}, {"edit", mcp.edit()}});
        if (!f.by_writer) {
            QVERIFY2(receipt["ok"] == false, receipt.dump().c_str());
            return;
        }
        QVERIFY2(receipt["ok"] == true, receipt.dump().c_str());
        const auto inProject = [&](const Json& p) {
            const QString path = QString::fromStdString(p.get<std::string>());
            return QDir::isAbsolutePath(path) ? path : project + "/" + path;
        };
        const QString path = inProject(receipt["path"]);
        QVERIFY2(path.endsWith(suffix), qPrintable(path));
        const QByteArray bytes = read_file(path);
        QVERIFY2(content_matches(suffix, bytes), qPrintable(path));

        // The app's publisher takes the file under the name the dialog proposes.
        std::optional<QByteArray> sidecar;
        if (const Json* meta = member(receipt, "metadata_path"))
            sidecar = read_file(inProject(*meta));
        const QString destination = project + "-published/" + defaultName;
        QDir().mkpath(project + "-published");
        if (mode == "vector")
            write_export(destination, format, bytes);
        else if (mode == "pixel")
            publish_pixel_export(destination, format, bytes, sidecar);
        else if (mode == "music")
            publish_music_export(destination, format, bytes);
        else
            publish_audio_export(destination, format, bytes);
        QCOMPARE(read_file(destination), bytes);
    }
};

QTEST_GUILESS_MAIN(ExportFormatsTest)
#include "test_export_formats.moc"
