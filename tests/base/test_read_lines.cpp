// Line reading from a peer's pipe with a bound on one line: an overlong line
// either ends the reading or is cut, and no line ever holds more than the bound.
#include <unistd.h>

#include <QtTest>
#include <csignal>
#include <thread>

#include "base/process.h"

using namespace talvenor;

// addColumn and QFETCH pass values through Qt's metatype system, which the two enums join here.
Q_DECLARE_METATYPE(LongLine)
Q_DECLARE_METATYPE(LinesEnd)

class ReadLinesTest : public QObject {
    Q_OBJECT
  private Q_SLOTS:
    void bounded_lines_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<LongLine>("policy");
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<LinesEnd>("end");
        const QByteArray big(200000, 'x');  // spans several reads
        QTest::newRow("short lines")
            << QByteArray("a\nbb\n") << LongLine::Stop << QStringList{"a", "bb"} << LinesEnd::End;
        QTest::newRow("unterminated last line")
            << QByteArray("a\nbb") << LongLine::Stop << QStringList{"a", "bb"} << LinesEnd::End;
        QTest::newRow("line at the bound") << QByteArray("12345678\nz\n") << LongLine::Stop
                                           << QStringList{"12345678", "z"} << LinesEnd::End;
        // Nine bytes against a bound of 8. Nothing of the long line is delivered, and the line
        // after it is not reached.
        QTest::newRow("stop at a longer line")
            << QByteArray("ok\n123456789\nlater\n") << LongLine::Stop << QStringList{"ok"}
            << LinesEnd::TooLong;
        QTest::newRow("stop at an endless line")
            << QByteArray("ok\n") + big << LongLine::Stop << QStringList{"ok"} << LinesEnd::TooLong;
        QTest::newRow("cut a longer line")
            << QByteArray("ok\n123456789\nlater\n") << LongLine::Cut
            << QStringList{"ok", "12345678", "later"} << LinesEnd::End;
        // Only the first 8 bytes are kept; the rest is dropped up to the newline, so the next line
        // is delivered whole.
        QTest::newRow("cut a huge line across reads")
            << big + "\nafter" << LongLine::Cut << QStringList{"xxxxxxxx", "after"}
            << LinesEnd::End;
        QTest::newRow("cut an endless line")
            << big << LongLine::Cut << QStringList{"xxxxxxxx"} << LinesEnd::End;
    }
    void bounded_lines() {
        QFETCH(QByteArray, input);
        QFETCH(LongLine, policy);
        QFETCH(QStringList, lines);
        QFETCH(LinesEnd, end);
        int fds[2];
        QCOMPARE(::pipe(fds), 0);
        // The writer needs its own thread: a pipe holds far less than the 200000-byte rows (64 KiB
        // by default on Linux), so writing everything before reading would block forever.
        std::thread writer([&] {
            qsizetype done = 0;
            while (done < input.size()) {
                const ssize_t n =
                    ::write(fds[1], input.constData() + done, size_t(input.size() - done));
                if (n <= 0) break;  // the reader stopped and closed its end
                done += n;
            }
            ::close(fds[1]);
        });
        QStringList got;
        // The test never closes fds[0] itself; on an early stop the writer can finish only because
        // the reader closes that end. A failed QVERIFY in the lambda leaves just the lambda, so an
        // overlong line would also be missing from got.
        const LinesEnd result = read_bounded_lines(fds[0], 8, policy, [&](const QByteArray& line) {
            QVERIFY(line.size() <= 8);
            got << QString::fromLatin1(line);
        });
        // Joined before the comparisons, because a failing QCOMPARE returns from the function, and
        // destroying a thread that is still joinable terminates the program.
        writer.join();
        QCOMPARE(got, lines);
        QCOMPARE(result, end);
    }
};

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);  // the writer side sees EPIPE once the reader stops
    ReadLinesTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_read_lines.moc"
