/*
 * Checks the pixel document operations by running JSON operation lists through apply_preview on
 * one small fixture and comparing cels, palette, layers and frames with values worked out by hand.
 * Refused lists must throw PixelContractError with an exact message, and the input document must
 * stay as it was. The results then feed the picture tests, which read composite_image byte by byte
 * and indexed_image by palette index. Several tests also send a result through to_json and
 * validate_pixel_document to show that it is still a valid document. Line stepping and colour
 * parsing are tested directly, without a document.
 */
#include <QtTest/QtTest>

#include "model/json_edit.h"
#include "pixel/pixel_composite.h"
#include "pixel/pixel_operations.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// 4 × 3 canvas, palette of five colours, layers "a" (bottom) and "b", frames
// "f1" and "f2". Layer "a" of "f1" holds a small picture; the rest is empty.
//   a/f1:  1 1 0 0
//          1 2 0 3
//          0 0 0 3
PixelDocument fixture() {
    // Cels are stored row by row, so the cell at (x, y) is number y * 4 + x: the 2 at (1, 1) is
    // cell 5 and the 3 at (3, 2) is cell 11. Index 0 is the transparent entry. Going through the
    // validator means each test starts from a document that meets the contract.
    return validate_pixel_document(json_of(R"({
      "kind": "talvenor.pixel", "v": 1, "canvas": [4, 3],
      "palette": ["#00000000", "#ff0000ff", "#00ff00ff", "#0000ffff", "#ffffffff"], "transparent_index": 0,
      "layers": [{"id": "a", "name": "A", "visible": true}, {"id": "b", "name": "B", "visible": true}],
      "frames": [{"id": "f1", "duration_ms": 100,
                  "cels": {"a": [1,1,0,0, 1,2,0,3, 0,0,0,3], "b": [0,0,0,0, 0,0,0,0, 0,0,0,0]}},
                 {"id": "f2", "duration_ms": 200,
                  "cels": {"a": [0,0,0,0, 0,0,0,0, 0,0,0,0], "b": [0,0,0,0, 0,0,0,0, 0,0,0,0]}}]})"));
}

// Writes a cel as comma-separated indexes in storage order, so on the fixture's canvas each group
// of four numbers is one row, top row first.
QString cel_text(const PixelCel& cel) {
    QStringList out;
    for (auto v : cel) out << QString::number(v);
    return out.join(',');
}

}  // namespace

// Qt Test pairs each slot with the slot of the same name ending in _data and runs it once per row,
// so the two names have to stay in step.
class TestPixelOperations : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void drawing_data();
    void drawing();
    void refusals_data();
    void refusals();
    void palette_operations();
    void frame_and_layer_operations();
    void layer_and_frame_housekeeping_data();
    void layer_and_frame_housekeeping();
    void failure_leaves_no_trace();
    void line_data();
    void line();
    void composite();
    void layer_opacity_data();
    void layer_opacity();
    void composite_every_width_data();
    void composite_every_width();
    void rgba();
};

