/*
 * Runs ffprobe on finished videos, writes shell scripts that stand in for ffmpeg, and lists
 * temporary folders left behind. Failures are not reported here: they surface as empty or zero
 * results in the calling test.
 */
#include "export_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>

namespace talvenor::testing {

QString system_tool(const QString& name) {
    return QStandardPaths::findExecutable(name);
}

// Frames are counted by decoding. ffprobe writes that count and the duration as JSON strings,
// hence the detour through toString(); anything missing ends as 0 or empty.
ProbedVideo ffprobe_video(const QString& path) {
    QProcess p;
    p.start(system_tool("ffprobe"),
            {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
             "stream=codec_name,width,height,nb_read_frames:format=duration", "-of", "json", path});
    p.waitForFinished(60000);
    const QJsonObject root = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    const QJsonObject stream = root["streams"].toArray().at(0).toObject();
    ProbedVideo v;
    v.codec = stream["codec_name"].toString();
    v.width = stream["width"].toInt();
    v.height = stream["height"].toInt();
    v.frames = stream["nb_read_frames"].toString().toInt();
    v.duration = root["format"].toObject()["duration"].toString().toDouble();
    return v;
}

QString write_fake_encoder(const QTemporaryDir& dir, const QString& versionLine,
                           const QString& encoderLines, const QString& encodeBody,
                           const QString& name) {
    const QString path = dir.path() + "/" + name;
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // versionLine is put between single quotes, but encoderLines goes in bare and must bring its
    // own shell quoting.
    QString script =
        "#!/bin/sh\n"
        "if [ \"$1\" = -version ]; then printf '%s\\n' '" +
        versionLine +
        "' 'configuration: --fake'; exit 0; fi\n"
        "if [ \"$2\" = -encoders ]; then printf '%s\\n' 'Encoders:' ' ------' " +
        encoderLines +
        "; exit 0; fi\n"
        "if [ \"$2\" = -L ]; then echo 'fake licence'; exit 0; fi\n" +
        encodeBody + "\n";
    f.write(script.toUtf8());
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QStringList leftover_temporary_folders(const QString& folder) {
    // The names start with a dot, so they are listed only with QDir::Hidden.
    return QDir(folder).entryList({".talvenor-video-*"},
                                  QDir::AllEntries | QDir::Hidden | QDir::System);
}

}  // namespace talvenor::testing
