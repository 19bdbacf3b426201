// Bundle edit copies: a saved ".talvenor" bundle is checked as a whole against
// its manifest and then copied, file by file with hashing, into a private
// project folder of its own, so that bundles never share a writer.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <utility>

namespace talvenor {

inline constexpr int kBundleMaxFiles = 8192;
inline constexpr std::int64_t kBundleMaxFile = 268435456;   // 256 MiB
inline constexpr std::int64_t kBundleMaxTotal = 536870912;  // 512 MiB
inline constexpr std::int64_t kBundleManifestLimit = 8388608;

// Returns (copy folder <base>/bundle-<uuid>, "source.talvenor"). Throws
// SessionError or an operating-system error; a failed copy leaves nothing.
std::pair<QString, QString> stage_bundle(const QString& source,
                                         const std::optional<QString>& base = std::nullopt);

}  // namespace talvenor
