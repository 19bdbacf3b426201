/*
 * Flattens one frame of a pixel document into a QImage, either as RGBA colours or as palette
 * indices. Both public functions use shown_indices to find the topmost non-empty index of each
 * pixel and then translate or copy the result row by row. composite_image switches to blend_layers
 * when a visible layer is partly opaque, because one index per pixel can no longer describe a mix.
 * Cels are matched to layers by position, and a cel whose size differs from the canvas is skipped.
 */
#include "pixel/pixel_composite.h"

#include <array>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvenor {

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads two digits as one byte: "1f" gives 1 * 16 + 15 = 31. A pair cut off by the end of the text
// gives 0, so "#ff8000" without alpha digits reads as fully transparent.
int pair_at(std::string_view text, std::size_t at) {
    if (at + 1 >= text.size()) return 0;
    int hi = hex_digit(text[at]), lo = hex_digit(text[at + 1]);
    return hi < 0 || lo < 0 ? 0 : hi * 16 + lo;
}

// Covers one canvas at the largest side. The limit of the same name in the document checks is a
// different one, counted over all layers and frames.
constexpr std::size_t kMaxCells = static_cast<std::size_t>(pixel::kMaxSide) * pixel::kMaxSide;

// shown[p] = layer[p] wherever layer[p] is not 0, sixteen cells at a time.
void overlay(std::uint8_t* shown, const std::uint8_t* layer, std::size_t cells) {
    std::size_t p = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Whole blocks only, so no load or store passes the end of the cells; with 20 cells this loop
    // does 16 and the plain loop below does the last 4.
    for (; p + 16 <= cells; p += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(layer + p));
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shown + p));
        // The mask is 0xFF where the layer is 0, so the old value survives only there. Layer bytes
        // 0, 5 over shown bytes 3, 3 give 3, 5.
        __m128i empty = _mm_cmpeq_epi8(v, zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(shown + p),
                         _mm_or_si128(v, _mm_and_si128(empty, s)));
    }
#endif
    for (; p < cells; ++p)
        if (layer[p] != 0) shown[p] = layer[p];
}

}  // namespace

QColor _rgba(std::string_view text) {
    return QColor(pair_at(text, 1), pair_at(text, 3), pair_at(text, 5), pair_at(text, 7));
}

