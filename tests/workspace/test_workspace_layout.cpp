// The workspace at its smallest size: the page inside the tab fits, and the
// edit form's apply button can be scrolled into view rather than cut off.
#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolBar>
#include <QToolButton>
#include <QtTest>

#include "shell/appearance.h"
#include "shell/button_rows.h"
#include "shell/i18n.h"
#include "ui/main_window.h"
#include "workspace/workspace_window.h"

using namespace talvenor;

namespace {
// The visible texts in `root` that do not fit where they are shown: labels
// that do not wrap, and buttons narrower than their text. Widgets scrolled
// out of sight are skipped (scrolling reaches them whole).
QStringList clipped_texts(QWidget* root) {
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisible() || w->visibleRegion().isEmpty()) continue;
        QString text;
        int need = 0, room = 0;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->wordWrap() || label->text().isEmpty() ||
                label->textFormat() == Qt::RichText ||
                qobject_cast<ButtonRow*>(label->parentWidget()))
                continue;
            text = label->text();
            for (const QString& line : text.split(QLatin1Char('\n')))
                need = std::max(need, label->fontMetrics().horizontalAdvance(line));
            room = label->contentsRect().width() - 2 * label->margin();
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty() || qobject_cast<ButtonRow*>(button)) continue;
            text = button->text();
            need = button->sizeHint().width();
            room = button->width();
        } else {
            continue;
        }
        // A parent that cuts the widget off cuts its text too.
        room = std::min(room, w->visibleRegion().boundingRect().width());
        if (need > room)
            out << QStringLiteral("%1 \"%2\" needs %3 px, has %4")
                       .arg(w->objectName(), text)
                       .arg(need)
                       .arg(room);
    }
    return out;
}
}  // namespace

class WorkspaceLayoutTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    // Every test sees the window as the app shows it, in its default theme.
    void initTestCase() { apply_theme(qApp, QStringLiteral("paper")); }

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

    // Every editor at the smallest and the common laptop size, in both
    // languages: no label or button in sight is cut short.
    void nothing_clipped_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QSize>("size");
        for (const char* language : {"ko", "en"}) {
            QTest::addRow("%s 980x650", language)
                << QString::fromLatin1(language) << QSize(980, 650);
            QTest::addRow("%s 1366x768", language)
                << QString::fromLatin1(language) << QSize(1366, 768);
        }
    }
    void nothing_clipped() {
        QFETCH(QString, language);
        QFETCH(QSize, size);
        QTemporaryDir folder;
        qputenv("TALVENOR_RUNTIME",
                (qEnvironmentVariable("TALVENOR_BUILD_DIR") + "/talvenor").toUtf8());
        set_language(language);
        WorkspaceWindow w;
        int made = 0;  // each document in a project of its own
        w.choose_folder = [&folder, &made](QWidget*, const QString&) {
            return std::optional<QString>(folder.path() + QStringLiteral("/p%1").arg(++made));
        };
        w.ask_text = [](QWidget*, const QString&, const QString&, const QString&) {
            return std::optional<QString>(QStringLiteral("Layout"));
        };
        w.resize(size);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QStringList clipped;
        for (const char* mode : {"vector", "pixel", "music", "audio"}) {
            const QString kind = QString::fromLatin1(mode);
            if (kind == QLatin1String("pixel"))
                w.new_document(kind, QSize(32, 32));
            else
                w.new_document(kind);
            MainWindow* page = w.active_page();
            QVERIFY(QTest::qWaitFor(
                [&] { return page->_state.editable && page->_state.mode == mode; }, 30000));
            QTest::qWait(100);
            for (const QString& c : clipped_texts(&w))
                clipped << QString::fromLatin1(mode) + QStringLiteral(": ") + c;
            QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
            QTRY_VERIFY(w.active_page() != page);
        }
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QLatin1Char('\n'))));
        w.shutdown();
    }

    // A tool bar too wide for the window keeps the actions it cannot show one
    // click away: its overflow button is drawn (not an empty box in any
    // theme) and a click on it brings every hidden action into view.
    void tool_bar_overflow_is_reachable_data() {
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("theme");
        for (const char* language : {"en", "ko"})
            for (const char* theme : {"paper", "graphite", "midnight"})
                QTest::addRow("%s %s", language, theme)
                    << QString::fromLatin1(language) << QString::fromLatin1(theme);
    }
    void tool_bar_overflow_is_reachable() {
        QFETCH(QString, language);
        QFETCH(QString, theme);
        set_language(language);
        apply_theme(qApp, theme);
        WorkspaceWindow w;
        w.show();
        w.resize(w.minimumSize());
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QTest::qWait(50);
        auto* bar = w.findChild<QToolBar*>(QStringLiteral("workspaceToolbar"));
        QVERIFY(bar);
        const auto shown = [bar](QAction* a) {
            QWidget* button = bar->widgetForAction(a);
            return button && button->isVisible() && !button->visibleRegion().isEmpty() &&
                   QRect(QPoint(0, 0), bar->size())
                       .contains(QRect(button->mapTo(bar, QPoint(0, 0)), button->size()));
        };
        const auto unreachable = [&] {
            QStringList out;
            for (QAction* a : bar->actions())
                if (!a->isSeparator() && !shown(a)) out << a->text() + a->objectName();
            return out;
        };
        QVERIFY2(!unreachable().isEmpty(), "the tool bar fits; this window shows no overflow");
        auto* more = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
        QVERIFY(more && more->isVisible());
        // Drawn: the button's own pixels are not all one colour.
        const QImage look = more->grab().toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < look.height(); ++y)
            for (int x = 0; x < look.width(); ++x) colours.insert(look.pixel(x, y));
        QVERIFY2(colours.size() > 2, qPrintable(QStringLiteral("%1 colours in a %2x%3 button")
                                                    .arg(colours.size())
                                                    .arg(more->width())
                                                    .arg(more->height())));
        QTest::mouseClick(more, Qt::LeftButton);
        QTRY_VERIFY2(unreachable().isEmpty(), qPrintable(unreachable().join(QStringLiteral(", "))));
        w.shutdown();
        apply_theme(qApp, QStringLiteral("paper"));
    }

    // The side panels collapse from the View menu's keys, give their width to
    // the canvas, and come back in the next window as they were left.
    void panels_collapse_and_are_remembered() {
        QTemporaryDir settings;
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        set_language(QStringLiteral("en"));
        const auto panels = [](MainWindow* page) {
            return std::pair{page->findChild<QWidget*>(QStringLiteral("sidebarPanel")),
                             page->findChild<QWidget*>(QStringLiteral("previewStack"))};
        };
        {
            WorkspaceWindow w;
            w.resize(1366, 768);
            w.show();
            w.activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(&w));
            MainWindow* page = w.active_page();
            auto [sidebar, canvas] = panels(page);
            QVERIFY(sidebar && canvas);
            QTRY_VERIFY(sidebar->isVisible() && page->inspector_panel()->isVisible());
            const int narrow = canvas->width();
            QTest::keyClick(&w, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY(!sidebar->isVisible());
            QTest::keyClick(&w, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
            QTRY_VERIFY(!page->inspector_panel()->isVisible());
            QTRY_VERIFY2(canvas->width() > narrow + 400,
                         qPrintable(QStringLiteral("%1 -> %2").arg(narrow).arg(canvas->width())));
            // A tab opened now follows the same choice.
            QTest::keyClick(&w, Qt::Key_T, Qt::ControlModifier);
            QTRY_VERIFY(w.active_page() != page);
            QTRY_VERIFY(!panels(w.active_page()).first->isVisible());
            w.shutdown();
        }
        WorkspaceWindow again;
        again.resize(1366, 768);
        again.show();
        again.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&again));
        MainWindow* page = again.active_page();
        QTest::qWait(50);
        QVERIFY(!panels(page).first->isVisible());
        QVERIFY(!page->inspector_panel()->isVisible());
        QTest::keyClick(&again, Qt::Key_1, Qt::ControlModifier | Qt::AltModifier);
        QTest::keyClick(&again, Qt::Key_2, Qt::ControlModifier | Qt::AltModifier);
        QTRY_VERIFY(panels(page).first->isVisible() && page->inspector_panel()->isVisible());
        again.shutdown();
    }
};

QTEST_MAIN(WorkspaceLayoutTest)
#include "test_workspace_layout.moc"
