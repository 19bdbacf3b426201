/*
 * Checks which indexed pixel documents the contract accepts and which it refuses with
 * PixelContractError. Nearly every test starts from one small valid JSON document and changes it,
 * so a refusal can be traced to that change. The changes come from data tables: text values placed
 * at a JSON pointer for the JSON validator, or functions applied to the typed document. Further
 * tests cover the typed model, its writing back to JSON and the independence of the result from
 * its input. The typed rows pass through both the direct check and the JSON validator, which must
 * agree.
 */
#include <QtTest/QtTest>
#include <functional>

#include "model/hostile_json.h"
#include "model/json_edit.h"
#include "pixel/pixel_contract.h"

using namespace talvenor;
using namespace talvenor::testing;

namespace {

// 3 × 2 canvas, three colours, two layers, two frames (the second with a pivot).
Json fixture() {
    // Many expectations below depend on these values. Palette entries differ in letter case, f2
    // sits at the longest accepted duration, and f2 lists "fg" before "bg" although the layers run
    // bg, fg, so a reader that took cels in key order would be caught.
    return json_of(R"({
      "kind": "talvenor.pixel", "v": 1, "canvas": [3, 2],
      "palette": ["#00000000", "#ff0000ff", "#00FF00FF"], "transparent_index": 0,
      "layers": [{"id": "bg", "name": "Background", "visible": true},
                 {"id": "fg", "name": "Front", "visible": false}],
      "frames": [{"id": "f1", "duration_ms": 100, "cels": {"bg": [0,1,2,0,1,2], "fg": [0,0,0,0,0,1]}},
                 {"id": "f2", "duration_ms": 60000, "cels": {"fg": [2,2,2,2,2,2], "bg": [0,0,0,0,0,0]},
                  "pivot": [1, 1]}]})");
}

// Builds a document of a chosen size by replacing the fixture's canvas, layers and frames. Its
// palette stays, so the fill value 1 is a valid index. The result is meant to be well formed apart
// from its size, which leaves the size limits as the reason for a refusal.
Json sized(int width, int height, int layers, int frames) {
    Json doc = fixture();
    doc["canvas"] = Json::array({width, height});
    doc["layers"] = Json::array();
    Json cels = Json::object();
    for (int l = 0; l < layers; ++l) {
        std::string id = "l" + std::to_string(l);
        doc["layers"].push_back({{"id", id}, {"name", id}, {"visible", true}});
        // Each layer id needs a cel of exactly width × height cells. The finished object is copied
        // into every frame below, so all frames carry the same pixels.
        cels[id] = Json(std::vector<int>(static_cast<std::size_t>(width * height), 1));
    }
    doc["frames"] = Json::array();
    for (int f = 0; f < frames; ++f)
        doc["frames"].push_back(
            {{"id", "f" + std::to_string(f)}, {"duration_ms", 100}, {"cels", cels}});
    return doc;
}

// A change made to a typed document, as operations make them.
using TypedEdit = std::function<void(PixelDocument&)>;

}  // namespace

// Lets QVariant, and so a QTest data column, hold a TypedEdit. The macro specialises a Qt template
// and therefore has to stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(TypedEdit)

class TestPixelContract : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // QtTest finds a test's table by name: it runs edits_data() first and then edits() once per
    // row. Renaming one of a pair without the other breaks that link.
    void edits_data();
    void edits();
    void typed_model();
    void palette_size_data();
    void palette_size();
    void size_budget_data();
    void size_budget();
    void round_trip();
    void copy_is_independent();
    void hostile_values_data();
    void hostile_values();
    void typed_check_data();
    void typed_check();
};

