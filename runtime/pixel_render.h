// The writer's pixel exports: one frame as a PNG, and a sprite sheet of every
// frame in a grid with the JSON sidecar that says where each frame lies and
// how long it shows, in playback order.
#pragma once

#include <QByteArray>
#include <QImage>
#include <optional>
#include <string_view>

#include "pixel/pixel_contract.h"

namespace talvenor::core {

// The same image always encodes to the same bytes.
QByteArray encode_png(const QImage& image);

// The frame named frame_id (the first when absent), composited as the app shows it.
QByteArray render_pixel_png(const PixelDocument& document,
                            std::optional<std::string_view> frame_id = std::nullopt);

// The same frame as a palette PNG (colour type 3): the document's palette in
// its order, index 0 transparent, one index per pixel.
QByteArray render_indexed_png(const PixelDocument& document,
                              std::optional<std::string_view> frame_id = std::nullopt);

struct SpriteSheet {
    QImage image;
    QByteArray png;
    QByteArray
        sidecar;  // JSON: kind "talvenor.pixel-sheet", v 1, the grid and one record per frame
};

// Frames left to right, top to bottom in a grid of ceil(sqrt(n)) columns.
SpriteSheet render_sprite_sheet(const PixelDocument& document);

}  // namespace talvenor::core
