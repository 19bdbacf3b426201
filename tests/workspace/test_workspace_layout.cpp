// The workspace at its smallest size: the page inside the tab fits, and the
// edit form's apply button can be scrolled into view rather than cut off.
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest>

#include "shell/i18n.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

class WorkspaceLayoutTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // The first size is the usual one where the screen has room for it, and
    // never larger than the screen's available area beyond the minimum.
    void first_size_fits_the_screen() {
        WorkspaceWindow w;
        const QSize available = w.screen()->availableGeometry().size();
        const QSize expected = QSize(1400, 940).boundedTo(available).expandedTo(w.minimumSize());
        QCOMPARE(w.size(), expected);
        QVERIFY2(available.width() < 1400 || available.height() < 940,
                 "the offscreen screen is smaller than the usual first size");
        w.shutdown();
    }

    void smallest_window_keeps_the_form_reachable_data() {
        QTest::addColumn<QString>("language");
        QTest::newRow("ko") << "ko";
        QTest::newRow("en") << "en";
    }
    void smallest_window_keeps_the_form_reachable() {
        QFETCH(QString, language);
        set_language(language);
        WorkspaceWindow w;
        w.show();
        w.resize(w.minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCOMPARE(w.size(), QSize(980, 650));
        MainWindow* page = w.active_page();
        QVERIFY(page);
        QTRY_VERIFY(page->height() <= w.tabs()->height());

        auto* apply = page->findChild<QPushButton*>(QStringLiteral("applyEditButton"));
        auto* scroll = page->findChild<QScrollArea*>(QStringLiteral("objectsScroll"));
        QVERIFY(apply && scroll);
        scroll->ensureWidgetVisible(apply);
        const QRect inView(apply->mapTo(scroll->viewport(), QPoint(0, 0)), apply->size());
        QVERIFY2(scroll->viewport()->rect().contains(inView),
                 qPrintable(QStringLiteral("apply button at %1,%2 outside %3x%4")
                                .arg(inView.x())
                                .arg(inView.y())
                                .arg(scroll->viewport()->width())
                                .arg(scroll->viewport()->height())));
        // The viewport itself lies inside the window, not below its edge.
        const QPoint bottom =
            scroll->viewport()->mapTo(&w, QPoint(0, scroll->viewport()->height()));
        QVERIFY(bottom.y() <= w.height());
        w.shutdown();
    }
};

QTEST_MAIN(WorkspaceLayoutTest)
#include "test_workspace_layout.moc"