// Each row makes one change to a fresh fixture: a JSON pointer, the new value as JSON text or
// "<delete>" to remove the member, and whether the result is still valid. Limits are mostly tested
// in pairs, with the last accepted value beside the first refused one.
void TestPixelContract::edits_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("value");
    QTest::addColumn<bool>("accepted");
    // These strings pin down how name length is measured. An astral character takes 4 UTF-8 bytes
    // and 2 UTF-16 units, the other one 2 bytes and 1 unit, so 80 of the first and 160 of the
    // second both come to 160 units. Counting code points would not fit the rows, since 81 astral
    // characters are refused while 160 others pass.
    const QString astral80 = QString::fromStdString("\"" + repeat("\xF0\x9F\x98\x80", 80) + "\"");
    const QString astral81 = QString::fromStdString("\"" + repeat("\xF0\x9F\x98\x80", 81) + "\"");
    const QString bmp160 = QString::fromStdString("\"" + repeat("\xC3\xA9", 160) + "\"");
    const QString bmp161 = QString::fromStdString("\"" + repeat("\xC3\xA9", 161) + "\"");
    QTest::newRow("fixture") << ""
                             << "" << true;
    // Document members.
    QTest::newRow("extra member") << "/extra"
                                  << "1" << false;
    QTest::newRow("missing frames") << "/frames"
                                    << "<delete>" << false;
    QTest::newRow("kind other") << "/kind"
                                << R"("talvenor.music")" << false;
    // The JSON type matters as well as the value. Reading true or 1.0 as an int with the JSON
    // library gives 1, so a validator that only converted and compared would let both through.
    QTest::newRow("v true") << "/v"
                            << "true" << false;
    QTest::newRow("v 1.0") << "/v"
                           << "1.0" << false;
    QTest::newRow("v 2") << "/v"
                         << "2" << false;
    // The same type rule for zero: false and 0.0 both convert to 0 but are not the integer 0, the
    // value the fixture uses.
    QTest::newRow("transparent_index false") << "/transparent_index"
                                             << "false" << false;
    QTest::newRow("transparent_index 0.0") << "/transparent_index"
                                           << "0.0" << false;
    QTest::newRow("transparent_index 1") << "/transparent_index"
                                         << "1" << false;
    // Canvas.
    QTest::newRow("canvas 0 wide") << "/canvas/0"
                                   << "0" << false;
    // Canvas sides may go up to 128, the size that size_budget() uses for its accepted case.
    QTest::newRow("canvas 129 high") << "/canvas/1"
                                     << "129" << false;
    QTest::newRow("canvas one entry") << "/canvas"
                                      << "[3]" << false;
    QTest::newRow("canvas float") << "/canvas/0"
                                  << "3.0" << false;
    // Palette.
    QTest::newRow("colour upper") << "/palette/1"
                                  << R"("#FF00AAFF")" << true;
    QTest::newRow("colour mixed case alpha") << "/palette/1"
                                             << R"("#ff00aaFf")" << true;
    // Entries after the first must be fully opaque, so alpha 80 is refused while ff passes in
    // either letter case.
    QTest::newRow("colour translucent") << "/palette/1"
                                        << R"("#ff00aa80")" << false;
    QTest::newRow("colour without alpha") << "/palette/1"
                                          << R"("#ff00aa")" << false;
    QTest::newRow("colour trailing space") << "/palette/1"
                                           << R"("#FF00AAFF ")" << false;
    QTest::newRow("colour not hex") << "/palette/1"
                                    << R"("#gg00aaff")" << false;
    QTest::newRow("colour number") << "/palette/1"
                                   << "255" << false;
    // Entry 0 is the transparent colour and follows the opposite rule: opaque black is refused
    // there.
    QTest::newRow("entry 0 opaque") << "/palette/0"
                                    << R"("#000000ff")" << false;
    QTest::newRow("entry 0 upper case") << "/palette/0"
                                        << R"("#00000000")" << true;
    QTest::newRow("palette empty") << "/palette"
                                   << "[]" << false;
    // Layers.
    QTest::newRow("layer opacity 0") << "/layers/0/opacity"
                                     << "0" << true;
    // The fixture's layers have no opacity, so these rows add the optional member instead of
    // replacing one. It takes integers from 0 to 100.
    QTest::newRow("layer opacity 100") << "/layers/0/opacity"
                                       << "100" << true;
    QTest::newRow("layer opacity 101") << "/layers/0/opacity"
                                       << "101" << false;
    QTest::newRow("layer opacity -1") << "/layers/0/opacity"
                                      << "-1" << false;
    QTest::newRow("layer opacity 50.0") << "/layers/0/opacity"
                                        << "50.0" << false;
    QTest::newRow("layer opacity true") << "/layers/0/opacity"
                                        << "true" << false;
    QTest::newRow("layer opacity text") << "/layers/0/opacity"
                                        << R"("50")" << false;
    QTest::newRow("layer extra member") << "/layers/0/extra"
                                        << "1" << false;
    QTest::newRow("layer missing visible") << "/layers/0/visible"
                                           << "<delete>" << false;
    QTest::newRow("layer visible 1") << "/layers/0/visible"
                                     << "1" << false;
    // An id may not start with an underscore, though the 64-character frame id further down shows
    // that a digit may come first.
    QTest::newRow("layer id bad") << "/layers/0/id"
                                  << R"("_bg")" << false;
    QTest::newRow("layer name 80 astral") << "/layers/0/name" << astral80 << true;
    QTest::newRow("layer name 81 astral") << "/layers/0/name" << astral81 << false;
    QTest::newRow("layer name 160 bmp") << "/layers/0/name" << bmp160 << true;
    QTest::newRow("layer name 161 bmp") << "/layers/0/name" << bmp161 << false;
    // Tab, line feed and carriage return are the control characters shown to be allowed in names;
    // the bell and NUL rows that follow are refused. The raw strings keep the backslashes so that
    // the JSON parser decodes the escapes.
    QTest::newRow("layer name tab lf cr") << "/layers/0/name"
                                          << R"("a\tb\nc\rd")" << true;
    QTest::newRow("layer name bell") << "/layers/0/name"
                                     << R"("a\u0007")" << false;
    QTest::newRow("layer name nul") << "/layers/0/name"
                                    << R"("a\u0000")" << false;
    QTest::newRow("layer name empty") << "/layers/0/name"
                                      << R"("")" << true;
    QTest::newRow("layers duplicate") << "/layers/1/id"
                                      << R"("bg")" << false;
    QTest::newRow("no layers") << "/layers"
                               << "[]" << false;
    // Frames.
    QTest::newRow("frame extra member") << "/frames/0/extra"
                                        << "1" << false;
    QTest::newRow("frame missing cels") << "/frames/0/cels"
                                        << "<delete>" << false;
    // Ids must be unique within their own list only, so a frame may reuse the id of a layer.
    QTest::newRow("frame id shared with layer") << "/frames/0/id"
                                                << R"("bg")" << true;
    QTest::newRow("frames duplicate") << "/frames/1/id"
                                      << R"("f1")" << false;
    // One digit and 63 hyphens make 64 characters, the longest id accepted. The next row has 64
    // hyphens and so 65 characters.
    QTest::newRow("frame id 64 characters")
        << "/frames/0/id" << QString("\"9%1\"").arg(QString(63, '-')) << true;
    QTest::newRow("frame id 65 characters")
        << "/frames/0/id" << QString("\"9%1\"").arg(QString(64, '-')) << false;
    QTest::newRow("frame id number") << "/frames/0/id"
                                     << "1" << false;
    QTest::newRow("duration 9") << "/frames/0/duration_ms"
                                << "9" << false;
    // The lower bound, 10 ms, is inclusive. So is the upper one, 60000, which the unchanged second
    // frame already uses; the next row goes one past it there.
    QTest::newRow("duration 10") << "/frames/0/duration_ms"
                                 << "10" << true;
    QTest::newRow("duration 60001") << "/frames/1/duration_ms"
                                    << "60001" << false;
    QTest::newRow("duration float") << "/frames/0/duration_ms"
                                    << "100.0" << false;
    // A pivot may lie on the outer edge of the canvas, so on 3 × 2 cells x runs from 0 to 3 and y
    // from 0 to 2, both ends included. Pixel indices would stop at 2 and 1.
    QTest::newRow("pivot at far corner") << "/frames/1/pivot"
                                         << "[3, 2]" << true;
    QTest::newRow("pivot beyond width") << "/frames/1/pivot"
                                        << "[4, 0]" << false;
    QTest::newRow("pivot negative") << "/frames/1/pivot"
                                    << "[-1, 0]" << false;
    QTest::newRow("pivot three entries") << "/frames/1/pivot"
                                         << "[1, 1, 1]" << false;
    // The keys of "cels" must match the layer ids exactly: a layer without a cel is refused, and
    // so is a cel without a layer.
    QTest::newRow("cel missing layer") << "/frames/0/cels/fg"
                                       << "<delete>" << false;
    QTest::newRow("cel unknown layer") << "/frames/0/cels/xx"
                                       << "[0,0,0,0,0,0]" << false;
    // A cel needs 3 × 2 = 6 cells; this row has 5 and the next has 7.
    QTest::newRow("cel short") << "/frames/0/cels/bg"
                               << "[0,0,0,0,0]" << false;
    QTest::newRow("cel long") << "/frames/0/cels/bg"
                              << "[0,0,0,0,0,0,0]" << false;
    // The palette has three colours, so 2 is the last valid index and 3 the first one past the
    // end.
    QTest::newRow("cel index palette length") << "/frames/0/cels/bg/0"
                                              << "3" << false;
    QTest::newRow("cel index negative") << "/frames/0/cels/bg/0"
                                        << "-1" << false;
    QTest::newRow("cel index float") << "/frames/0/cels/bg/0"
                                     << "1.0" << false;
    QTest::newRow("cel index bool") << "/frames/0/cels/bg/0"
                                    << "true" << false;
    QTest::newRow("cels array") << "/frames/0/cels"
                                << "[]" << false;
    QTest::newRow("no frames") << "/frames"
                               << "[]" << false;
}