// Each row applies an operation list and compares one cel of the result.
void TestPixelOperations::drawing_data() {
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QString>("layer");
    QTest::addColumn<QString>("cel");
    // Fills %1 in the operation lists below, for the rows that work on the cel that holds the
    // picture.
    const QString a = R"("frame_id": "f1", "layer_id": "a")";
    // Cell (3, 0) is written with 4 and then 2, and ends as 2. The run covers x = 0 to 2 of the
    // bottom row and leaves the 3 at its end alone.
    QTest::newRow("set_pixels later write wins")
        << QString(
               R"([{"op": "set_pixels", %1, "pixels": [{"x": 3, "y": 0, "index": 4}, {"x": 3, "y": 0, "index": 2}],
                      "runs": [{"x": 0, "y": 2, "length": 3, "index": 4}]}])")
               .arg(a)
        << "f1"
        << "a"
        << "1,1,0,2,1,2,0,3,4,4,4,3";
    // Both lists are optional; an operation without them is accepted and draws nothing.
    QTest::newRow("set_pixels without lists")
        << QString(R"([{"op": "set_pixels", %1}])").arg(a) << "f1"
        << "a"
        << "1,1,0,0,1,2,0,3,0,0,0,3";
    // The palette has five entries, so index 5 is valid only because the operation before it
    // appended one. Each operation must be checked against the state left by the earlier ones.
    QTest::newRow("set_pixels uses colour appended before")
        << QString(R"([{"op": "palette_set", "index": 5, "color": "#123456ff"},
                      {"op": "set_pixels", %1, "pixels": [{"x": 0, "y": 0, "index": 5}]}])")
               .arg(a)
        << "f1"
        << "a"
        << "5,1,0,0,1,2,0,3,0,0,0,3";
    // The points are (0,0), (1,0), (2,1) and (3,1), which are cells 0, 1, 6 and 7.
    QTest::newRow("line diagonal")
        << R"([{"op": "line", "frame_id": "f2", "layer_id": "b", "x0": 0, "y0": 0, "x1": 3, "y1": 1, "index": 4}])"
        << "f2"
        << "b"
        << "4,4,0,0,0,0,4,4,0,0,0,0";
    // Without the filled key only the border is drawn, and a single cell is its own border.
    QTest::newRow("rect 1x1 unfilled")
        << R"([{"op": "rect", "frame_id": "f2", "layer_id": "a", "x": 2, "y": 1, "width": 1, "height": 1, "index": 3}])"
        << "f2"
        << "a"
        << "0,0,0,0,0,0,3,0,0,0,0,0";
    // Cell 5, at (1, 1), is the only one of the nine that is not on the border.
    QTest::newRow("rect 3x3 border leaves centre")
        << R"([{"op": "rect", "frame_id": "f2", "layer_id": "a", "x": 0, "y": 0, "width": 3, "height": 3, "index": 2, "filled": false}])"
        << "f2"
        << "a"
        << "2,2,2,0,2,0,2,0,2,2,2,0";
    // Starting at x = 1 with width 3, the last column is x = 3, so the rectangle touches the right
    // edge without leaving the canvas.
    QTest::newRow("rect 3x3 filled")
        << R"([{"op": "rect", "frame_id": "f2", "layer_id": "a", "x": 1, "y": 0, "width": 3, "height": 3, "index": 2, "filled": true}])"
        << "f2"
        << "a"
        << "0,2,2,2,0,2,2,2,0,2,2,2";
    // The corner (9, 9) is far outside the canvas, yet nothing is refused: an empty rectangle has
    // no cells to check.
    QTest::newRow("rect zero width draws nothing")
        << R"([{"op": "rect", "frame_id": "f2", "layer_id": "a", "x": 9, "y": 9, "width": 0, "height": 5, "index": 2}])"
        << "f2"
        << "a"
        << "0,0,0,0,0,0,0,0,0,0,0,0";
    // From (2, 0) the zeros spread to (3, 0), down through (2, 1) to (2, 2), and then left along
    // the bottom row. The cells holding 1, 2 and 3 stop the spread.
    QTest::newRow("fill region of zeros, no diagonal crossing")
        << QString(R"([{"op": "fill", %1, "x": 2, "y": 0, "index": 4}])").arg(a) << "f1"
        << "a"
        << "1,1,4,4,1,2,4,3,4,4,4,3";
    // When the start cell already holds the fill index, filled cells cannot be told from unfilled
    // ones, so this case must end without looping and leave the cel unchanged.
    QTest::newRow("fill same index changes nothing")
        << QString(R"([{"op": "fill", %1, "x": 0, "y": 0, "index": 1}])").arg(a) << "f1"
        << "a"
        << "1,1,0,0,1,2,0,3,0,0,0,3";
    // The two set pixels wall in the corner cell; (1, 1) touches it only diagonally, so just one
    // cell is filled.
    QTest::newRow("fill does not cross diagonal gap")
        << R"([{"op": "set_pixels", "frame_id": "f2", "layer_id": "a", "pixels": [{"x": 1, "y": 0, "index": 1}, {"x": 0, "y": 1, "index": 1}]},
              {"op": "fill", "frame_id": "f2", "layer_id": "a", "x": 0, "y": 0, "index": 2}])"
        << "f2"
        << "a"
        << "2,1,0,0,1,0,0,0,0,0,0,0";
    // Source and destination share column 1. The block has to be copied first, then the source
    // cleared, then the copy written; clearing last would wipe the column that was just moved.
    QTest::newRow("move 2x2 right by one")
        << QString(
               R"([{"op": "selection_move", %1, "x": 0, "y": 0, "width": 2, "height": 2, "dx": 1, "dy": 0}])")
               .arg(a)
        << "f1"
        << "a"
        << "0,1,1,0,0,1,2,3,0,0,0,3";
    // The selection holds 2 and 0. The 0 lands on the 3 at (3, 1) and erases it, so transparent
    // cells in a moved block overwrite rather than let the old pixel through.
    QTest::newRow("move writes copied zeros")
        << QString(
               R"([{"op": "selection_move", %1, "x": 1, "y": 1, "width": 2, "height": 1, "dx": 1, "dy": 0}])")
               .arg(a)
        << "f1"
        << "a"
        << "1,1,0,0,1,0,2,0,0,0,0,3";
    // With copy set, the source is not cleared: the top row keeps its 1 1 and the bottom row gains
    // the same pair.
    QTest::newRow("move copy keeps source")
        << QString(
               R"([{"op": "selection_move", %1, "x": 0, "y": 0, "width": 2, "height": 1, "dx": 0, "dy": 2, "copy": true}])")
               .arg(a)
        << "f1"
        << "a"
        << "1,1,0,0,1,2,0,3,1,1,0,3";
    // Source and destination are the same cells, so the clearing step must not lose the picture.
    QTest::newRow("move by nothing")
        << QString(
               R"([{"op": "selection_move", %1, "x": 0, "y": 0, "width": 4, "height": 3, "dx": 0, "dy": 0}])")
               .arg(a)
        << "f1"
        << "a"
        << "1,1,0,0,1,2,0,3,0,0,0,3";
    // With an odd width the middle cell stays where it is, and the outer two swap.
    QTest::newRow("flip horizontal row")
        << R"([{"op": "set_pixels", "frame_id": "f2", "layer_id": "a", "pixels": [{"x": 0, "y": 0, "index": 1}, {"x": 1, "y": 0, "index": 2}, {"x": 2, "y": 0, "index": 3}]},
              {"op": "selection_flip", "frame_id": "f2", "layer_id": "a", "x": 0, "y": 0, "width": 3, "height": 1, "axis": "horizontal"}])"
        << "f2"
        << "a"
        << "3,2,1,0,0,0,0,0,0,0,0,0";
    // A horizontal flip mirrors x inside the selection, so a single column maps onto itself
    // however tall it is.
    QTest::newRow("flip horizontal one column")
        << QString(
               R"([{"op": "selection_flip", %1, "x": 0, "y": 0, "width": 1, "height": 3, "axis": "horizontal"}])")
               .arg(a)
        << "f1"
        << "a"
        << "1,1,0,0,1,2,0,3,0,0,0,3";
    // The top and bottom rows swap whole and the middle row stays, with no change of order inside
    // a row.
    QTest::newRow("flip vertical")
        << QString(
               R"([{"op": "selection_flip", %1, "x": 0, "y": 0, "width": 4, "height": 3, "axis": "vertical"}])")
               .arg(a)
        << "f1"
        << "a"
        << "0,0,0,3,1,2,0,3,1,1,0,0";
}