namespace {

// The index each pixel shows: the topmost visible layer's non-zero index, or
// 0 where every visible layer is empty. False for a document without frames
// or with a canvas beyond the format.
bool shown_indices(const PixelDocument& doc, std::optional<std::string_view> frame_id,
                   std::array<std::uint8_t, kMaxCells>& shown) {
    const std::size_t cells =
        static_cast<std::size_t>(doc.width) * static_cast<std::size_t>(doc.height);
    if (doc.frames.empty() || cells > kMaxCells) return false;
    // An unknown id gives -1 and falls back to the first frame, as an absent id does. blend_layers
    // repeats this choice and must stay in step with it.
    int f = frame_id ? doc.frame_index(*frame_id) : -1;
    const PixelFrame& frame = doc.frames[static_cast<std::size_t>(f < 0 ? 0 : f)];
    // The caller's array arrives uninitialised, and only the first cells entries are set here; the
    // rest must not be read.
    std::fill_n(shown.begin(), cells, std::uint8_t{0});
    for (std::size_t l = 0; l < doc.layers.size() && l < frame.cels.size(); ++l)
        if (doc.layers[l].visible && doc.layers[l].opacity > 0 && frame.cels[l].size() == cells)
            overlay(shown.data(), frame.cels[l].data(), cells);
    return true;
}

// Opacity 0 does not count, because such a layer is skipped like a hidden one and needs no
// blending.
bool has_translucent_layer(const PixelDocument& doc) {
    for (const PixelLayer& layer : doc.layers)
        if (layer.visible && layer.opacity > 0 && layer.opacity < pixel::kFullOpacity) return true;
    return false;
}

// Every visible layer over the ones below it at its own opacity ("over" with
// straight alpha, rounded to the nearest step), into the image's RGBA bytes.
void blend_layers(const PixelDocument& doc, std::optional<std::string_view> frame_id,
                  const std::array<std::uint32_t, 256>& colours, QImage& image) {
    const int f = frame_id ? doc.frame_index(*frame_id) : -1;
    const PixelFrame& frame = doc.frames[static_cast<std::size_t>(f < 0 ? 0 : f)];
    const std::size_t cells = static_cast<std::size_t>(doc.width) * doc.height;
    for (int y = 0; y < doc.height; ++y) {
        std::uint8_t* row = image.scanLine(y);
        for (int x = 0; x < doc.width; ++x) {
            const std::size_t p = static_cast<std::size_t>(y) * doc.width + x;
            int rgb[3] = {0, 0, 0}, a = 0;
            for (std::size_t l = 0; l < doc.layers.size() && l < frame.cels.size(); ++l) {
                const PixelLayer& layer = doc.layers[l];
                if (!layer.visible || layer.opacity <= 0 || frame.cels[l].size() != cells) continue;
                const std::uint8_t index = frame.cels[l][p];
                if (index == 0) continue;
                std::uint8_t c[4];
                std::memcpy(c, &colours[index], 4);
                // Scales percent to 0..255 with rounding: 50 gives (12750 + 50) / 100 = 128. The
                // smallest opacity, 1, gives 3, so sum below is never 0 when it divides.
                const int la = (layer.opacity * 255 + 50) / 100;
                // Weights are alpha times 255. At 50 percent over an opaque pixel, top is 32640,
                // under is 32385 and sum is 65025, so a red of 255 over 0 becomes 128 and alpha
                // stays 255.
                const int top = la * 255, under = a * (255 - la), sum = top + under;
                for (int k = 0; k < 3; ++k) rgb[k] = (c[k] * top + rgb[k] * under + sum / 2) / sum;
                a = (sum + 127) / 255;
            }
            std::uint8_t* out = row + 4 * x;
            // Alpha is still 0 only when no layer contributed to this pixel.
            if (a == 0) {
                std::memset(out, 0, 4);
                continue;
            }
            out[0] = static_cast<std::uint8_t>(rgb[0]);
            out[1] = static_cast<std::uint8_t>(rgb[1]);
            out[2] = static_cast<std::uint8_t>(rgb[2]);
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
}

}  // namespace

QImage composite_image(const PixelDocument& doc, std::optional<std::string_view> frame_id) {
    QImage image(doc.width, doc.height, QImage::Format_RGBA8888);
    // An empty canvas size or a failed allocation gives a null image, which goes back to the
    // caller as it is.
    if (image.isNull()) return image;
    std::array<std::uint8_t, kMaxCells> shown;
    // Also guards blend_layers, which reads a frame without checking that one exists.
    if (!shown_indices(doc, frame_id, shown)) {
        image.fill(Qt::transparent);
        return image;
    }

    // One colour per pixel: palette words in the image's byte order
    // (R, G, B, A in memory); index 0 stays transparent black.
    std::array<std::uint32_t, 256> colours{};
    for (std::size_t i = 1; i < doc.palette.size() && i < colours.size(); ++i) {
        const std::string_view text = doc.palette[i];
        const unsigned char bytes[4] = {static_cast<unsigned char>(pair_at(text, 1)),
                                        static_cast<unsigned char>(pair_at(text, 3)),
                                        static_cast<unsigned char>(pair_at(text, 5)),
                                        static_cast<unsigned char>(pair_at(text, 7))};
        std::memcpy(&colours[i], bytes, 4);
    }
    if (has_translucent_layer(doc)) {
        blend_layers(doc, frame_id, colours, image);
        return image;
    }
    for (int y = 0; y < doc.height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(y));
        const std::uint8_t* src =
            shown.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(doc.width);
        // Entry 0 of the table was left at zero, so empty pixels come out as transparent black
        // without a test.
        for (int x = 0; x < doc.width; ++x) row[x] = colours[src[x]];
    }
    return image;
}

QImage indexed_image(const PixelDocument& doc, std::optional<std::string_view> frame_id) {
    QImage image(doc.width, doc.height, QImage::Format_Indexed8);
    if (image.isNull()) return image;
    QList<QRgb> table;
    for (std::size_t i = 0; i < doc.palette.size() && i < 256; ++i)
        table.push_back(i == 0 ? qRgba(0, 0, 0, 0) : _rgba(doc.palette[i]).rgba());
    // Keeps an entry for index 0 even when the palette is empty, since that is the index the
    // fallback fill uses.
    if (table.isEmpty()) table.push_back(qRgba(0, 0, 0, 0));
    image.setColorTable(table);
    std::array<std::uint8_t, kMaxCells> shown;
    if (!shown_indices(doc, frame_id, shown)) {
        image.fill(0);
        return image;
    }
    // Copied row by row because QImage pads each scan line to a multiple of 4 bytes: a width of 5
    // takes 8 bytes in the image but 5 in shown.
    for (int y = 0; y < doc.height; ++y)
        std::memcpy(
            image.scanLine(y),
            shown.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(doc.width),
            static_cast<std::size_t>(doc.width));
    return image;
}

}  // namespace talvenor
