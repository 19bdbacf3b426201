// Tab titles that stay in sight: how the width is shared, and a real tab
// widget narrowed and widened again.
#include <QTabBar>
#include <QtTest>

#include "shell/fitted_tabs.h"

using namespace talvenor;

class FittedTabsTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Each row gives the wanted and least width per tab, then the room for all of them. Tabs that
    // want less than an even share keep their width, and what they leave over goes to the wider
    // ones.
    void shares_data() {
        QTest::addColumn<QVector<int>>("wanted");
        QTest::addColumn<QVector<int>>("least");
        QTest::addColumn<int>("available");
        QTest::addColumn<QVector<int>>("expected");
        // The wanted widths add up to 180. The spare 120 is not handed out, so tabs are never
        // stretched beyond what they want.
        QTest::newRow("everything fits") << QVector<int>{50, 60, 70} << QVector<int>{20, 20, 20}
                                         << 300 << QVector<int>{50, 60, 70};
        QTest::newRow("exactly fits") << QVector<int>{50, 60, 70} << QVector<int>{20, 20, 20} << 180
                                      << QVector<int>{50, 60, 70};
        // An even share would be 200 / 3, about 66. The middle tab needs only 40 and keeps it,
        // leaving 160 for the other two, or 80 each.
        QTest::newRow("narrow one kept whole, wide ones share the rest")
            << QVector<int>{120, 40, 150} << QVector<int>{30, 30, 30} << 200
            << QVector<int>{80, 40, 80};
        // Even the smallest wish, 101, exceeds the share of 332 / 4 = 83, so no tab is kept whole.
        QTest::newRow("all too wide share evenly")
            << QVector<int>{101, 102, 145, 139} << QVector<int>{40, 40, 40, 40} << 332
            << QVector<int>{83, 83, 83, 83};
        // The share is 80 / 2 = 40. The first tab is raised to its least width of 60 and the
        // second stays at 40, so the result adds up to 100: least widths win over the available
        // room.
        QTest::newRow("never below the least width")
            << QVector<int>{100, 100} << QVector<int>{60, 30} << 80 << QVector<int>{60, 40};
        QTest::newRow("no room at all")
            << QVector<int>{100, 100} << QVector<int>{30, 30} << 0 << QVector<int>{30, 30};
    }
    void shares() {
        QFETCH(QVector<int>, wanted);
        QFETCH(QVector<int>, least);
        QFETCH(int, available);
        QFETCH(QVector<int>, expected);
        QCOMPARE(fitted_tab_widths(wanted, least, available), expected);
    }

    void count_kept_when_shortened_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("characters");  // room, in widths of "x"
        QTest::addColumn<QString>("ending");  // what the shown text ends with
        QTest::newRow("fits") << "Findings (12)" << 40 << "Findings (12)";
        QTest::newRow("count kept") << "Findings (12)" << 9 << "… (12)";
        QTest::newRow("no count") << "Objects · layers" << 7 << "…";
        // Only digits in the closing parentheses are kept as a count, so "(AI)" is cut away with
        // the rest of the title.
        QTest::newRow("parenthesised words are not a count") << "Inputs (AI)" << 6 << "…";
        QTest::newRow("Korean title") << "검사 결과 (3)" << 6 << "… (3)";
    }
    void count_kept_when_shortened() {
        QFETCH(QString, text);
        QFETCH(int, characters);
        QFETCH(QString, ending);
        const QFontMetrics metrics(QApplication::font());
        // Measuring the room in the current font keeps the rows valid on machines with different
        // fonts.
        const int width = metrics.horizontalAdvance(QString(characters, QLatin1Char('x')));
        const QString shown = elided_keeping_count(text, metrics, width);
        QVERIFY2(shown.endsWith(ending), qPrintable(shown));
        QVERIFY2(metrics.horizontalAdvance(shown) <= width, qPrintable(shown));
        // What comes before the ending is the start of the title.
        QVERIFY2(text.startsWith(shown.chopped(ending.size())), qPrintable(shown));
    }

    // Narrowed, every tab stays inside the bar and a click reaches the last
    // one; widened again, the titles get their whole width back.
    void narrowed_and_widened() {
        FittedTabWidget tabs;
        const QStringList titles{
            QStringLiteral("Objects · layers"), QStringLiteral("Findings (12)"),
            QStringLiteral("Inputs · AI context"), QStringLiteral("Recording · video")};
        for (const QString& title : titles) {
            // The tab is added with an empty title and named through set_tab_title(), which also
            // puts the full title in the tooltip checked below. The tab widget takes ownership of
            // the page.
            tabs.addTab(new QWidget, QString());
            tabs.set_tab_title(tabs.count() - 1, title);
        }
        tabs.resize(900, 300);
        tabs.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tabs));
        QTabBar* bar = tabs.tabBar();
        // Widths at 900 pixels serve as the reference for the final comparison, which demands
        // exactly the same numbers after the round trip.
        QVector<int> whole;
        for (int i = 0; i < bar->count(); ++i) {
            whole << bar->tabRect(i).width();
            QCOMPARE(bar->tabToolTip(i), titles.at(i));
        }
        tabs.resize(260, 300);
        // Lets pending layout work finish before the tab rectangles are read.
        QApplication::processEvents();
        for (int i = 0; i < bar->count(); ++i)
            QVERIFY2(bar->rect().contains(bar->tabRect(i)),
                     qPrintable(QStringLiteral("tab %1 ends at %2 in a bar %3 wide")
                                    .arg(i)
                                    .arg(bar->tabRect(i).right())
                                    .arg(bar->width())));
        // Proves that the narrow size really forced a tab to shrink; otherwise the containment
        // check above would say little.
        QVERIFY(bar->tabRect(3).width() < whole.at(3));
        // Shortened, the findings title still shows its count.
        const QString findings = static_cast<FittedTabBar*>(bar)->shown_text(1);
        QVERIFY2(findings.endsWith(QStringLiteral("… (12)")), qPrintable(findings));
        // The first tab added became the current one, so index 3 can only come from this click.
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(3).center());
        QCOMPARE(tabs.currentIndex(), 3);
        tabs.resize(900, 300);
        QApplication::processEvents();
        for (int i = 0; i < bar->count(); ++i) QCOMPARE(bar->tabRect(i).width(), whole.at(i));
    }
};

QTEST_MAIN(FittedTabsTest)
#include "test_fitted_tabs.moc"