void TestPixelOperations::drawing() {
    QFETCH(QString, ops);
    QFETCH(QString, frame);
    QFETCH(QString, layer);
    QFETCH(QString, cel);
    const PixelDocument doc = fixture();
    PixelDocument out = apply_preview(doc, json_of(ops));
    // Cels are found by position, not by id: the layer's index in the layer list is also the index
    // of its cel in each frame.
    int f = out.frame_index(frame.toStdString()), l = out.layer_index(layer.toStdString());
    QCOMPARE(cel_text(out.frames[f].cels[l]), cel);
    // apply_preview must return a changed copy; a write into its argument would show up here.
    QCOMPARE(doc, fixture());
}

// Each row is a list that has to be refused with one exact message. Cells or colour indexes out of
// range, bad selections and unknown operation kinds have their own texts; wrong types, missing
// fields, unknown ids and broken document rules share the contract text.
void TestPixelOperations::refusals_data() {
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("message");
    const QString outside = "Pixel outside canvas or palette";
    const QString selection = "Selection outside canvas";
    const QString unsupported = "Unsupported pixel preview operation";
    const QString contract = "Invalid or unsupported indexed pixel document";
    const QString a = R"("frame_id": "f1", "layer_id": "a")";
    QTest::newRow("rename unknown layer")
        << R"([{"op": "layer_rename", "layer_id": "z", "name": "Z"}])" << contract;
    // The raw string keeps the escape as it stands, so it is the JSON parser that turns it into
    // the control character.
    QTest::newRow("rename with a control character")
        << R"([{"op": "layer_rename", "layer_id": "a", "name": "A\u0001"}])" << contract;
    QTest::newRow("rename to 161 characters")
        << QString(R"([{"op": "layer_rename", "layer_id": "a", "name": "%1"}])")
               .arg(QString(161, QChar('n')))
        << contract;
    // The first deletion is fine and leaves one layer; the second would leave none.
    QTest::newRow("delete the only layer left")
        << R"([{"op": "layer_delete", "layer_id": "a"}, {"op": "layer_delete", "layer_id": "b"}])"
        << contract;
    // An order has to name each layer exactly once. This row leaves one out, and the next has the
    // right length but names b twice.
    QTest::newRow("reorder dropping a layer")
        << R"([{"op": "layer_reorder", "order": ["b"]}])" << contract;
    QTest::newRow("reorder repeating a layer")
        << R"([{"op": "layer_reorder", "order": ["b", "b"]}])" << contract;
    QTest::newRow("blank frame with a taken id")
        << R"([{"op": "frame_add", "new_frame_id": "f2"}])" << contract;
    QTest::newRow("blank frame with a bad id")
        << R"([{"op": "frame_add", "new_frame_id": "-x"}])" << contract;
    QTest::newRow("blank frame after an unknown frame")
        << R"([{"op": "frame_add", "new_frame_id": "f3", "after_frame_id": "zz"}])" << contract;
    // A duration below the minimum is refused even though the field is optional.
    QTest::newRow("blank frame of 9 ms")
        << R"([{"op": "frame_add", "new_frame_id": "f3", "duration_ms": 9}])" << contract;
    {
        // The ids f3 to f17 make fifteen additions on top of the fixture's two frames, which gives
        // 17.
        QStringList adds;
        for (int i = 3; i <= 17; ++i)
            adds << QString(R"({"op": "frame_add", "new_frame_id": "f%1"})").arg(i);
        QTest::newRow("a seventeenth frame") << "[" + adds.join(',') + "]" << contract;
    }
    // Columns run from 0 to 3, so 4 is the first one outside.
    QTest::newRow("pixel x = width")
        << QString(R"([{"op": "set_pixels", %1, "pixels": [{"x": 4, "y": 0, "index": 1}]}])").arg(a)
        << outside;
    // Index 5 is where palette_set would append a colour, but drawing needs an entry that exists
    // already.
    QTest::newRow("pixel index = palette length")
        << QString(R"([{"op": "set_pixels", %1, "pixels": [{"x": 0, "y": 0, "index": 5}]}])").arg(a)
        << outside;
    QTest::newRow("pixel index negative")
        << QString(R"([{"op": "set_pixels", %1, "pixels": [{"x": 0, "y": 0, "index": -1}]}])")
               .arg(a)
        << outside;
    // The run would cover x = 2, 3 and 4. In storage the cell after (3, 0) is (0, 1), so without a
    // row check the run would spill into the next row.
    QTest::newRow("run past the row end")
        << QString(
               R"([{"op": "set_pixels", %1, "runs": [{"x": 2, "y": 0, "length": 3, "index": 1}]}])")
               .arg(a)
        << outside;
    // The length does not fit in 32 bits, so it has to be compared with the canvas before it is
    // narrowed or added to x in a small type.
    QTest::newRow("run of huge length")
        << QString(
               R"([{"op": "set_pixels", %1, "runs": [{"x": 0, "y": 0, "length": 9000000000000, "index": 1}]}])")
               .arg(a)
        << outside;
    // The value is a whole number but a JSON float, so it is refused for its type, with the
    // contract message rather than the range one.
    QTest::newRow("pixel x float")
        << QString(R"([{"op": "set_pixels", %1, "pixels": [{"x": 1.0, "y": 0, "index": 1}]}])")
               .arg(a)
        << contract;
    QTest::newRow("pixel missing index")
        << QString(R"([{"op": "set_pixels", %1, "pixels": [{"x": 1, "y": 0}]}])").arg(a)
        << contract;
    QTest::newRow("pixels not a list")
        << QString(R"([{"op": "set_pixels", %1, "pixels": {"x": 1}}])").arg(a) << contract;
    QTest::newRow("unknown frame")
        << R"([{"op": "fill", "frame_id": "nope", "layer_id": "a", "x": 0, "y": 0, "index": 1}])"
        << contract;
    QTest::newRow("unknown layer")
        << R"([{"op": "fill", "frame_id": "f1", "layer_id": "nope", "x": 0, "y": 0, "index": 1}])"
        << contract;
    QTest::newRow("line leaves canvas")
        << QString(R"([{"op": "line", %1, "x0": 0, "y0": 0, "x1": 4, "y1": 0, "index": 1}])").arg(a)
        << outside;
    // Both ends need checking before any stepping. The line would otherwise run for billions of
    // steps, and negating a y distance of -2147483648 overflows a 32-bit int.
    QTest::newRow("line far end huge")
        << QString(
               R"([{"op": "line", %1, "x0": 0, "y0": 0, "x1": 2147483647, "y1": -2147483648, "index": 1}])")
               .arg(a)
        << outside;
    QTest::newRow("rect leaves canvas")
        << QString(R"([{"op": "rect", %1, "x": 2, "y": 0, "width": 3, "height": 1, "index": 1}])")
               .arg(a)
        << outside;
    // Each side fits in a signed 64-bit integer, but their product does not, so a check by area
    // would overflow.
    QTest::newRow("rect huge")
        << QString(
               R"([{"op": "rect", %1, "x": 0, "y": 0, "width": 9000000000000000000, "height": 9000000000000000000, "index": 1}])")
               .arg(a)
        << outside;
    QTest::newRow("fill start outside")
        << QString(R"([{"op": "fill", %1, "x": -1, "y": 0, "index": 1}])").arg(a) << outside;
    QTest::newRow("fill bad index")
        << QString(R"([{"op": "fill", %1, "x": 2, "y": 0, "index": 9}])").arg(a) << outside;
    // The selection itself is valid, covering x = 2 and 3; only its destination, x = 3 and 4,
    // leaves the canvas. That is why the message is the one for pixels and not the one for
    // selections.
    QTest::newRow("move one column out")
        << QString(
               R"([{"op": "selection_move", %1, "x": 2, "y": 0, "width": 2, "height": 2, "dx": 1, "dy": 0}])")
               .arg(a)
        << outside;
    // The destination x is the largest signed 64-bit value, and adding the width of 1 to find the
    // right edge would overflow.
    QTest::newRow("move huge offset")
        << QString(
               R"([{"op": "selection_move", %1, "x": 0, "y": 0, "width": 1, "height": 1, "dx": 9223372036854775807, "dy": 0}])")
               .arg(a)
        << outside;
    QTest::newRow("selection past edge")
        << QString(
               R"([{"op": "selection_flip", %1, "x": 1, "y": 0, "width": 4, "height": 1, "axis": "horizontal"}])")
               .arg(a)
        << selection;
    // Unlike a rectangle of zero width, an empty selection is an error, even when the offset is
    // zero.
    QTest::newRow("selection empty")
        << QString(
               R"([{"op": "selection_move", %1, "x": 0, "y": 0, "width": 0, "height": 1, "dx": 0, "dy": 0}])")
               .arg(a)
        << selection;
    // In wrapping 64-bit arithmetic x + width comes to -2, which would look as if it lay inside
    // the canvas. The bounds have to be tested without forming that sum.
    QTest::newRow("selection huge x")
        << QString(
               R"([{"op": "selection_flip", %1, "x": 9223372036854775807, "y": 0, "width": 9223372036854775807, "height": 1, "axis": "vertical"}])")
               .arg(a)
        << selection;
    QTest::newRow("unknown kind") << R"([{"op": "spray"}])" << unsupported;
    // An op of the wrong type counts as an unsupported kind, while the next row, whose entry is
    // not an object at all, breaks the contract.
    QTest::newRow("kind not a string") << R"([{"op": 3}])" << unsupported;
    QTest::newRow("operation not an object") << R"([3])" << contract;
    QTest::newRow("operations not a list") << R"({"op": "fill"})" << contract;
    // Index 5 would append to the five colours; 6 would leave a gap.
    QTest::newRow("palette_set beyond length")
        << R"([{"op": "palette_set", "index": 6, "color": "#000000ff"}])" << contract;
    QTest::newRow("palette_set negative")
        << R"([{"op": "palette_set", "index": -1, "color": "#000000ff"}])" << contract;
    // Entry 3 is used by two cells of layer a in f1, so it cannot be dropped. Leaving out an
    // unused entry is allowed, as palette_operations shows.
    QTest::newRow("palette_reorder drops used index")
        << R"([{"op": "palette_reorder", "order": [0, 1, 2, 4]}])" << contract;
    // The fixture's palette indexes end at 4, so 5 names no entry.
    QTest::newRow("palette_reorder out of range")
        << R"([{"op": "palette_reorder", "order": [0, 1, 2, 3, 5]}])" << contract;
    // As with layers, a frame order must be a full permutation: this row and the two after it try
    // an unknown id, a repeat and an omission.
    QTest::newRow("frame_reorder unknown")
        << R"([{"op": "frame_reorder", "order": ["f2", "zz"]}])" << contract;
    QTest::newRow("frame_reorder repeats")
        << R"([{"op": "frame_reorder", "order": ["f2", "f2"]}])" << contract;
    QTest::newRow("frame_reorder omits")
        << R"([{"op": "frame_reorder", "order": ["f2"]}])" << contract;
    QTest::newRow("frame_duplicate unknown after")
        << R"([{"op": "frame_duplicate", "frame_id": "f1", "new_frame_id": "f3", "after_frame_id": "zz"}])"
        << contract;
    QTest::newRow("frame_duplicate existing id")
        << R"([{"op": "frame_duplicate", "frame_id": "f1", "new_frame_id": "f2"}])" << contract;
    QTest::newRow("layer_add existing id")
        << R"([{"op": "layer_add", "layer_id": "b"}])" << contract;
    // Opacity is a required percentage from 0 to 100. The next rows try the other side of the
    // range, a number given as text, and a missing value.
    QTest::newRow("layer_opacity above 100")
        << R"([{"op": "layer_opacity", "layer_id": "a", "opacity": 101}])" << contract;
    QTest::newRow("layer_opacity below 0")
        << R"([{"op": "layer_opacity", "layer_id": "a", "opacity": -1}])" << contract;
    QTest::newRow("layer_opacity as text")
        << R"([{"op": "layer_opacity", "layer_id": "a", "opacity": "40"}])" << contract;
    QTest::newRow("layer_opacity missing")
        << R"([{"op": "layer_opacity", "layer_id": "a"}])" << contract;
    QTest::newRow("layer_opacity unknown layer")
        << R"([{"op": "layer_opacity", "layer_id": "zz", "opacity": 40}])" << contract;
    // The number 0 is not taken as false.
    QTest::newRow("layer_visibility not boolean")
        << R"([{"op": "layer_visibility", "layer_id": "a", "visible": 0}])" << contract;
}

