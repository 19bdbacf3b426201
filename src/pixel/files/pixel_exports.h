// Publishing verified pixel exports (a frame PNG, the source JSON, or a sprite
// sheet with its JSON sidecar) at the user's destination: every file lands
// completely or not at all, and a failure restores what was there before.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "model/artifact_limits.h"

namespace talvenor {

inline constexpr qint64 kPixelExportMaxBytes = kExportBytesLimit;
inline constexpr qint64 kPixelExportReplaceLimit = 33554432;

// Returns the written paths, the sidecar first for a sprite sheet. Throws
// std::invalid_argument (or SessionError for the existing-sidecar refusal);
// operating-system failures during publication propagate after the rollback.
QStringList publish_pixel_export(const QString& destination, const QString& format_name,
                                 const QByteArray& content,
                                 const std::optional<QByteArray>& metadata = std::nullopt);

namespace detail {
// Test seam: called with the index of each file just before it is renamed
// onto its destination.
void set_pixel_publish_probe(void (*probe)(int index));
}  // namespace detail

}  // namespace talvenor
