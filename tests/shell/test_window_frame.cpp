// The main window's remembered frame: where a stored frame lands on the
// screens there are now, which files are trusted, and a real window closed and
// opened again in the same place.
#include <QFile>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QtTest>

#include "shell/window_frame.h"

using namespace talvenor;

class TestWindowFrame : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void placement_data() {
        QTest::addColumn<QRect>("stored");
        QTest::addColumn<QList<QRect>>("screens");
        QTest::addColumn<QRect>("expected");  // null: not placed
        // Rectangles are x, y, width and height. In the second list the screens stand side by
        // side, the right one starting where the left one ends, at 1366.
        const QList<QRect> one{QRect(0, 0, 1366, 768)};
        const QList<QRect> two{QRect(0, 0, 1366, 768), QRect(1366, 0, 1920, 1080)};
        QTest::newRow("fits where it was")
            << QRect(100, 50, 1000, 650) << one << QRect(100, 50, 1000, 650);
        // The size is cut down to the screen in both directions, from 1600 by 1000 to 1366 by 768.
        QTest::newRow("larger than the screen shrinks onto it")
            << QRect(0, 0, 1600, 1000) << one << QRect(0, 0, 1366, 768);
        // The right edge would be at 1900, so x becomes 1366 - 1000 = 366. The bottom at 750 fits,
        // so y stays and the size is kept.
        QTest::newRow("hanging off the right edge moves back")
            << QRect(900, 100, 1000, 650) << one << QRect(366, 100, 1000, 650);
        QTest::newRow("above the top moves down so the title bar shows")
            << QRect(10, -200, 1000, 650) << one << QRect(10, 0, 1000, 650);
        // The frame starts at 2000, past the right edge at 1366. With no overlap at all the result
        // is empty, not a frame moved back.
        QTest::newRow("on a screen since unplugged is not placed")
            << QRect(2000, 100, 1000, 650) << one << QRect();
        // Of the 1000 columns, 166 lie on the left screen and 834 on the right. The right one
        // wins, and x moves up to its left edge at 1366.
        QTest::newRow("across two screens lands on the one holding most")
            << QRect(1200, 100, 1000, 650) << two << QRect(1366, 100, 1000, 650);
        // The minimum of 980 by 650 replaces the stored size, and the position stays because the
        // larger frame still fits.
        QTest::newRow("smaller than the minimum grows")
            << QRect(10, 10, 400, 300) << one << QRect(10, 10, 980, 650);
    }
    void placement() {
        QFETCH(QRect, stored);
        QFETCH(QList<QRect>, screens);
        QFETCH(QRect, expected);
        const auto placed = placed_frame(stored, screens, QSize(980, 650));
        // A null rectangle in the row stands for an empty result, so there is nothing to
        // dereference.
        if (expected.isNull()) {
            QVERIFY(!placed);
        } else {
            QVERIFY(placed);
            QCOMPARE(*placed, expected);
        }
    }

    void stored_files_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("trusted");
        // The negative x must survive loading unchanged; fitting a frame to the screens is the
        // work of placed_frame.
        QTest::newRow("a kept frame")
            << QByteArray(
                   R"({"version":1,"x":-5,"y":20,"width":1000,"height":700,"maximized":true})")
            << true;
        QTest::newRow("another version")
            << QByteArray(
                   R"({"version":2,"x":0,"y":0,"width":1000,"height":700,"maximized":false})")
            << false;
        QTest::newRow("no width")
            << QByteArray(R"({"version":1,"x":0,"y":0,"height":700,"maximized":false})") << false;
        QTest::newRow("an empty size")
            << QByteArray(R"({"version":1,"x":0,"y":0,"width":0,"height":700,"maximized":false})")
            << false;
        // 1e9 is a valid JSON number, so the refusal has to come from a limit on the size.
        QTest::newRow("a size past any screen")
            << QByteArray(R"({"version":1,"x":0,"y":0,"width":1e9,"height":700,"maximized":false})")
            << false;
        QTest::newRow("maximized as text")
            << QByteArray(R"({"version":1,"x":0,"y":0,"width":9,"height":7,"maximized":"yes"})")
            << false;
        QTest::newRow("not JSON") << QByteArray("{\"version\":1,") << false;
        QTest::newRow("too large to be a frame") << QByteArray(2000, ' ') + "{}" << false;
    }
    void stored_files() {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, trusted);
        QTemporaryDir dir;
        const QString path = dir.filePath("window.json");
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        // Closing flushes the buffered bytes, which load_window_frame then reads through the path.
        f.close();
        const auto frame = load_window_frame(path);
        QCOMPARE(bool(frame), trusted);
        // The expected frame is written out because a single row is trusted. Another trusted row
        // with other values would need its own column.
        if (trusted) QCOMPARE(*frame, (WindowFrame{QRect(-5, 20, 1000, 700), true}));
    }

    void a_link_is_not_followed() {
        QTemporaryDir dir;
        QVERIFY(save_window_frame(dir.filePath("real.json"), {QRect(1, 2, 300, 200), false}));
        QVERIFY(QFile::link(dir.filePath("real.json"), dir.filePath("window.json")));
        // The target holds a frame that was just saved successfully, so the refusal comes from the
        // link and not from the content.
        QVERIFY(!load_window_frame(dir.filePath("window.json")));
        // Saving through the link is refused as well, and is reported by the return value.
        QVERIFY(!save_window_frame(dir.filePath("window.json"), {QRect(1, 2, 300, 200), false}));
    }

    // A window moved and resized, then closed, opens there again.
    void a_closed_window_opens_where_it_was() {
        QTemporaryDir dir;
        // The config folder does not exist yet, so keeping the frame includes making it.
        const QString path = dir.filePath("config/window.json");
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Half the screen's size with a small offset lies wholly on the screen, so reopening has
        // no reason to shift or shrink it.
        const QRect moved(screen.x() + 30, screen.y() + 40, screen.width() / 2,
                          screen.height() / 2);
        {
            QMainWindow first;
            // Kept small so that half of the screen is not below it; setGeometry would otherwise
            // enlarge the window and the final comparison would fail.
            first.setMinimumSize(200, 150);
            remember_window_frame(&first, path);  // nothing kept yet: left as it is
            first.show();
            QVERIFY(QTest::qWaitForWindowExposed(&first));
            // Moved after it is on screen, so the frame kept must be the one at closing, not the
            // one it opened with.
            first.setGeometry(moved);
            QTest::qWait(20);
            QVERIFY(first.close());
            QTest::qWait(20);
        }
        // Separates a frame that was never written from one that was written but not restored.
        QVERIFY(QFile::exists(path));
        QMainWindow second;
        second.setMinimumSize(200, 150);
        // Called before show, so that the kept frame is in place when the window first appears.
        remember_window_frame(&second, path);
        second.show();
        QVERIFY(QTest::qWaitForWindowExposed(&second));
        QCOMPARE(second.geometry(), moved);
    }
};

QTEST_MAIN(TestWindowFrame)
#include "test_window_frame.moc"