// Only PixelContractError is caught, so an exception of another type cannot pass as a refusal.
void TestPixelOperations::refusals() {
    QFETCH(QString, ops);
    QFETCH(QString, message);
    try {
        apply_preview(fixture(), json_of(ops));
        // Reached only when apply_preview returns normally; QFAIL records the failure and leaves
        // the function.
        QFAIL("the list was accepted");
    } catch (const PixelContractError& e) {
        QCOMPARE(QString(e.what()), message);
    }
}

void TestPixelOperations::palette_operations() {
    const PixelDocument doc = fixture();
    PixelDocument out =
        apply_preview(doc, json_of(R"([{"op": "palette_set", "index": 1, "color": "#abcdefff"},
                                                       {"op": "palette_set", "index": 5, "color": "#010203FF"}])"));
    // Setting index 1 replaces an entry, and setting index 5, the old length, appends one, so five
    // colours become six.
    QCOMPARE(out.palette.size(), 6u);
    QCOMPARE(out.palette[1], std::string("#abcdefff"));
    // The text is kept as given, capital letters included.
    QCOMPARE(out.palette[5], std::string("#010203FF"));

    // New position i holds old entry order[i]; every cel of every frame is renumbered.
    out = apply_preview(doc, json_of(R"([{"op": "palette_reorder", "order": [0, 3, 2, 1]}])"));
    // The order has four entries, so white, old index 4, is dropped; no cell uses it.
    QCOMPARE(out.palette,
             (std::vector<std::string>{"#00000000", "#0000ffff", "#00ff00ff", "#ff0000ff"}));
    // New position 1 holds old entry 3 and the reverse, so the 1s become 3 and the 3s become 1,
    // while 0 and 2 stay. Each cell has to be mapped from its old value once; replacing 1 by 3 and
    // then 3 by 1 would merge the two colours.
    QCOMPARE(cel_text(out.frames[0].cels[0]), QString("3,3,0,0,3,2,0,1,0,0,0,1"));
    QCOMPARE(cel_text(out.frames[1].cels[0]), QString("0,0,0,0,0,0,0,0,0,0,0,0"));
}

