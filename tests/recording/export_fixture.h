// Helpers for export tests: the real ffmpeg/ffprobe of the machine (a test
// fails when they are missing), fake encoder scripts for failures a real
// FFmpeg cannot produce on demand, and leftovers checks.
#pragma once

#include <QJsonObject>
#include <QString>
#include <QTemporaryDir>

namespace talvenor::testing {

// Absolute path of an executable on the search path, or empty.
QString system_tool(const QString& name);

// What ffprobe reports about the first video stream.
struct ProbedVideo {
    QString codec;
    int width = 0;
    int height = 0;
    int frames = 0;
    double duration = 0;
};
ProbedVideo ffprobe_video(const QString& path);

// A fake "ffmpeg" script. versionLine is printed for -version, encoderLines
// for -encoders; encodeBody is the shell code run for an encoding call.
QString write_fake_encoder(const QTemporaryDir& dir, const QString& versionLine,
                           const QString& encoderLines, const QString& encodeBody,
                           const QString& name = QStringLiteral("ffmpeg"));

// Names in folder that begin ".talvenor-video-".
QStringList leftover_temporary_folders(const QString& folder);

}  // namespace talvenor::testing
