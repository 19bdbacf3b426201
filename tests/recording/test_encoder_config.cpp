/*
 * Checks how the encoder path is chosen at start-up and remembered between runs. The choice ends
 * up in the TALVENOR_FFMPEG variable: an explicit override comes first, then a value already in
 * the environment, then encoder.json in the settings folder. The tests write that file in good and
 * damaged forms, initialise, and read the variable back.
 */
#include <sys/stat.h>

#include <QtTest>

#include "recording/files/encoder_config.h"
#include "recording/files/recording_export.h"

using namespace talvenor;

namespace {

void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Returns the canonical path, because the temporary folder may itself be reached through a link
// and the tests compare against resolved paths.
QString make_executable(const QString& path) {
    write_file(path, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(path).canonicalFilePath();
}

// The path goes in without JSON escaping, so this fits only paths without quotes or backslashes.
// The text is also the exact form that remember_encoder() is expected to write.
QString setting_text(const QString& path) {
    return QString("{\"version\":1,\"path\":\"%1\"}\n").arg(path);
}

QString error_of(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const EncoderSettingError& e) {
        return e.text();
    }
    return {};
}

}  // namespace

class EncoderConfigTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString config() const { return dir.path() + "/config"; }

  private Q_SLOTS:
    // Runs before each test and each data row. The environment belongs to the whole process, so a
    // value left by one test would otherwise decide the next.
    void init() {
        qunsetenv("TALVENOR_FFMPEG");
        QDir(config()).removeRecursively();
        QDir().mkpath(config());
    }

    void remembered_encoder_is_used_at_start_up() {
        const QString tool = make_executable(dir.path() + "/ffmpeg-remembered");
        write_file(config() + "/encoder.json", setting_text(tool).toUtf8());
        initialize_encoder(std::nullopt, config());
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), tool);
        QCOMPARE(locate_ffmpeg(), tool);
    }

    void override_wins_over_everything() {
        const QString remembered = make_executable(dir.path() + "/ffmpeg-remembered");
        const QString chosen = make_executable(dir.path() + "/ffmpeg-chosen");
        write_file(config() + "/encoder.json", setting_text(remembered).toUtf8());
        qputenv("TALVENOR_FFMPEG", "/somewhere/else");
        // The extra "/./" shows that an override is stored in its resolved form.
        initialize_encoder(dir.path() + "/./ffmpeg-chosen", config());
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), chosen);
        // An override that does not exist is an error, unlike a damaged settings file, which is
        // passed over silently.
        QVERIFY(error_of([&] {
                    initialize_encoder(dir.path() + "/missing", config());
                }).startsWith("FFmpeg path does not exist"));
    }

    void environment_wins_over_the_file() {
        const QString remembered = make_executable(dir.path() + "/ffmpeg-remembered");
        write_file(config() + "/encoder.json", setting_text(remembered).toUtf8());
        qputenv("TALVENOR_FFMPEG", "/from/environment");
        initialize_encoder(std::nullopt, config());
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), QString("/from/environment"));
    }

    void damaged_settings_are_ignored_data() {
        QTest::addColumn<QString>("kind");
        QTest::newRow("4097 bytes") << "large";
        QTest::newRow("symbolic link") << "link";
        QTest::newRow("version 2") << "version";
        QTest::newRow("version 1.0") << "float";
        QTest::newRow("deleted encoder") << "deleted";
        QTest::newRow("relative path") << "relative";
        QTest::newRow("not json") << "garbage";
        QTest::newRow("missing") << "missing";
    }
    void damaged_settings_are_ignored() {
        QFETCH(QString, kind);
        const QString tool = make_executable(dir.path() + "/ffmpeg-x");
        const QString file = config() + "/encoder.json";
        QString text = setting_text(tool);
        // Pads with spaces before the closing brace: (size - 2) + (4097 - size) + 2 = 4097 bytes.
        // The JSON stays valid, so only its size can be the reason for ignoring it.
        if (kind == "large")
            text = text.left(text.size() - 2) + QString(4097 - text.size(), ' ') + "}\n";
        if (kind == "version") text.replace("\"version\":1", "\"version\":2");
        if (kind == "float") text.replace("\"version\":1", "\"version\":1.0");
        if (kind == "relative") text = setting_text("ffmpeg-x");
        if (kind == "garbage") text = "{version";
        if (kind == "link") {
            write_file(dir.path() + "/real.json", text.toUtf8());
            // The link leads to valid settings, so being a link is the only thing wrong with it.
            QVERIFY(QFile::link(dir.path() + "/real.json", file));
        } else if (kind != "missing") {
            write_file(file, text.toUtf8());
        }
        if (kind == "large") QCOMPARE(QFileInfo(file).size(), 4097);
        // Deleted only after the settings were written, so the file is sound but names an encoder
        // that is gone.
        if (kind == "deleted") QFile::remove(tool);
        initialize_encoder(std::nullopt, config());
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), QString());
    }

    void remembering_writes_an_owner_only_file() {
        const QString folder = dir.path() + "/fresh/설정";  // created, with a Korean name
        initialize_encoder(std::nullopt, folder);
        const QString tool = make_executable(dir.path() + "/인코더");
        remember_encoder(tool);
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), tool);
        QCOMPARE(locate_ffmpeg(), tool);  // no restart needed
        QFile file(folder + "/encoder.json");
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(file.readAll()), setting_text(tool));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder + "/encoder.json").constData(), &st), 0);
        // The mask keeps the permission bits and drops the file type: read and write for the owner
        // on the file, plus search on the folder.
        QCOMPARE(st.st_mode & 0777, 0600u);
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 0777, 0700u);
        // Read back at the next start.
        qunsetenv("TALVENOR_FFMPEG");
        initialize_encoder(std::nullopt, folder);
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), tool);
    }

    void remembering_refuses_odd_paths() {
        initialize_encoder(std::nullopt, config());
        QCOMPARE(error_of([&] { remember_encoder(dir.path()); }),
                 QString("Choose an ordinary encoder executable"));
        QCOMPARE(error_of([&] { remember_encoder(dir.path() + "/missing"); }),
                 QString("Choose an ordinary encoder executable"));
        const QString tool = make_executable(dir.path() + "/ffmpeg-y");
        write_file(dir.path() + "/target.json", "{}");
        QVERIFY(QFile::link(dir.path() + "/target.json", config() + "/encoder.json"));
        QCOMPARE(error_of([&] { remember_encoder(tool); }),
                 QString("Encoder preferences must be an ordinary local file"));
        // None of the refused calls may leave a path in the environment.
        QCOMPARE(qEnvironmentVariable("TALVENOR_FFMPEG"), QString());
        // The link has to go first, or the last check could stop at it and never reach the length
        // limit.
        QFile::remove(config() + "/encoder.json");
        // Backslashes double in JSON: a 2.2 KB path needs more than 4 KB.
        QString longPath = dir.path();
        // Eleven folders of 200 backslashes make 11 * 201 = 2211 characters. Escaped, the
        // backslashes alone take 4400 bytes, while each name stays below the usual limit of 255
        // bytes.
        for (int i = 0; i < 11; ++i) {
            longPath += "/" + QString(200, QChar('\\'));
            QVERIFY(QDir().mkpath(longPath));
        }
        const QString longTool = make_executable(longPath + "/ffmpeg");
        QCOMPARE(error_of([&] { remember_encoder(longTool); }),
                 QString("Encoder path exceeds the local preference limit"));
    }
};

// No widgets are used, so a core application without a display is enough.
QTEST_GUILESS_MAIN(EncoderConfigTest)
#include "test_encoder_config.moc"