void TestPixelOperations::frame_and_layer_operations() {
    const PixelDocument doc = fixture();
    // The operations build on one another: f1b is created first and then given its own duration,
    // and the new layers must reach the duplicated frames too.
    PixelDocument out = apply_preview(doc, json_of(R"([
        {"op": "frame_duplicate", "frame_id": "f1", "new_frame_id": "f1b"},
        {"op": "frame_duplicate", "frame_id": "f2", "new_frame_id": "f0", "after_frame_id": "f2"},
        {"op": "frame_duration", "frame_id": "f1b", "duration_ms": 250},
        {"op": "layer_add", "layer_id": "c"},
        {"op": "layer_add", "layer_id": "d", "name": "Dee", "visible": false},
        {"op": "layer_visibility", "layer_id": "a", "visible": false}])"));
    std::vector<std::string> ids;
    for (const auto& f : out.frames) ids.push_back(f.id);
    // Without after_frame_id the copy goes straight after its source, so f1b follows f1; f0 was
    // told to follow f2 and ends up last.
    QCOMPARE(ids, (std::vector<std::string>{"f1", "f1b", "f2", "f0"}));
    QCOMPARE(out.frames[1].cels[0], doc.frames[0].cels[0]);
    QCOMPARE(out.frames[1].duration_ms, 250);
    // The new duration was set on the copy, so the source frame keeps its 100 ms.
    QCOMPARE(out.frames[0].duration_ms, 100);
    QCOMPARE(out.layers.size(), 4u);
    // Without a name or visibility, a new layer takes its id as its name and is visible.
    QCOMPARE(out.layers[2], (PixelLayer{"c", "c", true}));
    QCOMPARE(out.layers[3], (PixelLayer{"d", "Dee", false}));
    QVERIFY(!out.layers[0].visible);
    for (const auto& f : out.frames) {
        // Two layers were added to the fixture's two, and every frame has to gain a cel for each,
        // filled with 4 * 3 = 12 zeros.
        QCOMPARE(f.cels.size(), 4u);
        QCOMPARE(f.cels[3], PixelCel(12, 0));
    }
    // A preview result is a valid document again.
    QCOMPARE(validate_pixel_document(to_json(out)), out);

    // Starts again from the untouched fixture, not from the result above.
    out = apply_preview(doc, json_of(R"([{"op": "frame_reorder", "order": ["f2", "f1"]}])"));
    QCOMPARE(out.frames[0].id, std::string("f2"));
    // The frame's picture travels with its id, so the cels of f1 are now in second place.
    QCOMPARE(out.frames[1].cels, doc.frames[0].cels);
}

