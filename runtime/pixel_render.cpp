/*
 * Turns a pixel document into PNG bytes, either for one frame or for all frames laid out on a
 * sheet. The single-frame paths differ only in the image they ask for, composited or indexed; both
 * end in the same encoder, as does the sheet. The sheet draws each composited frame into a grid
 * cell and records that cell's position in JSON as it goes, so picture and sidecar come from the
 * same numbers.
 */
#include "pixel_render.h"

#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <cmath>

#include "base/json.h"
#include "pixel/pixel_composite.h"

namespace talvenor::core {

QByteArray encode_png(const QImage& image) {
    QByteArray bytes;
    // The buffer writes straight into bytes, so bytes is declared first and outlives it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // Qt's PNG writer takes its zlib level from the quality (0 is the
    // smallest file); with the compression setting alone it wrote previews
    // that were hardly compressed at all (a 1.2 MB piano roll for 2 KB).
    writer.setQuality(0);
    if (!writer.write(image)) throw std::runtime_error("PNG encoding failed");
    return bytes;
}

QByteArray render_pixel_png(const PixelDocument& document,
                            std::optional<std::string_view> frame_id) {
    return encode_png(composite_image(document, frame_id));
}

QByteArray render_indexed_png(const PixelDocument& document,
                              std::optional<std::string_view> frame_id) {
    return encode_png(indexed_image(document, frame_id));
}

SpriteSheet render_sprite_sheet(const PixelDocument& document) {
    const int count = int(document.frames.size());
    // Five frames give ceil(2.24) = 3 columns and (5 + 2) / 3 = 2 rows; no frames still give a 1
    // by 1 grid.
    const int columns = std::max(1, int(std::ceil(std::sqrt(double(count)))));
    const int rows = std::max(1, (count + columns - 1) / columns);
    SpriteSheet sheet;
    sheet.image = QImage(columns * document.width, rows * document.height, QImage::Format_RGBA8888);
    // A new QImage holds uninitialised pixels; this also keeps the cells after the last frame
    // blank.
    sheet.image.fill(Qt::transparent);
    Json frames = Json::array();
    {
        // The painter's scope ends before the image is encoded, so drawing is finished by then.
        QPainter painter(&sheet.image);
        painter.setCompositionMode(QPainter::CompositionMode_Source);  // copy pixels exactly
        for (int i = 0; i < count; ++i) {
            const PixelFrame& frame = document.frames[std::size_t(i)];
            // With 3 columns, frame 4 lands in column 1, row 1.
            const int x = (i % columns) * document.width;
            const int y = (i / columns) * document.height;
            painter.drawImage(x, y, composite_image(document, frame.id));
            Json record{{"index", i},
                        {"id", frame.id},
                        {"x", x},
                        {"y", y},
                        {"w", document.width},
                        {"h", document.height},
                        {"duration_ms", frame.duration_ms}};
            // The key is absent, not null, for a frame without a pivot.
            if (frame.pivot) record["pivot"] = Json::array({(*frame.pivot)[0], (*frame.pivot)[1]});
            frames.push_back(std::move(record));
        }
    }
    sheet.png = encode_png(sheet.image);
    const Json sidecar{{"kind", "talvenor.pixel-sheet"},
                       {"v", 1},
                       {"frame_width", document.width},
                       {"frame_height", document.height},
                       {"columns", columns},
                       {"rows", rows},
                       {"frames", frames}};
    sheet.sidecar = QByteArray::fromStdString(dump_pretty(sidecar, 2, true));
    return sheet;
}

}  // namespace talvenor::core
