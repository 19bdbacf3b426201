// The two file boundaries of audio documents: staging a picked WAV or MP3 into
// the project (an MP3 decoded to a canonical 48 kHz stereo PCM16 WAV), and
// publishing a verified WAV or PNG export atomically at the user's destination.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

#include "base/json.h"
#include "model/artifact_limits.h"

namespace talvenor {

inline constexpr std::int64_t MAX_INPUT_BYTES = 67108864;
inline constexpr std::int64_t MAX_OUTPUT_BYTES = kAudioBytesLimit;
inline constexpr int kDecodeTimeoutMs = 30000;

struct StagedAudio {
    QString path;                          // relative: the copied WAV or the decoded WAV
    std::optional<QString> original_path;  // relative: the copied MP3
    std::optional<Json> provenance;        // {"decoder", "version"}
    QString name;
    QString staged_path;
};

// Absolute path (links not resolved); refuses a link on the path or its ancestors.
QString ordinary_path(const QString& path);
StagedAudio stage_audio(const QString& project, const QString& selected);
// Decodes source into a canonical WAV at output; returns the decoder record.
Json decode_mp3(const QString& source, const QString& output, int timeout_ms = kDecodeTimeoutMs);
QString publish_audio_export(const QString& destination, const QString& format_name,
                             const QByteArray& content);

}  // namespace talvenor
