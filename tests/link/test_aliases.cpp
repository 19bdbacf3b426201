// The alias command: what the runtime's answers and misbehaviours turn into.
// Each case stands a shell script in for the runtime's cli.ts.
#include <QSignalSpy>
#include <QtTest>

#include "link/aliases.h"
#include "link/rpc.h"
#include "support/test_files.h"

using namespace talvenor;

namespace {

// Runs AliasCommand against throwaway scripts executed by /bin/sh, from the start call to the
// single completed or failed signal that ends a run. command_with writes a script into a fresh
// folder under the shared temporary directory and hands that folder to the command as its runtime.
// The tests then watch the command through signal spies, or read a log file the script leaves
// behind. kGood is the answer the successful scripts print; it holds no single quote, so it can be
// pasted between single quotes in shell text.
const char kGood[] =
    R"({"ok":true,"canonical_id":"talvenor","path":"/p","builtins":[],"custom":[],"effective":[]})";

}  // namespace

class AliasCommandTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    // A command whose runtime is the given script; the script sees the same
    // arguments the real runtime would ("aliases", the action, the name, "--json").
    AliasCommand* command_with(const QByteArray& script, int timeout_ms = 20000) {
        // The counter goes up before use, giving rt-1, rt-2 and so on, so a new script never
        // overwrites one that an earlier command may still be running. The command is parented to
        // the test object, which deletes it; callers must not.
        const QString rt = dir.path() + QStringLiteral("/rt-") + QString::number(++made_);
        testing::write(rt + QStringLiteral("/src/cli.ts"), script);
        return new AliasCommand(this, timeout_ms, [rt] {
            return std::pair{QStringLiteral("/bin/sh"), rt};
        });
    }
    int made_ = 0;

  private Q_SLOTS:
    // The expected failure texts below are the English ones, so the language has to be fixed
    // before any command runs.
    void initTestCase() { set_language(QStringLiteral("en")); }

    void outcomes_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<int>("timeout");
        QTest::addColumn<QString>("expected");  // "completed" or the failure text

        QTest::newRow("ok") << QByteArray("printf '%s' '") + kGood + "'\n" << 20000 << "completed";
        // A true "ok" does not outweigh exit status 1: the run fails, and error.message becomes
        // the text shown.
        QTest::newRow("ok but exit 1, with the core's message")
            << QByteArray(R"(echo '{"ok":true,"error":{"message":"name taken"}}'; exit 1)") << 20000
            << "name taken";
        QTest::newRow("ok false without a message")
            << QByteArray(R"(echo '{"ok":false,"error":{"message":""}}')") << 20000
            << "Cannot save invocation names. Refresh to check the state.";
        // Only a JSON boolean counts as success; the string "true" gives the general failure text.
        QTest::newRow("ok is the string true")
            << QByteArray(R"(echo '{"ok":"true"}')") << 20000
            << "Cannot save invocation names. Refresh to check the state.";
        // The full valid answer is printed before the shell kills itself, so this row shows that
        // complete output does not make up for an abnormal end.
        QTest::newRow("killed by a signal")
            << QByteArray("printf '%s' '") + kGood + "'; kill -9 $$\n"
            << 20000
            << "Cannot save invocation names. Refresh to check the "
               "state.";
        QTest::newRow("not JSON") << QByteArray("echo hello") << 20000
                                  << "Cannot read the invocation-name result.";
        // Valid JSON, but the result has to be an object, so it is reported like unparsable text.
        QTest::newRow("an array") << QByteArray("echo '[1]'") << 20000
                                  << "Cannot read the invocation-name result.";
        // printf turns the octal escape \377 into the byte 0xFF, which cannot occur in UTF-8. The
        // rest of the object is well formed, so the encoding alone causes the failure.
        QTest::newRow("not UTF-8") << QByteArray(R"(printf '{"ok":true,"x":"\377"}')") << 20000
                                   << "Cannot read the invocation-name result.";
        // 200,000 bytes on the error stream and 100,000 on standard output make 300,000 together.
        // The script then sleeps for 30 s, longer than the 10 s wait in outcomes(), so the row
        // passes only if the command gives up on size without waiting for the script to exit.
        QTest::newRow("too much output, error stream counted too")
            << QByteArray("head -c 200000 /dev/zero >&2; head -c 100000 /dev/zero; sleep 30")
            << 20000 << "The invocation-name response is too large. Check the settings.";
        QTest::newRow("never ends") << QByteArray("sleep 30") << 300
                                    << "The invocation-name operation timed out. Refresh to check "
                                       "what was saved.";
    }
    void outcomes() {
        QFETCH(QByteArray, script);
        QFETCH(int, timeout);
        QFETCH(QString, expected);
        AliasCommand* command = command_with(script, timeout);
        // The spies are attached before start() so that signals emitted during that call are
        // counted too.
        QSignalSpy completed(command, &AliasCommand::completed);
        QSignalSpy failed(command, &AliasCommand::failed);
        QSignalSpy busy(command, &AliasCommand::busy_changed);
        QVERIFY(command->start(QStringLiteral("list")));
        QVERIFY(command->busy());
        QVERIFY(!command->start(QStringLiteral("list")));  // one at a time
        QTRY_VERIFY_WITH_TIMEOUT(!command->busy(), 10000);
        QCOMPARE(completed.size() + failed.size(), 1);
        if (expected == QLatin1String("completed")) {
            QCOMPARE(completed.size(), 1);
            QCOMPARE(completed.at(0).at(0).toMap().value("canonical_id").toString(),
                     QStringLiteral("talvenor"));
        } else {
            QCOMPARE(failed.size(), 1);
            QCOMPARE(failed.at(0).at(0).value<LocalizedText>().text(), expected);
        }
        // Exactly two changes, true and then false: the refused second start must not emit
        // busy_changed again.
        QCOMPARE(busy.size(), 2);
        QCOMPARE(busy.at(0).at(0).toBool(), true);
        QCOMPARE(busy.at(1).at(0).toBool(), false);
    }

    void arguments_reach_the_runtime_as_typed_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("seen");
        // An empty name is left out of the arguments altogether. Passed on as an empty argument,
        // it would show up as "list||--json|".
        QTest::newRow("list") << "list" << QString() << "aliases|list|--json|";
        QTest::newRow("add keeps spaces") << "add"
                                          << " 탈베 "
                                          << "aliases|add| 탈베 |--json|";
        QTest::newRow("remove") << "remove"
                                << "tlvn"
                                << "aliases|remove|tlvn|--json|";
        QTest::newRow("reset") << "reset" << QString() << "aliases|reset|--json|";
    }
    void arguments_reach_the_runtime_as_typed() {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QString, seen);
        // The log is named after the row because the script appends to it; a shared file would mix
        // the arguments of several rows. The script writes a bar after each argument, which makes
        // spaces at the edges of a name visible.
        const QString log = dir.path() + QStringLiteral("/args-") + QTest::currentDataTag();
        AliasCommand* command =
            command_with(QByteArray("for a in \"$@\"; do printf '%s|' \"$a\" >> '") + log.toUtf8() +
                         "'; done\nprintf '%s' '" + kGood + "'\n");
        QSignalSpy completed(command, &AliasCommand::completed);
        QVERIFY(command->start(action, name));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 10000);
        QCOMPARE(QString::fromUtf8(testing::read(log)), seen);
    }

    void caller_mistakes_data() {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("message");
        QTest::newRow("unknown action") << "rename" << QString() << "Unsupported alias command";
        QTest::newRow("name for list") << "list"
                                       << "x"
                                       << "Alias name required only for add or remove";
        QTest::newRow("no name for add")
            << "add" << QString() << "Alias name required only for add or remove";
    }
    void caller_mistakes() {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QFETCH(QString, message);
        // The script would exit at once with no output, but it should never run: a bad action or
        // name is thrown from start() itself as std::invalid_argument, not sent through failed,
        // and leaves the command idle.
        AliasCommand* command = command_with("exit 0");
        try {
            command->start(action, name);
            QFAIL("accepted");
        } catch (const std::invalid_argument& e) {
            QCOMPARE(QString::fromUtf8(e.what()), message);
        }
        QVERIFY(!command->busy());
    }

    void start_failures() {
        // The runtime cannot be found: said through `failed`, nothing starts.
        AliasCommand missing(this, 20000, []() -> std::pair<QString, QString> {
            throw McpError(LocalizedText::plain(QStringLiteral("no runtime here")));
        });
        QSignalSpy failed(&missing, &AliasCommand::failed);
        QVERIFY(!missing.start(QStringLiteral("list")));
        // Checked without running the event loop, so the launcher's exception must already have
        // become a failed signal by the time start() returns false.
        QCOMPARE(failed.size(), 1);
        QCOMPARE(failed.at(0).at(0).value<LocalizedText>().text(),
                 QStringLiteral("no runtime here"));

        // The program exists in name only.
        AliasCommand broken(this, 20000, [this] {
            // Spelled out: a deduced pair would hold a string builder whose
            // operands end with this lambda.
            return std::pair<QString, QString>{dir.path() + QStringLiteral("/no-such-program"),
                                               dir.path()};
        });
        QSignalSpy brokenFailed(&broken, &AliasCommand::failed);
        broken.start(QStringLiteral("list"));
        // This failure may arrive after start() has returned, so the test waits up to 5 s for it.
        // Only the fixed opening of the message is compared, not the detail that follows it.
        QTRY_COMPARE_WITH_TIMEOUT(brokenFailed.size(), 1, 5000);
        QVERIFY(brokenFailed.at(0).at(0).value<LocalizedText>().text().startsWith(
            QStringLiteral("Cannot start the invocation-name runtime. ")));
        QVERIFY(!broken.busy());
    }
};

QTEST_GUILESS_MAIN(AliasCommandTest)
#include "test_aliases.moc"
