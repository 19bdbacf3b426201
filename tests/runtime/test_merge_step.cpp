// The three-way step behind undo and redo of pixel, music and audio
// documents: a step is taken back only where nobody changed its result since.
#include <QtTest>

#include "kinds/document_kind.h"

using namespace talvenor;
using namespace talvenor::core;

// In each row base is the document as the step left it, target is the document to go back to, and
// current is the document as it stands now. merge_step carries the change from base to target over
// to current, or returns an empty result when it cannot.
class MergeStepTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void merge_data() {
        QTest::addColumn<QByteArray>("base");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<QByteArray>("current");
        QTest::addColumn<QByteArray>("expected");  // "conflict" when refused
        QTest::newRow("nothing moved since")
            << QByteArray(R"({"a":1})") << QByteArray(R"({"a":0})") << QByteArray(R"({"a":1})")
            << QByteArray(R"({"a":0})");
        // Here current differs from base but equals target, so there is nothing left to take back
        // and no conflict.
        QTest::newRow("already there") << QByteArray(R"({"a":1})") << QByteArray(R"({"a":0})")
                                       << QByteArray(R"({"a":0})") << QByteArray(R"({"a":0})");
        // The step moved a from 1 to 0 and somebody else moved b from 1 to 7. The result holds
        // both.
        QTest::newRow("another member changed since")
            << QByteArray(R"({"a":1,"b":1})") << QByteArray(R"({"a":0,"b":1})")
            << QByteArray(R"({"a":1,"b":7})") << QByteArray(R"({"a":0,"b":7})");
        QTest::newRow("same member changed since")
            << QByteArray(R"({"a":1})") << QByteArray(R"({"a":0})") << QByteArray(R"({"a":5})")
            << QByteArray("conflict");
        // p is the same in base and current and missing from target, so it goes. a is 1 in both
        // base and target, so the later 2 stays.
        QTest::newRow("member the step added is removed")
            << QByteArray(R"({"a":1,"p":[1,2]})") << QByteArray(R"({"a":1})")
            << QByteArray(R"({"a":2,"p":[1,2]})") << QByteArray(R"({"a":2})");
        // Plain numbers have no id, so lists of equal length are compared index by index: index 1
        // goes from 5 to 0, while index 0 keeps its later 3.
        QTest::newRow("cells by position") << QByteArray("[0,5,0,0]") << QByteArray("[0,0,0,0]")
                                           << QByteArray("[3,5,0,0]") << QByteArray("[3,0,0,0]");
        QTest::newRow("cell painted over") << QByteArray("[0,5]") << QByteArray("[0,0]")
                                           << QByteArray("[0,6]") << QByteArray("conflict");
        // With lengths 2, 1 and 4 and no ids, positions no longer tell which element is which, so
        // the step is refused.
        QTest::newRow("lists of other lengths")
            << QByteArray("[1,2]") << QByteArray("[1]") << QByteArray("[1,2,3,4]")
            << QByteArray("conflict");
        QTest::newRow("record the step added goes, others stay")
            << QByteArray(R"([{"id":"n1"},{"id":"n2"}])") << QByteArray(R"([{"id":"n1"}])")
            << QByteArray(R"([{"id":"n1"},{"id":"n2"},{"id":"n3"}])")
            << QByteArray(R"([{"id":"n1"},{"id":"n3"}])");
        // Removing n1 would also throw away the later change of t from 0 to 9.
        QTest::newRow("record the step added was changed since")
            << QByteArray(R"([{"id":"n1","t":0}])") << QByteArray(R"([])")
            << QByteArray(R"([{"id":"n1","t":9}])") << QByteArray("conflict");
        // b is in neither base nor current, so its place has to come from target, right after a.
        // The later d stays at the end.
        QTest::newRow("record the step deleted comes back after its neighbour")
            << QByteArray(R"([{"id":"a"},{"id":"c"}])")
            << QByteArray(R"([{"id":"a"},{"id":"b"},{"id":"c"}])")
            << QByteArray(R"([{"id":"a"},{"id":"c"},{"id":"d"}])")
            << QByteArray(R"([{"id":"a"},{"id":"b"},{"id":"c"},{"id":"d"}])");
        QTest::newRow("record changed by the step, deleted since")
            << QByteArray(R"([{"id":"a","v":2}])") << QByteArray(R"([{"id":"a","v":1}])")
            << QByteArray(R"([])") << QByteArray("conflict");
        // t is at index 0 in base and at index 1 in current, so position would pair it with u.
        // Notes inside it are matched by id too: x goes back to 62 and y stays.
        QTest::newRow("inside a record matched by id")
            << QByteArray(R"([{"id":"t","notes":[{"id":"x","p":60}]}])")
            << QByteArray(R"([{"id":"t","notes":[{"id":"x","p":62}]}])")
            << QByteArray(R"([{"id":"u"},{"id":"t","notes":[{"id":"x","p":60},{"id":"y"}]}])")
            << QByteArray(R"([{"id":"u"},{"id":"t","notes":[{"id":"x","p":62},{"id":"y"}]}])");
    }
    void merge() {
        QFETCH(QByteArray, base);
        QFETCH(QByteArray, target);
        QFETCH(QByteArray, current);
        QFETCH(QByteArray, expected);
        const auto merged = merge_step(parse_json(base), parse_json(target), parse_json(current));
        if (expected == "conflict") {
            // On failure the message is the document that should have been refused; merged is
            // tested first because an empty result has nothing to dump.
            QVERIFY2(!merged, merged ? merged->dump().c_str() : "");
            return;
        }
        QVERIFY(merged);
        // Both sides go through dump(), so the spacing of the JSON in a row cannot make the
        // comparison fail.
        QCOMPARE(QByteArray::fromStdString(merged->dump()),
                 QByteArray::fromStdString(parse_json(expected).dump()));
    }
};

QTEST_GUILESS_MAIN(MergeStepTest)
#include "test_merge_step.moc"