void TestPixelContract::edits() {
    QFETCH(QString, pointer);
    QFETCH(QString, value);
    QFETCH(bool, accepted);
    Json doc = fixture();
    edit(doc, pointer, value);
    // An accepted row needs no assertion, because an exception leaving the validator fails the
    // test. A refused row must throw PixelContractError; another exception type does not count.
    if (accepted)
        validate_pixel_document(doc);
    else
        QVERIFY_THROWS_EXCEPTION(PixelContractError, validate_pixel_document(doc));
}

void TestPixelContract::typed_model() {
    PixelDocument doc = validate_pixel_document(fixture());
    QCOMPARE(doc.width, 3);
    QCOMPARE(doc.height, 2);
    QCOMPARE(doc.palette.size(), 3u);
    QCOMPARE(doc.palette[2], std::string("#00FF00FF"));  // stored as given
    QCOMPARE(doc.layers[1].visible, false);
    // Cels follow the layer order, whatever the key order of "cels" was.
    QCOMPARE(doc.frames[1].cels[0], PixelCel(6, 0));
    // The 2s belong to "fg", the second layer, although "fg" is the first key in the JSON of this
    // frame. Cels are thus matched to layers by id and stored by layer position.
    QCOMPARE(doc.frames[1].cels[1], PixelCel(6, 2));
    QCOMPARE(doc.frames[0].cels[0], (PixelCel{0, 1, 2, 0, 1, 2}));
    QVERIFY(!doc.frames[0].pivot);
    QCOMPARE((*doc.frames[1].pivot)[0], 1);
    // A document whose root is not an object must also fail with the contract's own error. QFAIL
    // returns from the test instead of throwing, so the handler below cannot swallow it. The
    // message is compared word for word, so rewording it means changing this test too.
    try {
        validate_pixel_document(Json::array());
        QFAIL("an array is no document");
    } catch (const PixelContractError& e) {
        QCOMPARE(QString(e.what()), QString("Invalid or unsupported indexed pixel document"));
    }
}

