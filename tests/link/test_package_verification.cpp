// The hidden --verify-package mode run as a user would: the build is installed
// into a fresh prefix with `cmake --install` (packaged layout with its own
// runtime/node), and the installed program is run with different Node choices.
#include <QCryptographicHash>
#include <QProcess>
#include <QtTest>

#include "link/package_verification.h"

using namespace talvenor;

namespace {

// Installs the build once into a temporary prefix, then launches the real program as a child
// process and judges it by exit status, error output and the report file. initTestCase must
// succeed first, since it fills in the paths and the cleaned environment that the later tests copy
// and adjust per row. A passing run has to produce an exact report; a refused run has to leave
// none. The last test skips the child process and checks the report's byte encoding directly.
// kRefusal is searched for inside the error output, so other text may surround it.
const QByteArray kRefusal = "Package verification requires the actual bundled Node executable";

struct Run {
    // Stays -1 when the program crashes or does not finish, so neither case can be mistaken for a
    // real exit status.
    int exit_code = -1;
    QByteArray err;
};

Run run_program(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                const QString& cwd) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd);
    p.start(program, args);
    Run r;
    // After a timeout of 120 s the child is killed, and the second wait lets it end before the
    // QProcess is destroyed. A program that could not be started also takes this path, because
    // waitForFinished returns false for it.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        r.err = "did not finish: " + program.toUtf8();
        return r;
    }
    r.exit_code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.err = p.readAllStandardError();
    return r;
}

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    // An unreadable file gives empty bytes, so a missing report fails the comparison with the
    // expected text instead of needing a check of its own.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

class PackageVerificationTest : public QObject {
    Q_OBJECT
    QTemporaryDir work;
    QString prefix;
    QString buildDir;
    QString bundledNode;
    QProcessEnvironment cleanEnv;

    QString installed_program() const { return prefix + "/bin/talvenor"; }

