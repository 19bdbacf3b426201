// MP4 export of a stopped recording through an external FFmpeg: locating and
// validating the encoder, composing every frame, piping raw RGBA frames into
// FFmpeg, and publishing the video with its JSON sidecar and WebVTT captions.
#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <cstdint>
#include <functional>

#include "base/json.h"
#include "recording/recording.h"

namespace talvenor {

struct ExportOptions {
    double speed = 1.0;
    int width = 1920;
    int height = 1080;
    int fps = 30;
    bool include_prompts = true;
    std::int64_t minimum_prompt_hold_ms = 0;
    bool write_vtt = true;
    bool write_json = true;
    QString locale = QStringLiteral("ko");
};

// What a validated FFmpeg executable is; stored in the sidecar and shown by the panel.
struct EncoderInfo {
    QString path;           // absolute, resolved
    QString sha256;         // of the executable file
    QString version;        // first line of "-version"
    QString codec;          // "libx264", "h264_videotoolbox" or "mpeg4"
    QString configuration;  // "configuration:" line of "-version", or empty
    QString license;        // first 16000 characters of "-L"
    bool bundled = false;   // inside the application's own resource folder

    Json to_json() const;
};

// The application's own resource folder when it runs as an installed package
// (start-up sets it; empty for a development build). A packaged encoder lives
// in its "encoder" folder.
void set_bundled_resource_folder(const QString& folder);
QString bundled_resource_folder();

// The FFmpeg to use: TALVENOR_FFMPEG, else the packaged one, else "ffmpeg" on
// the search path. Throws RecordingError when there is none.
QString locate_ffmpeg();
// Runs argv (executable first) without a shell and returns its standard output.
// A set cancel flag kills the process and throws ExportCancelled.
QString _probe(const QStringList& argv, const std::atomic_bool* cancel = nullptr);
EncoderInfo validate_encoder(const QString& path, const std::atomic_bool* cancel = nullptr);
// validate_encoder of path, or of locate_ffmpeg() when path is empty.
EncoderInfo encoder_info(const QString& path = {}, const std::atomic_bool* cancel = nullptr);

using ExportProgress = std::function<void(double fraction)>;

// Exports a stopped recording to destination (an .mp4 path); returns the
// sidecar record. Throws RecordingError, or ExportCancelled when cancel is set.
Json export_video(const Recording& recording, const QString& destination,
                  const ExportOptions& options = {}, const ExportProgress& progress = {},
                  const std::atomic_bool* cancel = nullptr);

}  // namespace talvenor
