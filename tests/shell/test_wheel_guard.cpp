// The mouse wheel over a number box or a choice in a scrolling panel scrolls
// the panel unless that control has focus.
#include <QComboBox>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QtTest>

#include "shell/wheel_guard.h"

using namespace talvenor;

class TestWheelGuard : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Installed once on the application, before any row runs, so every row is tested with the
    // guard in place.
    void initTestCase() { install_wheel_guard(*qApp); }

    void wheel_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("focused");
        QTest::addColumn<bool>("in_area");
        QTest::addColumn<bool>("value_moves");
        QTest::addColumn<bool>("panel_scrolls");
        QTest::newRow("spin box passing under the pointer")
            << "spin" << false << true << false << true;
        QTest::newRow("spin box being edited") << "spin" << true << true << true << false;
        QTest::newRow("choice passing under the pointer")
            << "combo" << false << true << false << true;
        QTest::newRow("choice with focus") << "combo" << true << true << true << false;
        // Without focus the value still moves, because there is no panel around the box that could
        // scroll instead.
        QTest::newRow("spin box outside any panel") << "spin" << false << false << true << false;
    }
    void wheel() {
        QFETCH(QString, control);
        QFETCH(bool, focused);
        QFETCH(bool, in_area);
        QWidget window;
        auto* outer = new QVBoxLayout(&window);
        auto* area = new QScrollArea(&window);
        area->setWidgetResizable(true);
        area->setFixedHeight(120);
        auto* content = new QWidget;
        // Ten times the height of the area, so the scroll bar has somewhere to go. If the content
        // fitted, panel_scrolls could not be true.
        content->setMinimumHeight(1200);
        auto* layout = new QVBoxLayout(content);
        QWidget* host = in_area ? content : &window;
        QWidget* target = nullptr;
        if (control == "spin") {
            auto* spin = new QSpinBox(host);
            spin->setRange(0, 100);
            // A middle value leaves room for a step either way; at the lower limit a downward
            // notch would change nothing. The choice below starts at index 1 of 0 to 2 for the
            // same reason.
            spin->setValue(50);
            target = spin;
        } else {
            auto* combo = new QComboBox(host);
            combo->addItems({"a", "b", "c"});
            combo->setCurrentIndex(1);
            target = combo;
        }
        (in_area ? static_cast<QBoxLayout*>(layout) : outer)->addWidget(target);
        layout->addStretch(1);
        area->setWidget(content);
        outer->addWidget(area);
        window.resize(300, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        // A widget gains keyboard focus only in an active window, so the focused rows depend on
        // this wait.
        QVERIFY(QTest::qWaitForWindowActive(&window));
        if (focused) {
            target->setFocus();
            QTRY_VERIFY(target->hasFocus());
        }
        // Reduces both kinds of control to one number: the spin box value or the index of the
        // choice.
        const auto value = [&] {
            if (auto* s = qobject_cast<QSpinBox*>(target)) return s->value();
            return qobject_cast<QComboBox*>(target)->currentIndex();
        };
        const int before = value();
        const QPoint at = target->rect().center();
        // An angle delta of -120 is one wheel notch towards the user. A control that accepts it
        // goes from 50 to 49, or from index 1 to 2.
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        // Sent straight to the control, so the result does not depend on where the real pointer
        // is.
        QApplication::sendEvent(target, &event);
        QTest::qWait(1);
        // QTEST compares with the named column, which is why these two columns are not fetched
        // above.
        QTEST(value() != before, "value_moves");
        // The bar starts at 0, so any value above that means the panel moved.
        QTEST(area->verticalScrollBar()->value() > 0, "panel_scrolls");
    }
};

QTEST_MAIN(TestWheelGuard)
#include "test_wheel_guard.moc"
