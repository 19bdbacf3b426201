// The child-process helper: one exit-status convention (exit code, or 128 +
// signal with crashed() set), one error type, pipes, and the PATH lookup.
#include <signal.h>

#include <QtTest>
#include <csignal>

#include "base/process.h"

using namespace talvenor;

namespace {

// Whether pid is a live process: a zombie that nobody reaped yet has ended.
bool running(pid_t pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 && line.size() > close + 2 && line[close + 2] != 'Z';
}

}  // namespace

class ProcessTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void exit_status_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("crashed");
        QTest::newRow("success") << "exit 0" << 0 << false;
        QTest::newRow("failure code") << "exit 3" << 3 << false;
        QTest::newRow("killed") << "kill -KILL $$" << 128 + SIGKILL << true;
        QTest::newRow("terminated") << "kill -TERM $$" << 128 + SIGTERM << true;
        QTest::newRow("segfault") << "kill -SEGV $$" << 128 + SIGSEGV << true;
    }
    void exit_status() {
        QFETCH(QString, script);
        QFETCH(int, status);
        QFETCH(bool, crashed);
        ChildProcess child;
        child.start(find_on_path("sh"), {"-c", script}, ChildInput::Null, ChildOutput::Discard,
                    ChildOutput::Discard);
        const auto got = child.wait_for(std::chrono::seconds(10));
        QVERIFY(got.has_value());
        QCOMPARE(*got, status);
        QCOMPARE(child.crashed(), crashed);
        // The captured run reports the same convention.
        const CapturedRun run =
            run_captured(find_on_path("sh"), {"-c", script}, std::chrono::seconds(10));
        QCOMPARE(run.status, status);
        QCOMPARE(run.crashed, crashed);
    }

    // What a captured run keeps: the head of standard output, the tail of
    // standard error, and everything up to the stop bound.
    void captured_output_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("maxOutput");
        QTest::addColumn<int>("stopPast");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QByteArray>("err");
        QTest::newRow("both kept")
            << "printf out; printf err >&2" << 100 << 0 << QByteArray("out") << QByteArray("err");
        QTest::newRow("head of out, tail of err") << "printf 123456; printf abcdef >&2" << 4 << 0
                                                  << QByteArray("1234") << QByteArray("cdef");
        QTest::newRow("exactly at the stop bound") << "printf 12345; printf 678 >&2" << 100 << 8
                                                   << QByteArray("12345") << QByteArray("678");
    }
    void captured_output() {
        QFETCH(QString, script);
        QFETCH(int, maxOutput);
        QFETCH(int, stopPast);
        QFETCH(QByteArray, out);
        QFETCH(QByteArray, err);
        const CapturedRun run = run_captured(find_on_path("sh"), {"-c", script},
                                             std::chrono::seconds(10), {}, maxOutput, stopPast);
        QCOMPARE(run.out, out);
        QCOMPARE(run.err, err);
        QCOMPARE(run.status, 0);
        QVERIFY(!run.overflowed);
    }

    // A run that passes its output bound is stopped at once, and neither it
    // nor a timed-out run waits for a grandchild that still holds the pipes
    // (the grandchild prints its pid first and is still alive afterwards).
    void a_stopped_run_leaves_at_once_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<bool>("overflowed");
        QTest::newRow("output past the bound")
            << "sleep 20 & echo $! >&2; head -c 3000 /dev/zero; wait" << 15000 << true;
        QTest::newRow("timed out") << "sleep 20 & echo $! >&2; wait" << 300 << false;
    }
    void a_stopped_run_leaves_at_once() {
        QFETCH(QString, script);
        QFETCH(int, timeoutMs);
        QFETCH(bool, overflowed);
        const CapturedRun run =
            run_captured(find_on_path("sh"), {"-c", script}, std::chrono::milliseconds(timeoutMs),
                         {}, 100000, 1000);
        const pid_t grandchild = run.err.trimmed().toInt();
        QVERIFY2(grandchild > 0, run.err.constData());
        const bool alive = running(grandchild);
        ::kill(grandchild, SIGKILL);
        QCOMPARE(run.overflowed, overflowed);
        QCOMPARE(run.timed_out, !overflowed);
        QVERIFY(run.crashed);
        QVERIFY(alive);
    }

    void stop_kills_a_child_that_ignores_terminate() {
        ChildProcess child;
        // The child says when its trap is set, so the terminate cannot come first.
        child.start(find_on_path("sh"),
                    {"-c", "trap '' TERM; echo ready; while :; do sleep 0.05; done"},
                    ChildInput::Null, ChildOutput::Pipe, ChildOutput::Discard);
        char ready[6] = {};
        std::size_t got = 0;
        while (got < 6) {
            const std::size_t n = read_from_pipe(child.stdout_fd(), ready + got, 6 - got, {});
            QVERIFY(n > 0);
            got += n;
        }
        QCOMPARE(QByteArray(ready, 6), QByteArray("ready\n"));
        QVERIFY(child.running());
        QVERIFY(child.stop(std::chrono::milliseconds(300)));
        QCOMPARE(child.exit_status().value_or(-1), 128 + SIGKILL);
        QVERIFY(child.crashed());
    }

    void pipes_round_trip_and_break() {
        ChildProcess child;
        child.start(find_on_path("cat"), {});
        QVERIFY(child.write_stdin("hello\nworld"));
        QVERIFY(child.close_stdin());
        QStringList lines;
        QVERIFY(read_lines(child.take_stdout(), [&](const QByteArray& l) { lines << l; }));
        QCOMPARE(lines, QStringList({"hello", "world"}));
        QCOMPARE(child.wait_for(std::chrono::seconds(10)).value_or(-1), 0);

        // Writing to a child that has gone is a broken pipe, never a SIGPIPE death.
        ChildProcess gone;
        gone.start(find_on_path("true"), {}, ChildInput::Pipe, ChildOutput::Discard,
                   ChildOutput::Discard);
        QVERIFY(gone.wait_for(std::chrono::seconds(10)));
        const QByteArray block(1 << 16, 'x');
        try {
            write_to_pipe(gone.stdin_fd(), block.constData(), std::size_t(block.size()), {});
            QFAIL("writing to a closed pipe succeeded");
        } catch (const ProcessError& e) {
            QCOMPARE(int(e.reason()), int(ProcessError::Reason::broken_pipe));
        }
        QVERIFY(!gone.write_stdin(block));
    }

    void start_failure_is_a_process_error() {
        ChildProcess child;
        try {
            child.start("/nonexistent/program", {});
            QFAIL("a missing program started");
        } catch (const ProcessError& e) {
            QCOMPARE(int(e.reason()), int(ProcessError::Reason::start));
        }
    }

    void path_lookup() {
        const QString sh = find_on_path("sh");
        QVERIFY(sh.startsWith('/'));
        QVERIFY(QFileInfo(sh).isExecutable());
        QVERIFY(find_on_path("talvenor-no-such-program").isEmpty());
        // A folder named like the program is not a program.
        QTemporaryDir dir;
        QDir(dir.path()).mkpath("sh");
        const QByteArray saved = qgetenv("PATH");
        qputenv("PATH", dir.path().toUtf8() + ":" + saved);
        const QString found = find_on_path("sh");
        qputenv("PATH", saved);
        QCOMPARE(found, sh);
    }
};

QTEST_GUILESS_MAIN(ProcessTest)
#include "test_process.moc"