// Cells are stored as 8-bit values, which reach 255, so 256 colours is the most they can address.
// A 257th colour would need index 256.
void TestPixelContract::palette_size_data() {
    QTest::addColumn<int>("colours");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("1") << 1 << true;
    QTest::newRow("256") << 256 << true;
    QTest::newRow("257") << 257 << false;
}

void TestPixelContract::palette_size() {
    QFETCH(int, colours);
    QFETCH(bool, accepted);
    Json doc = fixture();
    // Entry 0 has to stay transparent, so the loop adds opaque colours from index 1 on. With
    // colours = 1 it adds none.
    doc["palette"] = Json::array({"#00000000"});
    for (int i = 1; i < colours; ++i) doc["palette"].push_back("#123456ff");
    // Every cell is set to the last colour. This keeps the one-colour row valid, where the
    // fixture's indices 1 and 2 would be out of range, and it makes the 256 row prove that index
    // 255 survives storage.
    for (auto& frame : doc["frames"])
        for (auto& cel : frame["cels"]) cel = Json(std::vector<int>(6, colours - 1));
    if (accepted) {
        PixelDocument d = validate_pixel_document(doc);
        QCOMPARE(int(d.frames[0].cels[0][0]), colours - 1);
    } else {
        QVERIFY_THROWS_EXCEPTION(PixelContractError, validate_pixel_document(doc));
    }
}

