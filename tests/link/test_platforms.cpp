// Runtime and Node location, the engine install plan and the installer run.
#include <QtTest>
#include <filesystem>

#include "base/process.h"
#include "link/platforms.h"
#include "shell/i18n.h"

using namespace talvenor;

namespace {
// Exercises the platform helpers against a temporary runtime folder that TALVENOR_RUNTIME points
// to. The tests fill that folder through write, which creates parent folders and replaces old
// content, so a row sees its own engines.json or src/cli.ts. The functions under test take no
// path; they find these files through the environment, which is why initTestCase must set it
// first. The installer tests put small Node scripts in place of the real cli.ts and check the
// result or the McpError that comes back.
void write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}
}  // namespace

class PlatformsTest : public QObject {
    Q_OBJECT
    QTemporaryDir rt;

  private Q_SLOTS:
    void initTestCase() {
        set_language("en");
        qputenv("TALVENOR_RUNTIME", rt.path().toUtf8());
    }

    void architectures_data() {
        QTest::addColumn<QString>("machine");
        QTest::addColumn<QString>("arch");
        QTest::newRow("arm64") << "arm64"
                               << "arm64";
        QTest::newRow("aarch64 upper") << "AARCH64"
                                       << "arm64";
        QTest::newRow("amd64") << "AMD64"
                               << "x64";
        QTest::newRow("x86_64") << "x86_64"
                                << "x64";
        QTest::newRow("i686") << "i686"
                              << "";
        QTest::newRow("empty") << ""
                               << "";
    }
    void architectures() {
        QFETCH(QString, machine);
        QFETCH(QString, arch);
        // An unsupported machine name yields no value, which value_or turns into the empty text
        // expected by the last two rows.
        QCOMPARE(normalize_architecture(machine).value_or(QString()), arch);
    }

    void overrides() {
        // The result is compared with the canonical path, so a temporary directory reached through
        // a symbolic link still matches.
        QCOMPARE(runtime_path(), QFileInfo(rt.path()).canonicalFilePath());
        qputenv("TALVENOR_NODE", "/nonexistent/node");
        bool notFound = false;
        try {
            node_executable();
        } catch (const std::filesystem::filesystem_error& e) {
            // A bad override must raise an error and not fall back to the search path. If nothing
            // is thrown, the flag stays false and the check below fails.
            notFound = e.code() == std::errc::no_such_file_or_directory;
        }
        QVERIFY(notFound);
        // The override has to be gone before the next call, or that call would throw as well.
        qunsetenv("TALVENOR_NODE");
        // Unpackaged, Node comes from the search path.
        QCOMPARE(node_executable(), find_on_path("node"));
    }

    void install_plan_data() {
        QTest::addColumn<QByteArray>("platforms");
        QTest::addColumn<QString>("url");
        // The win32 entry is skipped, and both linux entries fit; the earlier one supplies the
        // plan. Listing x64 and arm64 together lets the row work on either kind of machine.
        QTest::newRow("first matching build wins")
            << QByteArray(
                   R"({"w":{"os":"win32","arch":["x64","arm64"],"url":"w"},"a":{"os":"linux","arch":["x64","arm64"],"url":"first","zip_bytes":5,"zip_sha256":"ab"},"b":{"os":"linux","arch":["x64","arm64"],"url":"second"}})")
            << "first";
        QTest::newRow("no build for this system")
            << QByteArray(R"({"m":{"os":"darwin","arch":["x64","arm64"],"url":"m"}})") << "";
        QTest::newRow("other architecture only")
            << QByteArray(R"({"l":{"os":"linux","arch":["ia32"],"url":"l"}})") << "";
    }
    void install_plan() {
        QFETCH(QByteArray, platforms);
        QFETCH(QString, url);
        // The row's platforms object is wrapped in a complete engines.json. The plan takes "bytes"
        // from zip_bytes and "sha256" from zip_sha256, while the displayed name is "Gravelin"
        // although the key is lower case.
        write(rt.path() + "/engines.json",
              R"({"engines":{"gravelin":{"version":"9.1","platforms":)" + platforms + "}}}");
        try {
            const Json plan = engine_install_plan();
            QCOMPARE(QString::fromStdString(plan["url"].get<std::string>()), url);
            QCOMPARE(plan["name"], Json("Gravelin"));
            QCOMPARE(plan["version"], Json("9.1"));
            QCOMPARE(plan["bytes"], Json(5));
            QCOMPARE(plan["sha256"], Json("ab"));
        } catch (const McpError& e) {
            // Rows with an empty url expect the exception; a row that names a url fails here if
            // the plan is refused.
            QVERIFY(url.isEmpty());
            QCOMPARE(e.message().text(), QString("A production engine is not yet available for "
                                                 "this operating system and architecture."));
        }
    }

