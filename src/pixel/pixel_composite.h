// Turns one frame of a pixel document into exact RGBA8888 pixels, for display
// and for the PNG export of the current frame.
#pragma once

#include <QColor>
#include <QImage>
#include <optional>
#include <string_view>

#include "pixel/pixel_contract.h"

namespace talvenor {

// The frame named `frame_id` (the first frame when it is absent or names no
// frame), layers bottom to top, hidden layers and index 0 left out; a layer
// below full opacity is laid over the ones below it at that strength, so a
// pixel may come out partly transparent or as a mix of palette colours. Returns a
// width × height QImage::Format_RGBA8888 image; transparent black elsewhere.
QImage composite_image(const PixelDocument& document,
                       std::optional<std::string_view> frame_id = std::nullopt);

// The same frame as palette indices: a width × height QImage::Format_Indexed8
// image whose colour table is the document's palette, entry for entry (index 0
// transparent), each pixel the index of the topmost visible layer that is not
// empty there (an index cannot be partly there, so any opacity above 0
// counts whole). Encoded as PNG it is a palette image with the palette's
// transparency.
QImage indexed_image(const PixelDocument& document,
                     std::optional<std::string_view> frame_id = std::nullopt);

// "#RRGGBBAA" to a colour; a pair that is missing or not hexadecimal reads as 0.
QColor _rgba(std::string_view text);

}  // namespace talvenor