  private Q_SLOTS:
    void initTestCase() {
        QVERIFY(work.isValid());
        buildDir = qEnvironmentVariable("TALVENOR_BUILD_DIR");
        QVERIFY2(!buildDir.isEmpty(), "TALVENOR_BUILD_DIR is not set");
        prefix = work.path() + "/prefix";
        QProcess install;
        // Merging the channels lets the failure message below include what cmake wrote to its
        // error stream as well as its normal output.
        install.setProcessChannelMode(QProcess::MergedChannels);
        install.start(QStringLiteral(TALVENOR_CMAKE_COMMAND),
                      {"--install", buildDir, "--prefix", prefix});
        QVERIFY(install.waitForFinished(120000));
        QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0,
                 install.readAll().constData());
        bundledNode = prefix + "/share/talvenor/runtime/node";
        QVERIFY2(QFileInfo(bundledNode).isExecutable(), "the install holds no runtime/node");
        // The installed tree must carry this marker beside the runtime.
        QVERIFY(QFileInfo::exists(prefix + "/share/talvenor/packaged"));
        // The overrides under test are set per row; none may leak in from outside.
        cleanEnv = QProcessEnvironment::systemEnvironment();
        cleanEnv.remove("TALVENOR_NODE");
        cleanEnv.remove("TALVENOR_RUNTIME");
    }

    // The exact bytes of a passing report, rebuilt from what the bundled Node
    // itself says and from its own bytes.
    void installed_package_passes_data() {
        QTest::addColumn<bool>("nodeOverrideIsLinkToBundled");
        QTest::newRow("own bundled node") << false;
        QTest::newRow("override linking to the bundled node") << true;
    }
    void installed_package_passes() {
        QFETCH(bool, nodeOverrideIsLinkToBundled);
        QProcessEnvironment env = cleanEnv;
        if (nodeOverrideIsLinkToBundled) {
            const QString link = work.path() + "/node-link";
            // QFile::link does not replace an existing name, so a leftover link has to go first.
            // The row shows that an override is accepted when it resolves to the bundled
            // executable.
            QFile::remove(link);
            QVERIFY(QFile::link(bundledNode, link));
            env.insert("TALVENOR_NODE", link);
        }
        QProcess version;
        version.start(bundledNode, {"--version"});
        QVERIFY(version.waitForFinished(60000));
        // Trimming removes the line break after the version, which would otherwise end up inside
        // the expected JSON string.
        const QByteArray nodeVersion = version.readAllStandardOutput().trimmed();
        QVERIFY(nodeVersion.startsWith('v'));
        const QByteArray sha =
            QCryptographicHash::hash(file_bytes(bundledNode), QCryptographicHash::Sha256).toHex();
        QCOMPARE(sha.size(), 64);

        const QString report = work.path() + "/report.json";
        // Both rows use the same report path; without the removal, a report from the first row
        // could satisfy the second.
        QFile::remove(report);
        const Run run =
            run_program(installed_program(), {"--verify-package", report}, env, work.path());
        QVERIFY2(run.exit_code == 0, run.err.constData());
        // The comparison is byte for byte: two-space indentation, this key order and no line break
        // after the closing brace.
        const QByteArray expected =
            "{\n"
            "  \"status\": \"passed\",\n"
            "  \"node_version\": \"" +
            nodeVersion +
            "\",\n"
            "  \"runtime_present\": true,\n"
            "  \"tool_contract_loaded\": true,\n"
            "  \"bundled_node_used\": true,\n"
            "  \"bundled_node_sha256\": \"" +
            sha +
            "\"\n"
            "}";
        QCOMPARE(file_bytes(report), expected);
    }

    // Every refusal stops before the report exists.
    void refusals_write_no_report_data() {
        QTest::addColumn<bool>("fromBuildTree");
        QTest::addColumn<QString>("nodeOverride");  // "other": a copy of Node outside the package
        QTest::addColumn<QString>("runtimeOverride");  // "missing": a folder that does not exist
        QTest::addColumn<QByteArray>("message");
        QTest::newRow("unpackaged build tree") << true << ""
                                               << "" << kRefusal;
        QTest::newRow("installed, another node") << false << "other"
                                                 << "" << kRefusal;
        QTest::newRow("build tree, another node") << true << "other"
                                                  << "" << kRefusal;
        // The bundled Node is left in place here, so the run fails on the missing folder with a
        // different message from the other rows.
        QTest::newRow("installed, runtime folder missing")
            << false << ""
            << "missing" << QByteArray("No such file");
    }
    void refusals_write_no_report() {
        QFETCH(bool, fromBuildTree);
        QFETCH(QString, nodeOverride);
        QFETCH(QString, runtimeOverride);
        QFETCH(QByteArray, message);
        QProcessEnvironment env = cleanEnv;
        if (nodeOverride == "other") {
            // A byte-identical copy is still not the package's own executable.
            const QString other = work.path() + "/other/node";
            // The copy is made once and reused by the later "other" row, since QFile::copy refuses
            // to overwrite. It has the same contents as the bundled Node, so a check by hash alone
            // would accept it.
            if (!QFileInfo::exists(other)) {
                QVERIFY(QDir().mkpath(work.path() + "/other"));
                QVERIFY(QFile::copy(bundledNode, other));
            }
            env.insert("TALVENOR_NODE", other);
        }
        if (runtimeOverride == "missing")
            env.insert("TALVENOR_RUNTIME", work.path() + "/no-such-runtime");
        const QString program =
            fromBuildTree ? buildDir + "/src/app/talvenor" : installed_program();
        const QString report = work.path() + "/refused.json";
        QFile::remove(report);
        const Run run = run_program(program, {"--verify-package", report}, env, work.path());
        // Greater than zero, not merely nonzero: the -1 that run_program gives for a crash or
        // timeout must not pass as a refusal.
        QVERIFY(run.exit_code > 0);
        QVERIFY2(run.err.contains(message), run.err.constData());
        QVERIFY(!QFileInfo::exists(report));
    }

    // Report text beyond ASCII (a vendor's version suffix, say) is escaped.
    void report_bytes_escape_non_ascii() {
        const Json report{
            {"status", "passed"},
            {"node_version", "v22.18.0-\xc3\xa9\xed\x95\x9c\xf0\x9f\x98\x80"},  // é 한 😀
            {"runtime_present", false},
            {"tool_contract_loaded", true},
            {"bundled_node_used", true},
            {"bundled_node_sha256", "ab"}};
        QCOMPARE(
            package_report_bytes(report),
            QByteArray("{\n  \"status\": \"passed\",\n  \"node_version\": "
                       "\"v22.18.0-\\u00e9\\ud55c\\ud83d\\ude00\",\n"
                       "  \"runtime_present\": false,\n  \"tool_contract_loaded\": true,\n"
                       "  \"bundled_node_used\": true,\n  \"bundled_node_sha256\": \"ab\"\n}"));
    }
};

QTEST_GUILESS_MAIN(PackageVerificationTest)
#include "test_package_verification.moc"