// The first row sits on both limits at once, and each of the others exceeds one of them. 17 frames
// with one layer hold far fewer cells than the accepted row, so the frame count is limited in its
// own right and not only through the total.
void TestPixelContract::size_budget_data() {
    QTest::addColumn<int>("layers");
    QTest::addColumn<int>("frames");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("8 layers 16 frames") << 8 << 16 << true;
    QTest::newRow("9 layers") << 9 << 16 << false;
    QTest::newRow("17 frames") << 1 << 17 << false;
}

void TestPixelContract::size_budget() {
    QFETCH(int, layers);
    QFETCH(int, frames);
    QFETCH(bool, accepted);
    Json doc = sized(128, 128, layers, frames);
    if (accepted) {
        PixelDocument d = validate_pixel_document(doc);
        std::size_t cells = 0;
        for (const auto& f : d.frames)
            for (const auto& c : f.cels) cells += c.size();
        // 128 × 128 cells × 8 layers × 16 frames = 2097152, so the largest document is kept whole
        // and not cut down.
        QCOMPARE(cells, std::size_t(2097152));
    } else {
        QVERIFY_THROWS_EXCEPTION(PixelContractError, validate_pixel_document(doc));
    }
}

// Takes the document from JSON to the typed model and back, then checks the written text for
// member order and for members that are left out.
void TestPixelContract::round_trip() {
    const Json input = fixture();
    PixelDocument doc = validate_pixel_document(input);
    Json written = to_json(doc);
    // The two comparisons cover both directions: reading the written JSON gives an equal model,
    // and writing that model again gives equal JSON. The input itself is not compared, since its
    // cels are in another order.
    QCOMPARE(validate_pixel_document(written), doc);
    QCOMPARE(to_json(validate_pixel_document(written)), written);
    // Member order of the format, whatever order the input used.
    std::vector<std::string> keys;
    // The expected order is not alphabetical, so this holds only while Json keeps members in the
    // order they were inserted.
    for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
    QCOMPARE(keys, (std::vector<std::string>{"kind", "v", "canvas", "palette", "transparent_index",
                                             "layers", "frames"}));
    // This reference points into written, which is assigned anew further down, so it must not be
    // used after that assignment.
    const Json& f2 = written["frames"][1];
    QCOMPARE(dump_compact(f2["cels"]), std::string(R"({"bg":[0,0,0,0,0,0],"fg":[2,2,2,2,2,2]})"));
    QCOMPARE(f2.begin().key(), std::string("id"));
    // A frame without a pivot leaves the member out instead of writing null.
    QVERIFY(!written["frames"][0].contains("pivot"));
    // A fully opaque layer is written as before the opacity member existed;
    // any other opacity follows visible.
    QCOMPARE(dump_compact(written["layers"][0]),
             std::string(R"({"id":"bg","name":"Background","visible":true})"));
    // Changes the second layer only, to show that an opacity below 100 is written and read back
    // unchanged.
    doc.layers[1].opacity = 40;
    written = to_json(doc);
    QCOMPARE(dump_compact(written["layers"][1]),
             std::string(R"({"id":"fg","name":"Front","visible":false,"opacity":40})"));
    QCOMPARE(validate_pixel_document(written), doc);
}

// The typed document must own its data. After a cell goes from 0 to 2 and a layer is renamed, the
// JSON still equals its earlier copy, and validating it again yields 0 in that cell.
void TestPixelContract::copy_is_independent() {
    const Json input = fixture();
    const Json before = input;
    PixelDocument doc = validate_pixel_document(input);
    doc.frames[0].cels[0][0] = 2;
    doc.layers[0].name = "changed";
    QCOMPARE(input, before);
    QCOMPARE(validate_pixel_document(input).frames[0].cels[0][0], std::uint8_t{0});
}