    void installer_outcomes_data() {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("message");
        QTest::newRow("success")
            << QByteArray(
                   "process.stdout.write(JSON.stringify({ok:true,args:process.argv.slice(2)}));")
            << "";
        // The script writes 2000 + 3 = 2003 characters. Keeping the last 1500 leaves 1497 x's and
        // END.
        QTest::newRow("failure keeps the last 1500 characters")
            << QByteArray("process.stderr.write('x'.repeat(2000) + 'END'); process.exit(1);")
            << "Engine installation failed. " + QString(1497, 'x') + "END";
        // More error output than is kept: the end of it still makes the message.
        QTest::newRow("failure after a flood of error output")
            << QByteArray(
                   "const c = 'y'.repeat(1 << 20); for (let i = 0; i < 17; ++i) "
                   "process.stderr.write(c);"
                   "process.stderr.write('x'.repeat(2000) + 'END', () => process.exit(1));")
            << "Engine installation failed. " + QString(1497, 'x') + "END";
        QTest::newRow("unreadable result") << QByteArray("process.stdout.write('done!');")
                                           << "Cannot read the installation result.";
    }
    void installer_outcomes() {
        QFETCH(QByteArray, script);
        QFETCH(QString, message);
        write(rt.path() + "/src/cli.ts", script);
        try {
            const Json out = install_engine();
            // An empty message marks the success row, so a failure row that returns normally stops
            // here. The arguments are those after the Node program and script path, which slice(2)
            // removes.
            QVERIFY(message.isEmpty());
            QCOMPARE(out["args"], Json::array({"engine", "fetch", "--yes", "--json"}));
        } catch (const McpError& e) {
            QCOMPARE(e.message().text(), message);
            QCOMPARE(e.code(), QString("mcp_error"));
        }
    }

    void cancelling_the_installer_terminates_it() {
        const QString marker = rt.path() + "/terminated";
        const QString ready = rt.path() + "/ready";
        // The installer announces that its handler is in place, so the
        // cancellation cannot overtake a slow Node start.
        write(rt.path() + "/src/cli.ts",
              "process.on('SIGTERM', () => { require('fs').writeFileSync('" + marker.toUtf8() +
                  "', 'x'); process.exit(0); });"
                  "require('fs').writeFileSync('" +
                  ready.toUtf8() +
                  "', 'x');"
                  "setInterval(() => process.stderr.write('.'), 50);");
        // Both values are shared pointers copied into the thread, because it is detached and may
        // outlive this function.
        auto cancel = std::make_shared<std::atomic<bool>>(false);
        auto cancelledAt = std::make_shared<std::atomic<qint64>>(0);
        std::thread([cancel, cancelledAt, ready] {
            // Polls for at most 600 × 50 ms = 30 s, then cancels anyway so the test cannot hang on
            // a script that never gets ready. The time is stored before the flag, so
            // install_engine cannot act on the cancellation before cancelledAt is set.
            for (int i = 0; i < 600 && !QFileInfo::exists(ready); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            *cancelledAt = QDateTime::currentMSecsSinceEpoch();
            *cancel = true;
        }).detach();
        try {
            install_engine(cancel);
            QFAIL("cancelled install reported success");
        } catch (const McpError& e) {
            QCOMPARE(e.message().text(), QString("Engine installation was cancelled."));
        }
        // Terminated (not killed) well before the kill deadline.
        QVERIFY(QDateTime::currentMSecsSinceEpoch() - *cancelledAt < 250 + 3000);
        // The script's SIGTERM handler writes this file. A process ended by SIGKILL runs no
        // handler, so the file proves that it was asked to stop.
        QVERIFY(QFileInfo::exists(marker));
    }
};

// Uses a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(PlatformsTest)
#include "test_platforms.moc"
