// Export destinations and atomic writes: an export never lands inside an
// editing bundle or session data (any component ending in ".talvenor"), and a
// destination is only ever replaced whole by renaming a flushed temporary file.
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace talvenor {

class SafeFileError;

// Returns the canonical destination or throws SessionError.
QString export_destination(const QString& path, const QString& format);
// Writes content atomically to the checked destination and returns it.
QString write_export(const QString& path, const QString& format, const QByteArray& content);
// The atomic publication step on its own, for publishers that checked their
// destination themselves: temporary "<prefix><random>" in the same folder,
// owner-only, written, flushed, fsynced, renamed over dest.
// before_rename runs after the temporary file is on disk (it may throw).
// Creates the missing folders of an export destination owner-only (0700);
// a failure is the operating system's error.
void make_export_folders(const QString& folder);
// The operating system's error behind a failed safe-file step, for callers
// that report writes and renames as system errors: its own error number,
// or the one its fault stands for.
[[noreturn]] void throw_as_system_error(const SafeFileError& error, const QString& path);

void replace_with_temporary(const QString& dest, const QByteArray& content, const QString& prefix,
                            const std::function<void()>& before_rename = {});

}  // namespace talvenor