// Extreme numbers, wrong container types and very deep nesting. Every row must end in
// PixelContractError, so an error from the JSON library or a crash counts as a failure.
void TestPixelContract::hostile_values_data() {
    QTest::addColumn<QString>("pointer");
    QTest::addColumn<QString>("value");
    QTest::newRow("v 2^53") << "/v"
                            << "9007199254740992";
    // This is one more than the largest unsigned 64-bit integer, so it has no exact 64-bit integer
    // form.
    QTest::newRow("v 2^64") << "/v"
                            << "18446744073709551616";
    QTest::newRow("v -0") << "/v"
                          << "-0.0";
    QTest::newRow("canvas huge") << "/canvas/0"
                                 << "18446744073709551615";
    QTest::newRow("canvas min int64") << "/canvas/0"
                                      << "-9223372036854775808";
    // Converted to a signed 64-bit integer this becomes -1, and cut to a byte it becomes 255, so
    // the range has to be judged on the value as given.
    QTest::newRow("cel index huge") << "/frames/0/cels/bg/0"
                                    << "18446744073709551615";
    // Cut to 8 bits, 256 becomes 0, a valid index. The range check therefore has to come before
    // the value is narrowed to a cell.
    QTest::newRow("cel index 256") << "/frames/0/cels/bg/0"
                                   << "256";
    // Arrays nested 5000 deep where a number belongs, then 100000 deep in place of a whole frame.
    // Code that descended by recursion could run out of stack, so the type has to be refused at
    // the outer level.
    QTest::newRow("nested cel") << "/frames/0/cels/bg/0" << QString(5000, '[') + QString(5000, ']');
    QTest::newRow("deep frame") << "/frames/0" << QString(100000, '[') + QString(100000, ']');
    QTest::newRow("nan text") << "/frames/0/duration_ms"
                              << R"("NaN")";
    // An empty object can be iterated and has a size just like an empty array, so the container
    // type needs its own check.
    QTest::newRow("layers object") << "/layers"
                                   << "{}";
    QTest::newRow("layer null") << "/layers/0"
                                << "null";
    QTest::newRow("frames string") << "/frames"
                                   << R"("frames")";
}

void TestPixelContract::hostile_values() {
    QFETCH(QString, pointer);
    QFETCH(QString, value);
    Json doc = fixture();
    // The value replaces whatever the pointer names in a fresh fixture, so rows cannot affect each
    // other.
    doc[Json::json_pointer(pointer.toStdString())] = testing::hostile_value(value);
    QVERIFY_THROWS_EXCEPTION(PixelContractError, validate_pixel_document(doc));
}

// Runs the tests without an application object, since none of them needs an event loop or widgets.
// The two members defined after this point are already declared in the class, so they still run as
// tests.
QTEST_APPLESS_MAIN(TestPixelContract)
#include "test_pixel_contract.moc"

