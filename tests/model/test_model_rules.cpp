/*
 * Feeds edge-case bytes and JSON values to the text, depth and number helpers in rules, and checks
 * that IdentifierSet tells new ids from known ones. A test slot with a matching _data slot runs
 * once per table row, with QFETCH pulling the columns by name. The other slots assert directly on
 * values they build themselves, and no state passes between slots.
 */
#include <QtTest/QtTest>

#include "model/identifier_set.h"
#include "model/json_rules.h"

using namespace talvenor;

class TestModelRules : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void display_names_data();
    void display_names();
    void well_formed_utf8_data();
    void well_formed_utf8();
    void depth();
    void identifier_set();
    void integers();
};

void TestModelRules::display_names_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("ascii") << QByteArray("Lead") << 160 << true;
    // The limit counts UTF-16 units, not bytes or characters: each of these two emoji is a
    // surrogate pair, so the text measures 4 and fits a limit of 4 but not 3.
    QTest::newRow("astral counts two")
        << QByteArray("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << 4 << true;
    QTest::newRow("astral over limit")
        << QByteArray("\xF0\x9F\x98\x80\xF0\x9F\x98\x80") << 3 << false;
    QTest::newRow("encoded lone surrogate") << QByteArray("a\xED\xA0\x80") << 160 << false;
    QTest::newRow("overlong slash") << QByteArray("\xC0\xAF") << 160 << false;
    QTest::newRow("truncated sequence") << QByteArray("\xE2\x82") << 160 << false;
    QTest::newRow("stray continuation") << QByteArray("\x80") << 160 << false;
    QTest::newRow("beyond U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << 160 << false;
    QTest::newRow("C1 control allowed") << QByteArray("\xC2\x85") << 160 << true;
    QTest::newRow("vertical tab") << QByteArray("\x0B") << 160 << false;
    QTest::newRow("escape") << QByteArray("\x1B") << 160 << false;
    QTest::newRow("delete allowed") << QByteArray("\x7F") << 160 << true;
}

void TestModelRules::display_names() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, limit);
    QFETCH(bool, accepted);
    QCOMPARE(rules::is_display_name(std::string_view(bytes.constData(), bytes.size()), limit),
             accepted);
}

void TestModelRules::well_formed_utf8_data() {
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QByteArray>("out");
    QTest::newRow("valid kept") << QByteArray("L\xC3\xA4\xF0\x9F\x98\x80")
                                << QByteArray("L\xC3\xA4\xF0\x9F\x98\x80");
    // The three bytes ED A0 80 become one U+FFFD (EF BF BD), not one replacement per byte.
    QTest::newRow("lone surrogate replaced")
        << QByteArray("a\xED\xA0\x80z") << QByteArray("a\xEF\xBF\xBDz");
    QTest::newRow("stray byte replaced") << QByteArray("\xFF") << QByteArray("\xEF\xBF\xBD");
}

void TestModelRules::well_formed_utf8() {
    QFETCH(QByteArray, in);
    QFETCH(QByteArray, out);
    QCOMPARE(QByteArray::fromStdString(
                 rules::to_well_formed_utf8(std::string_view(in.constData(), in.size()))),
             out);
}

void TestModelRules::depth() {
    Json deep = Json::array();
    // Builds 100,001 nested arrays. A depth check that walked to the bottom before comparing could
    // exhaust the stack here.
    for (int i = 0; i < 100000; ++i) deep = Json::array({std::move(deep)});
    QVERIFY(!rules::depth_within(deep, 16));
    QVERIFY(rules::depth_within(Json::parse(R"({"a": [1, {"b": []}]})"),
                                4));  // object, array, object, array
    QVERIFY(!rules::depth_within(Json::parse(R"({"a": [1, {"b": []}]})"), 3));
    QVERIFY(rules::depth_within(Json(5), 0));
}

void TestModelRules::identifier_set() {
    std::vector<std::string> ids;
    for (int i = 0; i < 5000; ++i) ids.push_back("id" + std::to_string(i));
    IdentifierSet set(2);  // grows past its first guess
    for (const auto& id : ids) QVERIFY(set.insert(id));
    // Runs after the set has grown, so ids stored before a resize must still be found.
    for (const auto& id : ids) QVERIFY(!set.insert(id));
    QVERIFY(set.contains("id4999"));
    QVERIFY(!set.contains("id5000"));
}

void TestModelRules::integers() {
    QCOMPARE(rules::integer(Json::parse("9223372036854775807")),
             std::optional<std::int64_t>(INT64_MAX));
    // This is INT64_MAX + 1, which the parser holds as an unsigned number, so the range has to be
    // checked before converting.
    QVERIFY(!rules::integer(Json::parse("9223372036854775808")));
    QVERIFY(!rules::integer(Json::parse("1.0")));
    // -0.0 parses as floating point and is refused, while -0 below parses as the integer 0.
    QVERIFY(!rules::integer(Json::parse("-0.0")));
    QVERIFY(!rules::integer(Json(true)));
    QCOMPARE(rules::integer(Json::parse("-0")), std::optional<std::int64_t>(0));
    // "b" may be absent because it is only optional; an unlisted "d" or a missing "a" is refused.
    QVERIFY(rules::has_keys(Json::parse(R"({"a": 1, "c": 2})"), {"a"}, {"b", "c"}));
    QVERIFY(!rules::has_keys(Json::parse(R"({"a": 1, "d": 2})"), {"a"}, {"b", "c"}));
    QVERIFY(!rules::has_keys(Json::parse(R"({"c": 2})"), {"a"}, {"c"}));
}

QTEST_APPLESS_MAIN(TestModelRules)
#include "test_model_rules.moc"
