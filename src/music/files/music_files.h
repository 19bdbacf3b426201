// The two file boundaries of music documents: copying a picked MIDI file,
// unchanged, into a new project's input folder, and publishing a verified
// MIDI, music-source or PNG export atomically at the user's destination.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "model/artifact_limits.h"

namespace talvenor {

inline constexpr std::int64_t MAX_MUSIC_BYTES = kExportBytesLimit;

struct StagedMidi {
    QString src;  // "in/music-inputs/<uuid>/<file name>"
    QString name;
    QString staged_path;
};

// Throws SessionError (or an operating-system error).
StagedMidi stage_midi(const QString& project, const QString& selected);
// Returns the destination. Throws SessionError, or the music contract's error
// for an invalid "music" export.
QString publish_music_export(const QString& destination, const QString& format_name,
                             const QByteArray& content);

}  // namespace talvenor
