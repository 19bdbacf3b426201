// The race-checked copy that every intake (images, MIDI, audio) uses: the
// picked file is opened without following links and compared with what was
// recorded at selection, copied in bounded blocks into an exclusive temporary
// file, checked again, flushed, and only then published under its final name
// by a hard link. The temporary name never survives.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>

#include "base/safe_file.h"

namespace talvenor {

struct StagedCopyMessages {
    QString changed_after_pick;   // the opened file is not the one recorded
    QString too_large;            // more bytes than the limit arrived
    QString changed_during_copy;  // count, size or modification time moved
};

struct StagedCopy {
    const QString& source;
    const FileIdentity& recorded;  // lstat of source at selection
    int folder_fd;                 // the staging folder, opened
    QString temporary_name;
    QString final_name;
    std::int64_t limit;
    StagedCopyMessages messages;
    // Runs after the copy is on disk and before publication; may throw.
    std::function<void(const QByteArray& head)> before_publish;
};

// Returns the first bytes of the copy (up to 16). Throws SessionError with the
// given messages, SafeFileError or std::system_error.
QByteArray run_staged_copy(const StagedCopy& job);

namespace detail {
// Test seam: called with "opened" (before the copy) and "copied" (before the
// checks that precede publication).
void set_staging_probe(void (*probe)(const char* stage));
void staging_probe(const char* stage);
}  // namespace detail

}  // namespace talvenor