// Rename, delete, reorder and the blank frame keep every frame's cels paired
// with their layers; the result is a valid document again.
void TestPixelOperations::layer_and_frame_housekeeping_data() {
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QString>("layers");  // id:name, bottom first
    QTest::addColumn<QString>("frames");  // id:duration, in order
    QTest::addColumn<QString>("cels");    // first frame's cels, bottom first
    // The picture is the fixture's cel of layer a in f1; comparing where it turns up shows whether
    // cels moved with their layers.
    const QString picture = "1,1,0,0,1,2,0,3,0,0,0,3", empty = "0,0,0,0,0,0,0,0,0,0,0,0";
    QTest::newRow("rename") << R"([{"op": "layer_rename", "layer_id": "b", "name": "Ink \u00e9"}])"
                            << QString::fromUtf8("a:A b:Ink é") << "f1:100 f2:200"
                            << picture + " " + empty;
    // With layer a gone, the only cel left in f1 is the empty one of b; the picture must go with
    // its layer.
    QTest::newRow("delete the bottom layer") << R"([{"op": "layer_delete", "layer_id": "a"}])"
                                             << "b:B"
                                             << "f1:100 f2:200" << empty;
    // The new b is named after its id, lower case, which shows that it is a fresh layer and not
    // the old one named B.
    QTest::newRow("delete then add keeps cels paired")
        << R"([{"op": "layer_delete", "layer_id": "b"}, {"op": "layer_add", "layer_id": "b"}])"
        << "a:A b:b"
        << "f1:100 f2:200" << picture + " " + empty;
    QTest::newRow("reorder moves cels with layers")
        << R"([{"op": "layer_reorder", "order": ["b", "a"]}])"
        << "b:B a:A"
        << "f1:100 f2:200" << empty + " " + picture;
    QTest::newRow("reorder to the same order")
        << R"([{"op": "layer_reorder", "order": ["a", "b"]}])"
        << "a:A b:B"
        << "f1:100 f2:200" << picture + " " + empty;
    // The new frame goes last and takes 200 ms from f2, the frame before it.
    QTest::newRow("blank frame at the end takes the last duration")
        << R"([{"op": "frame_add", "new_frame_id": "f3"}])"
        << "a:A b:B"
        << "f1:100 f2:200 f3:200" << picture + " " + empty;
    QTest::newRow("blank frame after the first, with its own duration")
        << R"([{"op": "frame_add", "new_frame_id": "n", "after_frame_id": "f1", "duration_ms": 60}])"
        << "a:A b:B"
        << "f1:100 n:60 f2:200" << picture + " " + empty;
    // The new frame follows f1 and takes its 100 ms. The final reorder brings it to the front
    // because the cels column shows only the first frame, where three empty cels are now expected.
    QTest::newRow("blank frame gets a cel for a layer added before")
        << R"([{"op": "layer_add", "layer_id": "c"}, {"op": "frame_add", "new_frame_id": "f0", "after_frame_id": "f1"}, {"op": "frame_reorder", "order": ["f0", "f1", "f2"]}])"
        << "a:A b:B c:c"
        << "f0:100 f1:100 f2:200" << empty + " " + empty + " " + empty;
}

// Flattens layers, frames and the first frame's cels into the text form of the table, so that a
// mismatch prints as one readable line.
void TestPixelOperations::layer_and_frame_housekeeping() {
    QFETCH(QString, ops);
    QFETCH(QString, layers);
    QFETCH(QString, frames);
    QFETCH(QString, cels);
    const PixelDocument out = apply_preview(fixture(), json_of(ops));
    QStringList l, f, c;
    for (const auto& layer : out.layers) l << QString::fromStdString(layer.id + ":" + layer.name);
    for (const auto& frame : out.frames)
        f << QString::fromStdString(frame.id) + ":" + QString::number(frame.duration_ms);
    for (const auto& cel : out.frames[0].cels) c << cel_text(cel);
    QCOMPARE(l.join(' '), layers);
    QCOMPARE(f.join(' '), frames);
    QCOMPARE(c.join(' '), cels);
    // The cels column covers only the first frame; this extends the pairing of layers and cels to
    // the others.
    for (const auto& frame : out.frames) QCOMPARE(frame.cels.size(), out.layers.size());
    QCOMPARE(validate_pixel_document(to_json(out)), out);
}

void TestPixelOperations::failure_leaves_no_trace() {
    const PixelDocument doc = fixture();
    // The first three operations are valid and touch a cel, the palette and the layers; the fourth
    // fails because x = 9 is off the canvas. The throw therefore comes after changes have been
    // made to the working state.
    const Json ops = json_of(
        R"([{"op": "set_pixels", "frame_id": "f1", "layer_id": "a", "pixels": [{"x": 0, "y": 0, "index": 4}]},
                                 {"op": "palette_set", "index": 1, "color": "#abcdefff"},
                                 {"op": "layer_add", "layer_id": "c"},
                                 {"op": "set_pixels", "frame_id": "f1", "layer_id": "a", "pixels": [{"x": 9, "y": 0, "index": 4}]}])");
    QVERIFY_THROWS_EXCEPTION(PixelContractError, apply_preview(doc, ops));
    // None of the three earlier changes may be visible in the caller's document.
    QCOMPARE(doc, fixture());
}

