// Vector scene operations, undo/redo records, text layout, findings and SVG.
#include <QFontMetricsF>
#include <QXmlStreamReader>
#include <QtTest>

#include "tool_error.h"
#include "vector_scene.h"

using namespace talvenor;
using namespace talvenor::core;

namespace {
// Gives the tests a fresh 400 by 300 scene on each call. The ops below rely on it holding objects
// with the ids title, note and accent.
VectorScene sample() {
    return starter_scene(400, 300, "Title");
}
// Folds the outcome of a batch into one string, so a data row can expect a refusal code or
// "applied" in the same column. Only ToolError is caught; another exception escapes and fails the
// test. The id counter starts at 0 on each call, so rows can't affect each other's generated ids.
std::string error_code(VectorScene& scene, const Json& ops) {
    long long next = 0;
    try {
        apply_ops(scene, ops, next);
    } catch (const ToolError& e) {
        return e.code();
    }
    return "applied";
}
}  // namespace

// Runs the scene code in process, without starting the runtime. Each test builds its own scene,
// and a slot named with the suffix _data supplies the rows for the slot of the same name.
class SceneTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    // Each row is a batch of ops as JSON text and the code expected from error_code. The rows that
    // expect "applied" sit beside the refused ones and mark where a rule ends, so a check that
    // grows too strict fails as well.
    void refused_ops_data() {
        QTest::addColumn<QByteArray>("ops");
        QTest::addColumn<QString>("code");
        QTest::newRow("empty list") << QByteArray("[]") << "invalid_ops";
        QTest::newRow("unknown op")
            << QByteArray(R"([{"op":"move","id":"note"}])") << "invalid_ops";
        QTest::newRow("set unknown object")
            << QByteArray(R"([{"op":"set","id":"zz","text":"x"}])") << "object_not_found";
        // The object exists, but the op names no member to change, so it is refused rather than
        // taken as an empty edit.
        QTest::newRow("set nothing")
            << QByteArray(R"([{"op":"set","id":"note"}])") << "invalid_ops";
        QTest::newRow("bad fill") << QByteArray(R"([{"op":"set","id":"note","fill":"red"}])")
                                  << "invalid_ops";
        // The word none is the one fill here that isn't a hex colour; the colour name red in the
        // row above is refused.
        QTest::newRow("fill none")
            << QByteArray(R"([{"op":"set","id":"accent","fill":"none"}])") << "applied";
        // Length and leading # are right and only the last digit is wrong, so a check of length
        // and prefix alone would let it through.
        QTest::newRow("fill non-hex digit")
            << QByteArray("[{\"op\":\"set\",\"id\":\"note\",\"fill\":\"#12345G\"}]")
            << "invalid_ops";
        // In a raw string the escape reaches the JSON parser as six plain characters and becomes a
        // NUL there, so the C++ literal itself holds no NUL that could cut it short.
        QTest::newRow("text with NUL")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\u0000b"}])") << "invalid_ops";
        QTest::newRow("text with escape")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\u001bb"}])") << "invalid_ops";
        QTest::newRow("text with DEL")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\u007fb"}])") << "invalid_ops";
        // XML 1.0 permits U+007F and U+0085, so the rule for text is stricter than what
        // well-formed SVG would need.
        QTest::newRow("text with C1 control")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\u0085b"}])") << "invalid_ops";
        QTest::newRow("added text with control")
            << QByteArray(R"([{"op":"add","kind":"text","text":"\u0007","bbox":[0,0,5,5]}])")
            << "invalid_ops";
        // Tab, line feed and carriage return are the control characters that text may hold, and
        // XML 1.0 allows the same three.
        QTest::newRow("text with tab and line breaks")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\tb\nc\r\nd"}])") << "applied";
        // Noncharacters: U+FFFE and U+FFFF are no XML characters at all.
        QTest::newRow("text with U+FFFF")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\uffffb"}])") << "invalid_ops";
        QTest::newRow("text with U+FFFE")
            << QByteArray(R"([{"op":"set","id":"note","text":"\ufffe"}])") << "invalid_ops";
        // U+FDD0 to U+FDEF is a closed block of noncharacters; this row and the next test its two
        // ends.
        QTest::newRow("text with U+FDD0")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\ufdd0"}])") << "invalid_ops";
        QTest::newRow("text with U+FDEF")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\ufdef"}])") << "invalid_ops";
        // The surrogate pair decodes as 0x10000 + 0x3F * 0x400 + 0x3FE = 0x1FFFE, so the check has
        // to look at whole code points and not at single UTF-16 units.
        QTest::newRow("text with U+1FFFE")
            << QByteArray(R"([{"op":"set","id":"note","text":"a\ud83f\udffe"}])") << "invalid_ops";
        QTest::newRow("text with U+10FFFF")
            << QByteArray(R"([{"op":"set","id":"note","text":"\udbff\udfff"}])") << "invalid_ops";
        QTest::newRow("added text with U+FFFF")
            << QByteArray(R"([{"op":"add","kind":"text","text":"\uffff","bbox":[0,0,5,5]}])")
            << "invalid_ops";
        // Holds the nearest permitted neighbours: U+FFFD, U+FDCF, U+FDF0, U+1FFFD and U+10FFFD,
        // with U+E000 and an emoji. A range that is one too wide fails here.
        QTest::newRow("text next to the noncharacters")
            << QByteArray(
                   R"([{"op":"set","id":"note","text":"\ufffd\ufdcf\ufdf0\ue000\ud83f\udffd\udbff\udffd\ud83d\ude00"}])")
            << "applied";
        // The text alone would be valid; the extra member makes the whole op fail instead of being
        // ignored.
        QTest::newRow("unknown member")
            << QByteArray(R"([{"op":"set","id":"note","text":"x","size":3}])") << "invalid_ops";
        QTest::newRow("add zero size")
            << QByteArray(R"([{"op":"add","kind":"rect","bbox":[0,0,0,5]}])") << "invalid_ops";
        // A JSON true must not pass as the number 1.
        QTest::newRow("add boolean bbox")
            << QByteArray(R"([{"op":"add","kind":"rect","bbox":[0,0,true,5]}])") << "invalid_ops";
        QTest::newRow("add duplicate id")
            << QByteArray(R"([{"op":"add","id":"note","kind":"rect","bbox":[0,0,5,5]}])")
            << "invalid_ops";
        QTest::newRow("add bad kind")
            << QByteArray(R"([{"op":"add","kind":"star","bbox":[0,0,5,5]}])") << "invalid_ops";
        // Ops in a batch see the effect of the earlier ones, so the second delete finds no note.
        // The first delete must then be taken back too, which refused_ops checks.
        QTest::newRow("delete twice")
            << QByteArray(R"([{"op":"delete","id":"note"},{"op":"delete","id":"note"}])")
            << "object_not_found";
        QTest::newRow("good") << QByteArray(R"([{"op":"set","id":"note","text":"ok"}])")
                              << "applied";
    }
    // Applies one row to a fresh scene and compares the code. A refused batch must leave the
    // objects equal to the copy taken before it, and the scene must still render as XML in either
    // case.
    void refused_ops() {
        QFETCH(QByteArray, ops);
        QFETCH(QString, code);
        VectorScene scene = sample();
        const VectorScene before = scene;
        const std::string got = error_code(scene, parse_json(ops));
        QCOMPARE(QString::fromStdString(got), code);
        if (code != "applied") QVERIFY(scene.objects == before.objects);  // all or nothing
        // Whatever text is taken, the SVG stays well-formed XML.
        QXmlStreamReader xml(render_svg(scene));
        while (!xml.atEnd()) xml.readNext();
        // The reader also reaches its end when it meets an error, so leaving the loop proves
        // nothing until hasError is asked.
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    }

    // Puts a delete, an add and a set in one batch, then goes back, forward and back again.
    // Comparing the whole object lists also compares their order, so undo must return the deleted
    // title to its old place and not merely to the list.
    void undo_and_redo_restore_positions() {
        VectorScene scene = sample();
        const VectorScene original = scene;
        long long next = 0;
        const Json ops = Json::array({Json{{"op", "delete"}, {"id", "title"}},
                                      Json{{"op", "add"},
                                           {"kind", "text"},
                                           {"text", "new"},
                                           {"bbox", Json::array({1, 1, 50, 50})}},
                                      Json{{"op", "set"}, {"id", "note"}, {"fill", "#112233"}}});
        const auto changes = apply_ops(scene, ops, next);
        // An added object goes to the end of the list. It was given no id, and with the counter
        // starting at 0 the first generated one is obj-1.
        QCOMPARE(scene.objects.back().id, std::string("obj-1"));
        const VectorScene changed = scene;
        revert_changes(scene, changes);
        QVERIFY(scene.objects == original.objects);
        // Redo uses the same records as undo, and the added object must come back with the id it
        // had before.
        reapply_changes(scene, changes);
        QVERIFY(scene.objects == changed.objects);
        // The records survive their JSON form.
        revert_changes(scene, changes_from_json(changes_to_json(changes)));
        QVERIFY(scene.objects == original.objects);
    }

    void undo_refuses_a_later_change() {
        VectorScene scene = sample();
        long long next = 0;
        // Each apply_ops call returns the records of its own batch, so this holds only the step to
        // "mine" and knows nothing of the edit that follows.
        const auto mine = apply_ops(
            scene, parse_json(std::string_view(R"([{"op":"set","id":"note","text":"mine"}])")),
            next);
        apply_ops(scene,
                  parse_json(std::string_view(R"([{"op":"set","id":"note","text":"theirs"}])")),
                  next);
        try {
            revert_changes(scene, mine);
            QFAIL("undo overwrote a later change");
        } catch (const ToolError& e) {
            QCOMPARE(e.code(), std::string("history_conflict"));
        }
        // The refusal must also leave the later text untouched.
        QCOMPARE(scene.find("note")->text, std::string("theirs"));
    }

    // Covers one object without a fault and one for each of three rules. The object named out
    // spans x 150 to 250 and y 80 to 120 on a canvas of 200 by 100, so it crosses both the right
    // and the bottom edge.
    void layout_and_findings() {
        VectorScene scene;
        scene.width = 200;
        scene.height = 100;
        scene.objects.push_back({"fits", "text", "short", "#000000", 0, 0, 200, 50, false});
        scene.objects.push_back(
            {"long", "text", std::string(400, 'w'), "#000000", 0, 50, 100, 40, false});
        scene.objects.push_back({"out", "rect", "", "#ff0000", 150, 80, 100, 40, false});
        scene.objects.push_back({"empty", "text", "", "#000000", 0, 0, 10, 10, false});
        layout(scene);
        QVERIFY(!scene.objects[0].text_truncated);
        QVERIFY(scene.objects[1].text_truncated);
        QStringList rules;
        for (const Json& f : findings(scene))
            rules << QString::fromStdString(f["rule"].get<std::string>() + ":" +
                                            f["ids"][0].get<std::string>());
        // The list must match exactly: the findings come in the order of the objects, and the
        // object named fits has none.
        QCOMPARE(rules,
                 QStringList({"text_overflow:long", "outside_canvas:out", "empty_text:empty"}));
        const QImage png = QImage::fromData(render_png(scene));
        QCOMPARE(png.size(), QSize(200, 100));
        // The point (190, 95) lies in the part of the red rectangle that is still on the canvas,
        // so an object reaching outside is cut at the edge rather than dropped.
        QCOMPARE(png.pixelColor(190, 95), QColor(255, 0, 0));
    }

    // The box covers the whole canvas and starts red, so the white pixel in the middle shows that
    // the new fill removed the paint and the background shows through.
    void fill_none_paints_nothing() {
        VectorScene scene;
        scene.width = 40;
        scene.height = 40;
        scene.objects.push_back({"box", "rect", "", "#ff0000", 0, 0, 40, 40, false});
        long long next = 0;
        apply_ops(scene, parse_json(std::string_view(R"([{"op":"set","id":"box","fill":"none"}])")),
                  next);
        QCOMPARE(QImage::fromData(render_png(scene)).pixelColor(20, 20), QColor(Qt::white));
        QXmlStreamReader xml(render_svg(scene));
        while (!xml.atEnd()) xml.readNext();
        QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
        // The stored form reads back.
        QCOMPARE(object_from_json(scene.objects[0].to_json()).fill, std::string("none"));
    }

    // Measuring only what a box shows must not change what it shows.
    void long_text_lines_match_the_box_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("truncated");
        // Without a space to wrap at, the word itself has to be broken to fit the width.
        QTest::newRow("one long word") << QString(10000, 'w') << true;
        QTest::newRow("many words") << QString("word ").repeated(2000) << true;
        QTest::newRow("short") << QString("two words") << false;
        // Line breaks alone give empty lines that fit the box, so nothing counts as cut off.
        QTest::newRow("empty paragraphs") << QString("\n\n") << false;
    }
    void long_text_lines_match_the_box() {
        QFETCH(QString, text);
        QFETCH(bool, truncated);
        VectorObject o{"t", "text", text.toStdString(), "#000000", 0, 0, 300, 120, false};
        bool cut = false;
        const auto lines = visible_lines(o, &cut);
        QCOMPARE(cut, truncated);
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(24);
        const QFontMetricsF fm(font);
        // Text may use the box height less 12 pixels, and the cast keeps whole lines only. With a
        // line spacing of 28, for instance, 108 / 28 = 3.86 gives 3 lines.
        const auto fit = static_cast<std::size_t>((120 - 12) / fm.lineSpacing());
        // The exact count holds only for text that overflows; shorter text fills fewer lines.
        if (truncated) QCOMPARE(lines.size(), fit);
        // The width loses 12 pixels as well, and one pixel is allowed for rounding, so a line may
        // measure up to 289.
        for (const auto& line : lines)
            QVERIFY(fm.horizontalAdvance(QString::fromStdString(line)) <= 300 - 12 + 1);
    }

    // Lines and an object's JSON text are kept between renders by object id;
    // an object changed under the same id must never get the kept ones back.
    void kept_layout_follows_the_object_data() {
        QTest::addColumn<QString>("member");
        QTest::newRow("text") << "text";
        QTest::newRow("width") << "w";
        QTest::newRow("height") << "h";
        QTest::newRow("fill") << "fill";
        QTest::newRow("position") << "x";
    }
    void kept_layout_follows_the_object() {
        QFETCH(QString, member);
        VectorObject o{"kept",    "text", QString("word ").repeated(40).toStdString(),
                       "#000000", 0,      0,
                       300,       200,    false};
        // These two calls fill what is kept for the id before the object changes. Without them
        // there would be nothing stale to hand back and the test would prove nothing.
        visible_lines(o);
        object_json_text(o);
        if (member == "text") o.text = "other words entirely";
        if (member == "w") o.w = 90;
        if (member == "h") o.h = 40;
        if (member == "fill") o.fill = "#ff0000";
        if (member == "x") o.x = 17;
        // The same content under an id not used before gives the expected result. The id includes
        // the row's member, so what an earlier row left in this process can't answer for it.
        VectorObject fresh = o;
        fresh.id = "fresh-" + member.toStdString();
        bool cut = false, freshCut = false;
        QCOMPARE(visible_lines(o, &cut), visible_lines(fresh, &freshCut));
        QCOMPARE(cut, freshCut);
        QCOMPARE(object_json_text(o), dump_compact(o.to_json()));
    }

    // The preview of a large canvas is scaled to fit its bound, keeping the
    // canvas's proportions; a small one keeps its size.
    void preview_size_data() {
        QTest::addColumn<QSize>("canvas");
        QTest::addColumn<QSize>("preview");
        QTest::newRow("small") << QSize(400, 300) << QSize(400, 300);
        QTest::newRow("at the bound") << QSize(kMaxPreviewSide, 10) << QSize(kMaxPreviewSide, 10);
        // The longer side sets the scale: a width of four times the bound gives a factor of 1/4,
        // which the height follows. In the tall row the factor is 1/2, so 100 becomes 50.
        QTest::newRow("wide") << QSize(4 * kMaxPreviewSide, kMaxPreviewSide)
                              << QSize(kMaxPreviewSide, kMaxPreviewSide / 4);
        QTest::newRow("tall") << QSize(100, 2 * kMaxPreviewSide) << QSize(50, kMaxPreviewSide);
    }
    void preview_size() {
        QFETCH(QSize, canvas);
        QFETCH(QSize, preview);
        VectorScene scene;
        scene.width = canvas.width();
        scene.height = canvas.height();
        // The 8 by 8 square touches the bottom-right corner. At a scale of 1/4 it still covers 2
        // by 2 pixels, enough to fill the corner pixel tested below.
        scene.objects.push_back({"corner", "rect", "", "#ff0000", canvas.width() - 8.0,
                                 canvas.height() - 8.0, 8, 8, false});
        const QImage png = QImage::fromData(render_png(scene, kMaxPreviewSide));
        QCOMPARE(png.size(), preview);
        // The bottom-right object is still drawn in the bottom-right corner.
        QCOMPARE(png.pixelColor(preview.width() - 1, preview.height() - 1), QColor(255, 0, 0));
    }

    void svg_escapes_text() {
        VectorScene scene = sample();
        // Sets the text directly, not through apply_ops, so the escaping seen here is the work of
        // render_svg alone.
        scene.find("note")->text = "<b>&\"";
        const QByteArray svg = render_svg(scene);
        QVERIFY(svg.contains("&lt;b&gt;&amp;&quot;"));
        QVERIFY(!svg.contains("<b>"));
        QVERIFY(svg.contains("width=\"400\" height=\"300\""));
    }
};

// QTEST_MAIN sets up the application object that the font measuring in these tests needs.
QTEST_MAIN(SceneTest)
#include "test_scene.moc"