// A typed document built by operations is checked without a JSON round trip;
// the check must refuse exactly what validating its JSON form refuses.
void TestPixelContract::typed_check_data() {
    QTest::addColumn<TypedEdit>("change");
    QTest::addColumn<bool>("accepted");
    // The parameter type turns each lambda into a TypedEdit before it is streamed. QTest checks
    // the streamed type against the column's type, and a bare lambda has a type of its own that
    // would not match.
    auto row = [](const char* name, TypedEdit e, bool ok) { QTest::newRow(name) << e << ok; };
    row(
        "fixture", [](PixelDocument&) {}, true);
    row(
        "width 0", [](PixelDocument& d) { d.width = 0; }, false);
    row(
        "height 129", [](PixelDocument& d) { d.height = 129; }, false);
    row(
        "palette empty", [](PixelDocument& d) { d.palette.clear(); }, false);
    // resize() keeps the three existing colours and fills the rest with a valid opaque one, which
    // leaves the count as the only thing wrong.
    row(
        "palette 257", [](PixelDocument& d) { d.palette.resize(257, "#123456ff"); }, false);
    row(
        "palette 256", [](PixelDocument& d) { d.palette.resize(256, "#123456ff"); }, true);
    row(
        "entry 0 opaque", [](PixelDocument& d) { d.palette[0] = "#000000ff"; }, false);
    row(
        "colour translucent", [](PixelDocument& d) { d.palette[1] = "#ff000080"; }, false);
    row(
        "colour not hex", [](PixelDocument& d) { d.palette[1] = "#gg0000ff"; }, false);
    row(
        "colour upper", [](PixelDocument& d) { d.palette[1] = "#AABBCCFF"; }, true);
    row(
        "layer id bad", [](PixelDocument& d) { d.layers[0].id = "no spaces"; }, false);
    row(
        "opacity 0", [](PixelDocument& d) { d.layers[0].opacity = 0; }, true);
    row(
        "opacity 101", [](PixelDocument& d) { d.layers[0].opacity = 101; }, false);
    row(
        "opacity -1", [](PixelDocument& d) { d.layers[1].opacity = -1; }, false);
    row(
        "layers duplicate", [](PixelDocument& d) { d.layers[1].id = d.layers[0].id; }, false);
    row(
        "layer name empty", [](PixelDocument& d) { d.layers[0].name.clear(); }, true);
    row(
        "layer name bell", [](PixelDocument& d) { d.layers[0].name = "a\x07"; }, false);
    row(
        "frames duplicate", [](PixelDocument& d) { d.frames[1].id = d.frames[0].id; }, false);
    row(
        "frame id shared with layer", [](PixelDocument& d) { d.frames[0].id = "bg"; }, true);
    row(
        "duration 9", [](PixelDocument& d) { d.frames[0].duration_ms = 9; }, false);
    row(
        "duration 60001", [](PixelDocument& d) { d.frames[0].duration_ms = 60001; }, false);
    row(
        "pivot at far corner",
        [](PixelDocument& d) {
            d.frames[1].pivot = {{3, 2}};
        },
        true);
    // The JSON table goes past the width; this row goes past the height, with y = 3 on a canvas 2
    // high.
    row(
        "pivot beyond height",
        [](PixelDocument& d) {
            d.frames[1].pivot = {{0, 3}};
        },
        false);
    row(
        "pivot negative",
        [](PixelDocument& d) {
            d.frames[1].pivot = {{-1, 0}};
        },
        false);
    // In the typed model a cel belongs to a layer by position, so a missing cel is simply a list
    // shorter than the layers.
    row(
        "cel missing", [](PixelDocument& d) { d.frames[0].cels.pop_back(); }, false);
    row(
        "cel short", [](PixelDocument& d) { d.frames[0].cels[0].pop_back(); }, false);
    row(
        "cel index palette length", [](PixelDocument& d) { d.frames[1].cels[1][5] = 3; }, false);
    row(
        "cel index last colour", [](PixelDocument& d) { d.frames[1].cels[1][5] = 2; }, true);
    row(
        "no layers",
        [](PixelDocument& d) {
            d.layers.clear();
            // The cels go as well, so that they still match the layers and the empty layer list is
            // the only reason for refusal.
            for (auto& f : d.frames) f.cels.clear();
        },
        false);
    row(
        "9 layers",
        [](PixelDocument& d) {
            // Adds layers 2 to 8 to the two in the fixture, nine in all. Each frame gets a 6-cell
            // cel for every new layer; otherwise the missing cels alone would cause the refusal.
            for (int l = 2; l < 9; ++l) {
                d.layers.push_back({"l" + std::to_string(l), "L", true});
                for (auto& f : d.frames) f.cels.push_back(PixelCel(6, 0));
            }
        },
        false);
    row(
        "no frames", [](PixelDocument& d) { d.frames.clear(); }, false);
    row(
        "17 frames",
        [](PixelDocument& d) {
            for (int f = 2; f < 17; ++f) {
                // Copying an element of the same vector is fine here: push_back() handles it even
                // when the storage has to grow.
                d.frames.push_back(d.frames[0]);
                // The copy still has the id "f1", a duplicate that would be refused by itself.
                // With f from 2 to 16 the new ids are "f3" to "f17", which gives 17 distinct
                // frames.
                d.frames.back().id = "f" + std::to_string(f + 1);
            }
        },
        false);
}

// Applies the change to a valid typed document and puts the result through both routes. Each
// verdict is caught in a flag, so a refusal by one route does not keep the other from running.
void TestPixelContract::typed_check() {
    QFETCH(TypedEdit, change);
    QFETCH(bool, accepted);
    PixelDocument doc = validate_pixel_document(fixture());
    change(doc);
    bool typedOk = true, jsonOk = true;
    try {
        check_pixel_document(doc);
    } catch (const PixelContractError&) {
        typedOk = false;
    }
    // Writing the JSON is inside the try as well, so a contract error raised while writing also
    // counts as a refusal by this route.
    try {
        validate_pixel_document(to_json(doc));
    } catch (const PixelContractError&) {
        jsonOk = false;
    }
    // Both verdicts are compared with the expected one, which also proves that they agree. The
    // JSON route comes first, so a wrong expectation in the table shows up before a difference in
    // the typed check.
    QCOMPARE(jsonOk, accepted);
    QCOMPARE(typedOk, accepted);
}