// The ends are x0, y0, x1, y1, and the points are a flat list of x, y pairs in drawing order, both
// ends included.
void TestPixelOperations::line_data() {
    QTest::addColumn<QList<int>>("ends");
    QTest::addColumn<QList<int>>("points");
    QTest::newRow("shallow") << QList<int>{0, 0, 3, 1} << QList<int>{0, 0, 1, 0, 2, 1, 3, 1};
    // The exact height at x = 1 is 0.5 and at x = 3 is 1.5; both ties step on to the next row,
    // giving 1 and 2. A change in how ties round would show here first.
    QTest::newRow("two to one") << QList<int>{0, 0, 4, 2}
                                << QList<int>{0, 0, 1, 1, 2, 1, 3, 2, 4, 2};
    // Here y is the longer side, so there is one point per row: x is 1/3 at y = 1 and rounds to 0,
    // and 2/3 at y = 2 and rounds to 1.
    QTest::newRow("steep") << QList<int>{0, 0, 1, 3} << QList<int>{0, 0, 0, 1, 1, 2, 1, 3};
    // The same cells as the shallow line, in reverse order.
    QTest::newRow("backwards") << QList<int>{3, 1, 0, 0} << QList<int>{3, 1, 2, 1, 1, 0, 0, 0};
    // Equal ends give one point, not none and not two.
    QTest::newRow("point") << QList<int>{5, 7, 5, 7} << QList<int>{5, 7};
    // The line reaches y = -1, since the stepping knows no canvas; the bounds belong to the line
    // operation.
    QTest::newRow("vertical up") << QList<int>{2, 2, 2, -1} << QList<int>{2, 2, 2, 1, 2, 0, 2, -1};
    QTest::newRow("diagonal down left") << QList<int>{2, 0, 0, 2} << QList<int>{2, 0, 1, 1, 0, 2};
}

void TestPixelOperations::line() {
    QFETCH(QList<int>, ends);
    QFETCH(QList<int>, points);
    QList<int> got;
    for (auto [x, y] : _line(ends[0], ends[1], ends[2], ends[3])) got << x << y;
    QCOMPARE(got, points);
}

void TestPixelOperations::composite() {
    PixelDocument doc = fixture();
    // Reads the four bytes in memory order, which is red, green, blue, alpha for RGBA8888. Each
    // row is fetched through constScanLine because QImage may pad its rows.
    auto pixel = [](const QImage& image, int x, int y) {
        const uchar* p = image.constScanLine(y) + 4 * x;
        return QList<int>{p[0], p[1], p[2], p[3]};
    };
    // Layer b over a: index 0 on b shows a; b's own colours replace a's.
    doc = apply_preview(doc, json_of(R"([{"op": "set_pixels", "frame_id": "f1", "layer_id": "b",
                                          "pixels": [{"x": 0, "y": 0, "index": 4}, {"x": 3, "y": 2, "index": 2}]}])"));
    QImage image = composite_image(doc, "f1");
    QCOMPARE(image.format(), QImage::Format_RGBA8888);
    QCOMPARE(image.size(), QSize(4, 3));
    QCOMPARE(pixel(image, 0, 0), (QList<int>{255, 255, 255, 255}));
    // Layer b holds 0 here, so the red of a shows through.
    QCOMPARE(pixel(image, 1, 0), (QList<int>{255, 0, 0, 255}));
    QCOMPARE(pixel(image, 1, 1), (QList<int>{0, 255, 0, 255}));
    QCOMPARE(pixel(image, 3, 1), (QList<int>{0, 0, 255, 255}));
    // Both layers have a colour here: green from b hides the blue of a.
    QCOMPARE(pixel(image, 3, 2), (QList<int>{0, 255, 0, 255}));
    // Index 0 on both layers leaves the pixel fully transparent.
    QCOMPARE(pixel(image, 2, 0), (QList<int>{0, 0, 0, 0}));

    // Unknown or absent frame: the first frame.
    QCOMPARE(composite_image(doc, "zz"), image);
    QCOMPARE(composite_image(doc), image);
    // Frame f2 is empty, so a match would mean that the frame id is ignored.
    QVERIFY(composite_image(doc, "f2") != image);

    // Hidden layers contribute nothing.
    doc.layers[1].visible = false;
    // Layer b had white here; hiding it uncovers the red of a.
    QCOMPARE(pixel(composite_image(doc, "f1"), 0, 0), (QList<int>{255, 0, 0, 255}));
    doc.layers[0].visible = false;
    QImage empty = composite_image(doc, "f1");
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) QCOMPARE(pixel(empty, x, y), (QList<int>{0, 0, 0, 0}));
}

// A layer below full opacity lies over the ones below it at that strength;
// its palette index still counts whole in the indexed picture unless it is 0.
void TestPixelOperations::layer_opacity_data() {
    QTest::addColumn<QString>("ops");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<QList<int>>("rgba");
    // Opacity changes only the blended colours. The indexed picture cannot mix, so it takes the
    // topmost index with any opacity above 0.
    QTest::addColumn<int>("index");  // of the indexed picture at the same pixel
    const QString white =
        R"({"op": "set_pixels", "frame_id": "f1", "layer_id": "b", "pixels": [{"x": 0, "y": 0, "index": 4}]})";
    // Green and blue are 0.4 * 255 + 0.6 * 0 = 102, red is 255 in both colours, and the opaque red
    // below keeps alpha at 255.
    QTest::newRow("40 % white over red")
        << "[" + white + R"(, {"op": "layer_opacity", "layer_id": "b", "opacity": 40}])"
        << QPoint(0, 0) << QList<int>{255, 102, 102, 255} << 4;
    // Colours are not multiplied by alpha: red stays 255 and only alpha drops, to 0.4 * 255 = 102.
    QTest::newRow("40 % red over nothing")
        << R"([{"op": "layer_opacity", "layer_id": "a", "opacity": 40}])" << QPoint(1, 0)
        << QList<int>{255, 0, 0, 102} << 1;
    // The joint alpha is 0.4 + 0.6 * 0.4 = 0.64, or 163 of 255. Green and blue are 0.4 * 255 /
    // 0.64 = 159.4, stored as 159; without the division by the joint alpha they would be 102.
    QTest::newRow("40 % white over 40 % red")
        << "[" + white +
               R"(, {"op": "layer_opacity", "layer_id": "a", "opacity": 40}, {"op": "layer_opacity", "layer_id": "b", "opacity": 40}])"
        << QPoint(0, 0) << QList<int>{255, 159, 159, 163} << 4;
    // At 0 the layer drops out of the indexed picture as well, which falls back to index 1 from
    // layer a.
    QTest::newRow("0 % leaves the layer out")
        << "[" + white + R"(, {"op": "layer_opacity", "layer_id": "b", "opacity": 0}])"
        << QPoint(0, 0) << QList<int>{255, 0, 0, 255} << 1;
    QTest::newRow("100 % is the plain picture")
        << "[" + white + R"(, {"op": "layer_opacity", "layer_id": "b", "opacity": 100}])"
        << QPoint(0, 0) << QList<int>{255, 255, 255, 255} << 4;
    // Index 0 stays transparent at any opacity, so the green below must not be dimmed.
    QTest::newRow("empty pixels of a translucent layer change nothing")
        << R"([{"op": "layer_opacity", "layer_id": "b", "opacity": 40}])" << QPoint(1, 1)
        << QList<int>{0, 255, 0, 255} << 2;
}

