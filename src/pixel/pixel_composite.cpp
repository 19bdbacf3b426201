#include "pixel/pixel_composite.h"

#include <array>
#include <cstring>

namespace talvenor {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int pair_at(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return 0;
    int hi = hex_digit(text[at]), lo = hex_digit(text[at + 1]);
    return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
}

}  // namespace

QColor _rgba(std::string_view text) {
    return QColor(pair_at(text, 1), pair_at(text, 3), pair_at(text, 5), pair_at(text, 7));
}

QImage composite_image(const PixelDocument& doc, std::optional<std::string_view> frame_id) {
    QImage image(doc.width, doc.height, QImage::Format_RGBA8888);
    if (image.isNull()) return image;
    image.fill(Qt::transparent);
    if (doc.frames.empty()) return image;
    int f = frame_id ? doc.frame_index(*frame_id) : -1;
    const PixelFrame& frame = doc.frames[static_cast<std::size_t>(f < 0 ? 0 : f)];

    // Palette as 32-bit words in the image's byte order (R, G, B, A in memory).
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t i = 0; i < doc.palette.size() && i < colours.size(); ++i) {
        QColor c = _rgba(doc.palette[i]);
        const unsigned char bytes[4] = {static_cast<unsigned char>(c.red()),
                                        static_cast<unsigned char>(c.green()),
                                        static_cast<unsigned char>(c.blue()),
                                        static_cast<unsigned char>(c.alpha())};
        std::memcpy(&colours[i], bytes, 4);
    }

    const std::size_t width = static_cast<std::size_t>(doc.width);
    const std::size_t cells = width * static_cast<std::size_t>(doc.height);
    for (std::size_t l = 0; l < doc.layers.size() && l < frame.cels.size(); ++l) {
        if (!doc.layers[l].visible) continue;
        const PixelCel& cel = frame.cels[l];
        if (cel.size() != cells) continue;
        for (std::size_t y = 0; y < static_cast<std::size_t>(doc.height); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(static_cast<int>(y)));
            const std::uint8_t* src = cel.data() + y * width;
            for (std::size_t x = 0; x < width; ++x)
                if (src[x] != 0) row[x] = colours[src[x]];
        }
    }
    return image;
}

}  // namespace talvenor
