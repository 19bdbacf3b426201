// The indexed pixel document ("talvenor.pixel", version 1) as a typed model:
// strict validation from parsed JSON, and serialisation back to the format's
// member order. Every cel is one contiguous row-major vector of palette indices.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/json.h"

namespace talvenor {

namespace pixel {
inline constexpr int kMaxSide = 128;
inline constexpr int kMaxColours = 256;
inline constexpr int kMaxLayers = 8;
inline constexpr int kMaxFrames = 16;
inline constexpr std::int64_t kMaxCells = 2097152;  // width × height × layers × frames
inline constexpr std::size_t kMaxNameUtf16 = 160;
// Layer opacity in percent; a layer record without it is fully opaque, and a
// fully opaque layer is written without it, so older readers keep reading
// every document that does not use it.
inline constexpr int kFullOpacity = 100;
inline constexpr const char* kTransparentColour = "#00000000";
}  // namespace pixel

// Every refusal of a pixel document or preview. Validation always carries the
// one contract text; the preview uses a few fixed texts of its own.
class PixelContractError : public std::invalid_argument {
  public:
    static constexpr const char* kMessage = "Invalid or unsupported indexed pixel document";
    PixelContractError() : std::invalid_argument(kMessage) {}
    explicit PixelContractError(const char* message) : std::invalid_argument(message) {}
};

struct PixelLayer {
    std::string id;
    std::string name;
    bool visible = true;
    int opacity = pixel::kFullOpacity;  // 0 to 100
    bool operator==(const PixelLayer&) const = default;
};

using PixelCel = std::vector<std::uint8_t>;  // width × height palette indices, row by row

struct PixelFrame {
    std::string id;
    int duration_ms = 100;
    std::vector<PixelCel> cels;  // one per layer, in the document's layer order
    std::optional<std::array<int, 2>> pivot;
    bool operator==(const PixelFrame&) const = default;
};

struct PixelDocument {
    int width = 1;
    int height = 1;
    std::vector<std::string> palette;  // entry 0 is the transparent colour
    std::vector<PixelLayer> layers;    // bottom first
    std::vector<PixelFrame> frames;    // playback order
    bool operator==(const PixelDocument&) const = default;

    // Position of a layer or frame by identifier, or -1.
    int layer_index(std::string_view id) const;
    int frame_index(std::string_view id) const;
};

// Parses and checks a document; throws PixelContractError on any violation.
// The result shares nothing with `value`.
PixelDocument validate_pixel_document(const Json& value);

// The same rules applied to a typed document (one built by operations rather
// than parsed), without a round trip through JSON; throws PixelContractError.
void check_pixel_document(const PixelDocument& document);

// The document as JSON, members in the format's order: kind, v, canvas,
// palette, transparent_index, layers (id, name, visible, then opacity when it
// is below 100), frames; each frame id, duration_ms,
// cels (keyed by layer id, in layer order), then pivot when present.
Json to_json(const PixelDocument& document);

}  // namespace talvenor