void TestPixelOperations::layer_opacity() {
    QFETCH(QString, ops);
    QFETCH(QPoint, at);
    QFETCH(QList<int>, rgba);
    QFETCH(int, index);
    const PixelDocument doc = apply_preview(fixture(), json_of(ops));
    const QImage image = composite_image(doc, "f1");
    const uchar* p = image.constScanLine(at.y()) + 4 * at.x();
    QCOMPARE((QList<int>{p[0], p[1], p[2], p[3]}), rgba);
    QCOMPARE(indexed_image(doc, "f1").pixelIndex(at), index);
    // The opacity has to survive being written to JSON and read back.
    QCOMPARE(validate_pixel_document(to_json(doc)), doc);
}

// Canvases whose cell counts run through whole blocks of sixteen cells, a
// partial block and both: every pixel must show the topmost visible layer's
// non-zero index, or stay transparent.
void TestPixelOperations::composite_every_width_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    // The cell counts are 16 and 32 for whole blocks, 34 and 35 for two blocks with 2 and 3 cells
    // over, and 15 for a partial block alone. At widths 17 and 5 the blocks also run across row
    // ends.
    QTest::newRow("16 x 1") << 16 << 1;
    QTest::newRow("32 x 1") << 32 << 1;
    QTest::newRow("17 x 2") << 17 << 2;
    QTest::newRow("5 x 7") << 5 << 7;
    QTest::newRow("15 x 1") << 15 << 1;
}
void TestPixelOperations::composite_every_width() {
    QFETCH(int, width);
    QFETCH(int, height);
    const int cells = width * height;
    // Bottom layer: every index in turn; top layer: empty on every third cell.
    Json bottom = Json::array(), top = Json::array();
    // The bottom layer cycles through 0 to 3. The top layer is 0 on every third cell and otherwise
    // 1 to 4; at p = 5 it is 1 + 35 % 4 = 4. Both are 0 when p is a multiple of 12, so every
    // canvas here also has fully transparent cells.
    for (int p = 0; p < cells; ++p) {
        bottom.push_back(p % 4);
        top.push_back(p % 3 == 0 ? 0 : 1 + (p * 7) % 4);
    }
    Json doc = json_of(R"({"kind": "talvenor.pixel", "v": 1,
      "palette": ["#00000000", "#ff0000ff", "#00ff00ff", "#0000ffff", "#ffffffff"], "transparent_index": 0,
      "layers": [{"id": "a", "name": "A", "visible": true}, {"id": "b", "name": "B", "visible": true}],
      "frames": [{"id": "f1", "duration_ms": 100}]})");
    // The canvas and cels depend on the row, so they are filled in before the document goes to the
    // validator.
    doc["canvas"] = Json::array({width, height});
    doc["frames"][0]["cels"] = Json{{"a", bottom}, {"b", top}};
    const PixelDocument model = validate_pixel_document(doc);
    // The palette written out by hand as bytes, so that the expected colours do not depend on the
    // parser under test.
    const QList<QList<int>> colours{
        {0, 0, 0, 0}, {255, 0, 0, 255}, {0, 255, 0, 255}, {0, 0, 255, 255}, {255, 255, 255, 255}};
    const QImage image = composite_image(model, "f1");
    QCOMPARE(image.size(), QSize(width, height));
    for (int p = 0; p < cells; ++p) {
        // Works out the expected index cell by cell: at p = 3 the top is 0 and the bottom 3 shows,
        // at p = 1 the top is 4 and hides the bottom 1.
        const int shown = top[p].get<int>() != 0 ? top[p].get<int>() : bottom[p].get<int>();
        // Turns the running cell number into a row and a column; at width 5, cell 13 is row 2,
        // column 3.
        const uchar* px = image.constScanLine(p / width) + 4 * (p % width);
        QCOMPARE((QList<int>{px[0], px[1], px[2], px[3]}), colours[shown]);
    }
}

void TestPixelOperations::rgba() {
    // Alpha is the last pair of digits. QColor's own reading of an eight-digit name takes alpha
    // first, so handing the text straight to QColor would mix up the channels.
    QCOMPARE(_rgba("#10203040"), QColor(0x10, 0x20, 0x30, 0x40));
    // Upper-case and lower-case hex digits may be mixed.
    QCOMPARE(_rgba("#AbCdEfFf"), QColor(0xab, 0xcd, 0xef, 0xff));
    QCOMPARE(_rgba("#00000000").alpha(), 0);
}

// Runs without any application object, so code tested here must not come to depend on one.
QTEST_APPLESS_MAIN(TestPixelOperations)
#include "test_pixel_operations.moc"
