// The pixel source artifact written straight from the typed document: its
// bytes must be those of the document's JSON form written compactly, which is
// what the app and the writer's own reader parse and hash.
#include <QtTest>

#include "base/json.h"
#include "kinds/pixel/pixel_source.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {

// Goes through validate_pixel_document, so a malformed literal fails here and not in the
// comparison. The canvas is 3 by 2, so each cel holds six palette indices; just one of the two
// frames has a pivot, which covers the optional field both present and absent.
PixelDocument fixture() {
    return validate_pixel_document(parse_json(std::string_view(
        R"({"kind": "talvenor.pixel", "v": 1, "canvas": [3, 2], "palette": ["#00000000", "#ff0000ff", "#00FF00FF"], "transparent_index": 0, "layers": [{"id": "bg", "name": "Background", "visible": true}, {"id": "fg", "name": "Front", "visible": false}], "frames": [{"id": "f1", "duration_ms": 100, "cels": {"bg": [0,1,2,0,1,2], "fg": [0,0,0,0,0,1]}}, {"id": "f2", "duration_ms": 60000, "cels": {"bg": [0,0,0,0,0,0], "fg": [2,2,2,2,2,2]}, "pivot": [3, 0]}]})")));
}

}  // namespace

class PixelSourceTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void same_bytes_as_json_data() {
        QTest::addColumn<QString>("layerName");
        QTest::addColumn<int>("colours");
        QTest::addColumn<int>("side");
        // A side of 0 keeps the fixture's 3 by 2 canvas and its pivot; a positive side gives a
        // square canvas without pivots.
        QTest::newRow("fixture") << "Background" << 3 << 0;
        QTest::newRow("quote and backslash") << "say \"hi\" \\ there" << 3 << 0;
        QTest::newRow("tab and line feed") << "a\tb\nc" << 3 << 0;
        QTest::newRow("non-ASCII and astral") << "Ébauche 🎨" << 3 << 0;
        QTest::newRow("every index to 255") << "Background" << 256 << 0;
        QTest::newRow("largest canvas") << "Background" << 16 << 128;
        QTest::newRow("one pixel") << "Background" << 3 << 1;
    }
    void same_bytes_as_json() {
        QFETCH(QString, layerName);
        QFETCH(int, colours);
        QFETCH(int, side);
        PixelDocument doc = fixture();
        doc.layers[0].name = layerName.toStdString();
        doc.palette.resize(std::size_t(colours), "#123456ff");
        if (side > 0) {
            doc.width = doc.height = side;
            for (auto& f : doc.frames) {
                // The pivot [3, 0] was set for a canvas three pixels wide and would lie outside a
                // 1 by 1 one.
                f.pivot.reset();
                for (auto& cel : f.cels) cel.assign(std::size_t(side * side), 0);
            }
        }
        // The counter runs on across cels, and the modulo keeps each value a valid palette index.
        // With three colours and one pixel, the four cels get 0, 1, 2 and 0.
        int n = 0;
        for (auto& f : doc.frames)
            for (auto& cel : f.cels)
                for (auto& v : cel) v = std::uint8_t(n++ % colours);
        // The fields were edited directly, past the parser, so the document is checked again
        // before its bytes are compared.
        check_pixel_document(doc);
        const std::string text = pixel_source_text(doc);
        QCOMPARE(text, dump_compact(to_json(doc)));
        QCOMPARE(validate_pixel_document(parse_json(std::string_view(text))), doc);
    }
};

QTEST_GUILESS_MAIN(PixelSourceTest)
#include "test_pixel_source.moc"
