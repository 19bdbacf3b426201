// Pixel exports of the writer: the PNG of a frame decodes to exactly what the
// app composites, and the sprite sheet places every frame where its sidecar
// says, with its duration and pivot.
#include <QGuiApplication>
#include <QtTest>

#include "base/json.h"
#include "kinds/music/piano_roll.h"
#include "pixel/pixel_composite.h"
#include "pixel_render.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// 2 × 1 canvas; frame n paints colour n at x = n % 2.
PixelDocument document_with_frames(int count) {
    Json doc = parse_json(std::string_view(R"({"kind": "talvenor.pixel", "v": 1, "canvas": [2, 1],
      "palette": ["#00000000", "#ff0000ff", "#00ff00ff", "#0000ffff", "#ffffffff"], "transparent_index": 0,
      "layers": [{"id": "bg", "name": "Background", "visible": true}], "frames": []})"));
    for (int i = 0; i < count; ++i) {
        // A cel is a flat list of palette indexes, one for each of the two pixels; 0 is the
        // transparent colour.
        Json cel = Json::array({0, 0});
        // The index runs through 1 to 4 and is never the transparent 0. Frame 3 paints index 4 at
        // x = 1, and frame 4 starts again with index 1 at x = 0.
        cel[std::size_t(i % 2)] = 1 + i % 4;
        Json frame{
            {"id", "f" + std::to_string(i)}, {"duration_ms", 100 + i}, {"cels", Json{{"bg", cel}}}};
        // One frame has a pivot and the others have none, so the sheet test can check both cases.
        if (i == 1) frame["pivot"] = Json::array({1, 0});
        doc["frames"].push_back(frame);
    }
    return validate_pixel_document(doc);
}

}  // namespace

// composite_image is the reference for both the single frame and the sheet, so these tests show
// that the exports agree with it, not that its blending is right.
class PixelRenderTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void frame_png_is_the_composite() {
        const PixelDocument doc = document_with_frames(3);
        for (const char* id : {"f0", "f2"}) {
            QImage decoded = QImage::fromData(render_pixel_png(doc, std::string_view(id)), "PNG");
            QVERIFY(!decoded.isNull());
            // The decoder may choose another pixel format, so the image is brought to RGBA8888
            // before it is compared.
            QCOMPARE(decoded.convertToFormat(QImage::Format_RGBA8888),
                     composite_image(doc, std::string_view(id)));
        }
        // The same document always gives the same bytes.
        QCOMPARE(render_pixel_png(doc), render_pixel_png(doc));
    }

    // The rows fit a grid as near to square as possible: five frames take 3 columns, the square
    // root of 5 rounded up, and 2 rows, which leaves one cell empty.
    void sheet_grid_data() {
        QTest::addColumn<int>("frames");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("one") << 1 << 1 << 1;
        QTest::newRow("two") << 2 << 2 << 1;
        QTest::newRow("five") << 5 << 3 << 2;
        QTest::newRow("nine") << 9 << 3 << 3;
    }
    void sheet_grid() {
        QFETCH(int, frames);
        QFETCH(int, columns);
        QFETCH(int, rows);
        const PixelDocument doc = document_with_frames(frames);
        const SpriteSheet sheet = render_sprite_sheet(doc);
        const Json side = parse_json(sheet.sidecar.toStdString());
        QCOMPARE(side["columns"].get<int>(), columns);
        QCOMPARE(side["rows"].get<int>(), rows);
        const QImage png =
            QImage::fromData(sheet.png, "PNG").convertToFormat(QImage::Format_RGBA8888);
        // A cell is exactly one 2 × 1 canvas with no gap, so five frames make a 6 × 2 image.
        QCOMPARE(png.size(), QSize(columns * 2, rows * 1));
        QCOMPARE(side["frames"].size(), std::size_t(frames));
        for (int i = 0; i < frames; ++i) {
            const Json& f = side["frames"][std::size_t(i)];
            QCOMPARE(f["id"].get<std::string>(), "f" + std::to_string(i));
            QCOMPARE(f["duration_ms"].get<int>(), 100 + i);
            QCOMPARE(f.contains("pivot"), i == 1);
            const QImage expected = composite_image(doc, doc.frames[std::size_t(i)].id);
            // The cell is cut out at the place the sidecar gives, so a wrong position fails even
            // when the image itself is right.
            QCOMPARE(png.copy(f["x"].get<int>(), f["y"].get<int>(), 2, 1), expected);
        }
    }

    // Every revision of a music or audio document writes a preview of large,
    // flat areas: written uncompressed, 1,000 small edits took a gigabyte.
    void previews_are_compressed() {
        MusicDocument song = new_music_document();
        for (int i = 0; i < 16; ++i) {
            MusicNote note;
            note.id = "n" + std::to_string(i);
            // Notes start 480 ticks apart and last 240, each one pitch higher, so the roll shows a
            // rising stair with gaps.
            note.tick = i * 480;
            note.pitch = 60 + i;
            note.duration = 240;
            song.tracks[0].notes.push_back(note);
        }
        const QImage roll = render_piano_roll(song);
        const QByteArray png = encode_png(roll);
        // The picture must come back unchanged, so the small size below cannot be reached by
        // losing detail.
        QCOMPARE(QImage::fromData(png, "PNG").convertToFormat(roll.format()), roll);
        // The limit is 16,384 bytes for the whole PNG; a failure prints the real size.
        QVERIFY2(png.size() < 16 * 1024, qPrintable(QString::number(png.size())));
    }
};

// This main creates a QGuiApplication, where the plain one would create just a QCoreApplication.
QTEST_MAIN(PixelRenderTest)
#include "test_pixel_render.moc"
