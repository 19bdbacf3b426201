// The largest files the app reads back from the writer. The writer refuses a
// change or an export that would make a larger one, so that whatever it
// accepts can be shown and exported (a larger file would be accepted by one
// side and refused by the other).
#pragma once

#include <cstdint>
#include <string>

namespace talvenor {

// Scenes, editable sources and receipts.
inline constexpr std::int64_t kDocumentBytesLimit = 16777216;  // 16 MiB
// Pixel and music exports the app verifies and publishes.
inline constexpr std::int64_t kExportBytesLimit = 16777216;  // 16 MiB
// Audio: the committed mix and its exports.
inline constexpr std::int64_t kAudioBytesLimit = 134217728;  // 128 MiB

// "16 MiB", "1.5 MiB": a size for the messages that name a limit.
inline std::string mebibytes(std::int64_t bytes) {
    const std::int64_t tenths = (bytes * 10 + 524288) / 1048576;
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : "") +
           " MiB";
}

}  // namespace talvenor
