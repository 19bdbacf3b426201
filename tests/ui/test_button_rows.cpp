// Button rows: rendering of columns, selection and activation signals, keyboard
// movement, and the keyed refresh that keeps rows, selection and focus alive.
#include <QtTest>

#include "shell/button_rows.h"

using namespace talvenor;

namespace {
// Checks ButtonRow and ButtonRows from the outside, through their texts, signals, focus and row
// order. Recorder logs the selection changes and activations of one list, so a test can also prove
// that a signal did not come. keyed_refresh() rebuilds a list from a set of keys while reusing the
// row objects, and the last test runs it twice to compare the list before and after.
struct Recorder {
    QList<QPair<ButtonRow*, ButtonRow*>> changes;
    QList<ButtonRow*> activations;
    explicit Recorder(ButtonRows& rows) {
        // The lambdas capture this, so the signals reach only this object; a copy of a Recorder
        // would receive none.
        QObject::connect(&rows, &ButtonRows::currentItemChanged,
                         [this](ButtonRow* c, ButtonRow* p) { changes.append(qMakePair(c, p)); });
        QObject::connect(&rows, &ButtonRows::itemActivated,
                         [this](ButtonRow* r, int) { activations.append(r); });
    }
};

// Keyed refresh as every list of the page does it: keys are also the texts.
void keyed_refresh(ButtonRows& rows, std::map<QString, ButtonRow*>& byKey,
                   const QStringList& wanted, const QString& select) {
    // Blocks the list's signals until the function returns, so removing, moving and selecting rows
    // stay silent. The caller has to handle a changed selection itself.
    const QSignalBlocker block(rows);
    // Unwanted rows go first, so the positions compared further down count only rows that stay.
    // erase() returns the next iterator, which is why only the other branch advances.
    for (auto it = byKey.begin(); it != byKey.end();) {
        if (!wanted.contains(it->first)) {
            rows.removeItem(it->second);
            it = byKey.erase(it);
        } else {
            ++it;
        }
    }
    for (int p = 0; p < wanted.size(); ++p) {
        // This is a reference into the map: a new key starts as null, and assigning to row stores
        // the new object there. The map holds one row per key, so wanted must not repeat a key.
        ButtonRow*& row = byKey[wanted[p]];
        if (!row) {
            row = new ButtonRow;
            row->setData(Qt::UserRole, wanted[p]);
        }
        row->setText(wanted[p]);
        // Rows before p are already in place, and a row that is where it belongs is not touched.
        // From a b c to c b a: c moves to 0, giving c a b, then b moves to 1, giving c b a, and a
        // already stands at 2.
        if (rows.row(row) != p) rows.insertItem(p, row);
    }
    // A key that is no longer listed gives null, which clears the selection instead of leaving it
    // to a neighbouring row.
    const auto found = byKey.find(select);
    rows.setCurrentItem(found != byKey.end() ? found->second : nullptr);
}
}  // namespace

class ButtonRowsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The first two columns share a line, the third goes on a line of its own, and later columns
    // are not displayed.
    void rendering_data() {
        QTest::addColumn<QStringList>("columns");
        QTest::addColumn<QString>("shown");
        QTest::newRow("one column") << QStringList{"A"} << "A";
        QTest::newRow("two columns") << QStringList{"A", "B"} << "A · B";
        // An empty second column takes its separator with it.
        QTest::newRow("empty middle") << QStringList{"A", "", "C"} << "A\nC";
        QTest::newRow("fourth never shows") << QStringList{"A", "B", "C", "D"} << "A · B\nC";
        // The line break stays even when the first line is empty, so the third column keeps to the
        // second line.
        QTest::newRow("only third") << QStringList{"", "", "C"} << "\nC";
        QTest::newRow("markup stays text") << QStringList{"<b>x</b>"} << "<b>x</b>";
    }
    void rendering() {
        QFETCH(QStringList, columns);
        QFETCH(QString, shown);
        ButtonRow row;
        for (int c = 0; c < columns.size(); ++c) row.setText(c, columns[c]);
        QCOMPARE(row.shown_text(), shown);
        // Screen readers get the same text as the one displayed.
        QCOMPARE(row.accessibleName(), shown);
    }

    void column_padding_and_tooltips() {
        ButtonRow row(QStringLiteral("x"));
        // Setting column 2 on a row that has only column 0 leaves a gap; column 1 must then read
        // as empty, just like indexes out of range.
        row.setText(2, QStringLiteral("c"));
        QCOMPARE(row.text(1), QString());
        QCOMPARE(row.text(7), QString());
        QCOMPARE(row.text(-1), QString());
        row.setToolTip(0, QStringLiteral("X"));
        row.setToolTip(1, QStringLiteral("Y"));
        row.setToolTip(2, QStringLiteral("X"));
        // The row's own toolTip() takes a column, so the qualified call reaches the widget's
        // tooltip. That one joins the columns' tips and lists the repeated X once.
        QCOMPARE(row.QPushButton::toolTip(), QStringLiteral("X\nY"));
        QCOMPARE(row.toolTip(1), QStringLiteral("Y"));
    }

    void selection_rules() {
        ButtonRows rows, other;
        Recorder rec(rows);
        auto* a = new ButtonRow("a");
        auto* b = new ButtonRow("b");
        auto* c = new ButtonRow("c");
        auto* foreign = new ButtonRow("f");
        for (ButtonRow* r : {a, b, c}) rows.addItem(r);
        other.addItem(foreign);
        // Disabled only after it was added, so the refusal below is due to its state and not to
        // its being absent from the list.
        c->setEnabled(false);
        rows.setCurrentItem(a);
        QCOMPARE(rec.changes.size(), 1);
        rows.setCurrentItem(c);        // disabled: refused
        rows.setCurrentItem(foreign);  // another list: refused
        rows.setCurrentItem(a);        // already current: silent
        QCOMPARE(rec.changes.size(), 1);
        QVERIFY(a->isChecked() && !b->isChecked());
        rows.setCurrentRow(5);  // out of range clears
        QCOMPARE(rec.changes.size(), 2);
        QCOMPARE(rec.changes.last().first, nullptr);
        QCOMPARE(rec.changes.last().second, a);
        QVERIFY(!a->isChecked());
        // Selecting from code reports changes but never counts as an activation.
        QVERIFY(rec.activations.isEmpty());
        rows.setCurrentItem(b);
        rows.removeItem(b);  // removing the current row signals first
        // Selecting b and removing it are two changes; the last one goes from b to nothing. Only
        // the address of b is compared here.
        QCOMPARE(rec.changes.last().first, nullptr);
        QCOMPARE(rec.changes.last().second, b);
        QCOMPARE(rows.count(), 2);
        QCOMPARE(rows.row(b), -1);
    }

    void move_within_list() {
        ButtonRows rows;
        QList<ButtonRow*> r;
        for (const char* t : {"0", "1", "2", "3"}) {
            r << new ButtonRow(t);
            rows.addItem(r.last());
        }
        // Inserting a row that is already in the list moves it, and moving it to its own place
        // changes nothing.
        rows.insertItem(0, r[0]);
        QCOMPARE(rows.item(0), r[0]);
        // The index is the row's final position, counted without the row itself: 0 1 2 3 becomes 1
        // 2 0 3. keyed_refresh() relies on this.
        rows.insertItem(2, r[0]);
        QCOMPARE(rows.item(2), r[0]);
        QCOMPARE(rows.item(0), r[1]);
        QCOMPARE(rows.item(1), r[2]);
    }

    void mouse_and_keys() {
        ButtonRows rows;
        Recorder rec(rows);
        QList<ButtonRow*> r;
        for (const char* t : {"a", "b", "c", "d"}) {
            r << new ButtonRow(t);
            rows.addItem(r.last());
        }
        // With the last row disabled, End has to stop at index 2.
        r[3]->setEnabled(false);
        rows.resize(300, 400);
        rows.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rows));
        // One click on a new row gives both a change and an activation.
        QTest::mouseClick(r[1], Qt::LeftButton);
        QCOMPARE(rows.currentItem(), r[1]);
        QCOMPARE(rec.changes.size(), 1);
        QCOMPARE(rec.activations.size(), 1);
        QTest::mouseClick(r[1],
                          Qt::LeftButton);  // current row: stays checked, activates, no change
        QVERIFY(r[1]->isChecked());
        QCOMPARE(rec.changes.size(), 1);
        QCOMPARE(rec.activations.size(), 2);
        QTest::keyClick(r[1], Qt::Key_Up);
        QCOMPARE(rows.currentItem(), r[0]);
        QTest::keyClick(r[0], Qt::Key_Up);  // no wrapping
        QCOMPARE(rows.currentItem(), r[0]);
        QTest::keyClick(r[0], Qt::Key_End);  // last enabled row
        QCOMPARE(rows.currentItem(), r[2]);
        QVERIFY(r[2]->hasFocus());
        QCOMPARE(rec.activations.size(), 2);  // navigation never activates
        QTest::keyClick(r[2], Qt::Key_Return);
        QCOMPARE(rec.activations.size(), 3);
        // Space would normally toggle a checkable button, so the check below makes sure that the
        // current row stays checked.
        QTest::keyClick(r[2], Qt::Key_Space);
        QCOMPARE(rec.activations.size(), 4);
        QVERIFY(r[2]->isChecked());
    }

    // Every row has b in its first list and selects it, so the first refresh is sure to yield a
    // current row.
    void keyed_refresh_keeps_rows_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QString>("selected");
        QTest::addColumn<bool>("kept");
        QTest::newRow("unchanged")
            << QStringList{"a", "b", "c"} << QStringList{"a", "b", "c"} << "b" << true;
        QTest::newRow("reordered")
            << QStringList{"a", "b", "c"} << QStringList{"c", "b", "a"} << "b" << true;
        QTest::newRow("row added before")
            << QStringList{"a", "b"} << QStringList{"z", "a", "b"} << "b" << true;
        QTest::newRow("other removed")
            << QStringList{"a", "b", "c"} << QStringList{"b"} << "b" << true;
        QTest::newRow("selected removed")
            << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << "b" << false;
    }
    void keyed_refresh_keeps_rows() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QString, selected);
        QFETCH(bool, kept);
        ButtonRows rows;
        rows.resize(300, 400);
        rows.show();
        QVERIFY(QTest::qWaitForWindowExposed(&rows));
        std::map<QString, ButtonRow*> byKey;
        keyed_refresh(rows, byKey, before, selected);
        // Keeps the row pointers of the first refresh, to tell reused rows from ones created again
        // with the same text.
        const std::map<QString, ButtonRow*> original = byKey;
        ButtonRow* current = rows.currentItem();
        current->setFocus();
        QVERIFY(current->hasFocus());
        // Connected after the first refresh, so that it can only record signals from the second.
        Recorder rec(rows);
        keyed_refresh(rows, byKey, after, selected);
        QVERIFY(rec.changes.isEmpty());  // the caller's handler never runs during a rebuild
        for (int p = 0; p < after.size(); ++p) QCOMPARE(rows.item(p)->text(), after[p]);
        for (const auto& [key, row] : byKey)
            if (original.count(key)) QCOMPARE(row, original.at(key));  // the same objects
        // The old pointer is used only when its row was kept; otherwise that row has been removed
        // and only the empty selection is checked. In the reordered case b itself is moved, so
        // focus must survive a move too.
        if (kept) {
            QCOMPARE(rows.currentItem(), current);
            QVERIFY(current->hasFocus());
            QVERIFY(current->isChecked());
        } else {
            QCOMPARE(rows.currentItem(), nullptr);
        }
    }
};

QTEST_MAIN(ButtonRowsTest)
#include "test_button_rows.moc"
