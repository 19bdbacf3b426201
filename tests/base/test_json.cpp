/*
 * Pins down the JSON helpers on small literal texts: what counts as an integer, which texts
 * parse_json refuses, how deep nesting may go, how long a string is in code points and in UTF-16
 * units, and how a value is written back. The same class also checks the SHA-256 and UUID helpers.
 * Where a test has a twin ending in _data, Qt Test runs the twin first and then the test once per
 * row, with QFETCH reading the row's columns by name. The class has no fields, so no test depends
 * on another having run.
 */
#include <QtTest>

#include "base/json.h"
#include "base/sha256.h"
#include "base/uuid.h"

using namespace talvenor;

class JsonTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void strict_integer_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("integer");
        QTest::newRow("plain") << QByteArray("12") << true;
        QTest::newRow("negative") << QByteArray("-7") << true;
        // The spelling decides, not the value: 1.0 and 1e2 equal whole numbers but are written
        // with a point or an exponent, so they are refused.
        QTest::newRow("one point zero") << QByteArray("1.0") << false;
        QTest::newRow("exponent") << QByteArray("1e2") << false;
        QTest::newRow("true") << QByteArray("true") << false;
        QTest::newRow("string") << QByteArray("\"3\"") << false;
        // 2^63 is one above INT64_MAX, yet it still counts as an integer here; int64_range shows
        // that strict_int64 refuses the same text.
        QTest::newRow("2^63") << QByteArray("9223372036854775808") << true;
        QTest::newRow("beyond 2^64") << QByteArray("18446744073709551616") << false;
    }
    void strict_integer() {
        QFETCH(QByteArray, text);
        QFETCH(bool, integer);
        QCOMPARE(is_strict_integer(parse_json(text)), integer);
    }

    // Both ends of the signed range are included. One past the top yields an empty optional rather
    // than a wrapped negative number, and false is not taken as 0.
    void int64_range() {
        QVERIFY(!strict_int64(parse_json(QByteArray("9223372036854775808"))).has_value());
        QCOMPARE(*strict_int64(parse_json(QByteArray("9223372036854775807"))), INT64_MAX);
        QCOMPARE(*strict_int64(parse_json(QByteArray("-9223372036854775808"))), INT64_MIN);
        QVERIFY(!strict_int64(parse_json(QByteArray("false"))).has_value());
    }

    void repeated_keys_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("top level") << QByteArray(R"({"a":1,"a":2})");
        // Another key stands between the two b's, so comparing a key with only the one before it
        // would miss the repeat.
        QTest::newRow("nested") << QByteArray(R"({"x":{"b":1,"c":2,"b":3}})");
        QTest::newRow("inside array") << QByteArray(R"([{"k":1},{"k":1,"k":1}])");
    }
    void repeated_keys() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(JsonParseError, parse_json(text, DuplicateKeys::Refuse));
        // Allowed mode keeps working (the last value wins).
        parse_json(text, DuplicateKeys::Allow);
    }

    // Keys must be remembered per object: the second k belongs to a new object, so it repeats
    // nothing even under Refuse.
    void same_key_in_sibling_objects_is_fine() {
        auto v = parse_json(QByteArray(R"([{"k":1},{"k":2}])"), DuplicateKeys::Refuse);
        QCOMPARE(v.size(), std::size_t(2));
    }

    void malformed_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("trailing data") << QByteArray("{} {}");
        QTest::newRow("lone surrogate") << QByteArray(R"("\ud800")");
        QTest::newRow("invalid utf8") << QByteArray("\"\xff\"");
        QTest::newRow("truncated") << QByteArray("{\"a\":");
        QTest::newRow("NaN") << QByteArray("NaN");
        QTest::newRow("empty") << QByteArray("");
    }
    void malformed() {
        QFETCH(QByteArray, text);
        QVERIFY_THROWS_EXCEPTION(JsonParseError, parse_json(text));
    }

    // Nesting at the bound parses; one level more is refused before any code
    // can recurse over it, whichever brackets build it. Brackets inside strings
    // are text, not nesting.
    void nesting_depth_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("accepted");
        const auto nest = [](int depth, char open, char close,
                             const QByteArray& inner) -> QByteArray {
            return QByteArray(depth, open) + inner + QByteArray(depth, close);
        };
        const auto objects = [](int depth) -> QByteArray {
            QByteArray text = "1";
            for (int i = 0; i < depth; ++i) text = "{\"a\":" + text + "}";
            return text;
        };
        QTest::newRow("arrays at the bound") << nest(kMaxJsonDepth, '[', ']', "") << true;
        QTest::newRow("arrays one deeper") << nest(kMaxJsonDepth + 1, '[', ']', "") << false;
        QTest::newRow("objects at the bound") << objects(kMaxJsonDepth) << true;
        QTest::newRow("objects one deeper") << objects(kMaxJsonDepth + 1) << false;
        QTest::newRow("hostile depth") << nest(200000, '[', ']', "") << false;
        QTest::newRow("deep but unclosed") << QByteArray(200000, '[') << false;
        QTest::newRow("brackets in a string")
            << nest(kMaxJsonDepth, '[', ']', "\"" + QByteArray(500, '[') + "\"") << true;
        // The parser sees an escaped quote and then four brackets that are still inside the
        // string, so the depth stays at the bound.
        QTest::newRow("escaped quote keeps the string open")
            << nest(kMaxJsonDepth, '[', ']', "\"\\\"[[[[\"") << true;
        // Here the escaped character is the backslash, so the next quote ends the string and [1]
        // is a real array at kMaxJsonDepth + 1.
        QTest::newRow("escaped backslash closes the string")
            << nest(kMaxJsonDepth, '[', ']', "\"\\\\\",[1]") << false;
        // There are 100001 inner arrays but the depth never passes 2, so the count has to go down
        // again at each closing bracket.
        QTest::newRow("wide but shallow")
            << QByteArray("[" + QByteArray("[],").repeated(100000) + "[]]") << true;
    }
    void nesting_depth() {
        QFETCH(QByteArray, text);
        QFETCH(bool, accepted);
        for (const DuplicateKeys keys : {DuplicateKeys::Allow, DuplicateKeys::Refuse}) {
            if (accepted)
                parse_json(text, keys);
            else
                QVERIFY_THROWS_EXCEPTION(JsonParseError, parse_json(text, keys));
        }
    }

    void lengths_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("codePoints");
        QTest::addColumn<int>("utf16");
        QTest::newRow("ascii") << QStringLiteral("abc") << 3 << 3;
        QTest::newRow("hangul") << QStringLiteral("탈베노르") << 4 << 4;
        // One ASCII letter plus one character of four UTF-8 bytes: 5 bytes, 2 code points, and 3
        // UTF-16 units because the second character needs a surrogate pair.
        QTest::newRow("astral") << QString::fromUtf8("a\xF0\x9F\x8E\xB5") << 2 << 3;
        QTest::newRow("empty") << QString() << 0 << 0;
    }
    void lengths() {
        QFETCH(QString, text);
        QFETCH(int, codePoints);
        QFETCH(int, utf16);
        const std::string s = text.toStdString();
        QCOMPARE(int(code_point_length(s)), codePoints);
        QCOMPARE(int(utf16_length(s)), utf16);
        QCOMPARE(int(utf16_length(s)), int(text.size()));
    }

    void order_is_kept_and_ascii_escaping() {
        Json v = Json::object();
        v["zeta"] = 1;
        v["alpha"] = "탈";
        QCOMPARE(QString::fromStdString(dump_compact(v)),
                 QStringLiteral("{\"zeta\":1,\"alpha\":\"탈\"}"));
        QCOMPARE(QString::fromStdString(dump_compact(v, true)),
                 QStringLiteral("{\"zeta\":1,\"alpha\":\"\\ud0c8\"}"));
    }

    void sha256_known_vectors_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty")
            << QByteArray() << "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
        QTest::newRow("abc") << QByteArray("abc")
                             << "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
        QTest::newRow("million a")
            << QByteArray(1000000, 'a')
            << "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";
    }
    void sha256_known_vectors() {
        QFETCH(QByteArray, input);
        QFETCH(QString, digest);
        QCOMPARE(sha256_qhex(input), digest);
        // Streaming in uneven pieces gives the same digest.
        Sha256 h;
        // 4097 is 64 * 64 + 1, so the pieces do not line up with SHA-256's 64-byte blocks and a
        // partial block must carry over between updates. Empty input skips the loop, and hex()
        // then has to give the digest with no update at all.
        for (qsizetype i = 0; i < input.size(); i += 4097) h.update(input.mid(i, 4097));
        QCOMPARE(QString::fromStdString(h.hex()), digest);
    }

    void sha256_hex_shape() {
        QVERIFY(is_sha256_hex(sha256_hex(QByteArray("x"))));
        QVERIFY(!is_sha256_hex(std::string(64, 'A')));
        QVERIFY(!is_sha256_hex(std::string(63, 'a')));
    }

    void uuid_v4() {
        QSet<QString> seen;
        for (int i = 0; i < 64; ++i) {
            const QString u = new_uuid4();
            QVERIFY2(is_uuid4_text(u), qPrintable(u));
            seen.insert(u);
        }
        QCOMPARE(seen.size(), 64);
        // The version digit is 1 instead of 4, while the variant digit 8 would be valid, so the
        // version is what causes the refusal.
        QVERIFY(!is_uuid4_text(QStringLiteral("00000000-0000-1000-8000-000000000000")));
    }
};

QTEST_GUILESS_MAIN(JsonTest)
#include "test_json.moc"
