// The runtime's one-shot commands through the launcher: tools manifest,
// aliases (stored in the user's configuration folder) and engine fetch.
#include <QtTest>

#include "base/process.h"
#include "base/sha256.h"
#include "raw_mcp.h"

using namespace talvenor;
using namespace talvenor::test;

namespace {
// The launcher path goes in front of args, so node gets the launcher, then tools, then manifest.
// Each call is a new process, so only what is on disk carries over between calls.
CapturedRun run(const QStringList& args) {
    return run_captured(node(), QStringList{launcher()} + args, std::chrono::seconds(30));
}
}  // namespace

class CommandsTest : public QObject {
    Q_OBJECT
    QTemporaryDir home;

  private Q_SLOTS:
    void initTestCase() {
        // Both folders are redirected before the first run, because child processes take their
        // environment from this one; otherwise the alias commands would change the real user's
        // configuration.
        qputenv("XDG_CONFIG_HOME", (home.path() + "/config").toUtf8());
        qputenv("XDG_DATA_HOME", (home.path() + "/data").toUtf8());
        QCOMPARE(run({"aliases", "reset", "--json"}).status, 0);
    }

    void tools_manifest() {
        const CapturedRun r = run({"tools", "manifest"});
        QCOMPARE(r.status, 0);
        const Json m = parse_json(r.out);
        // The count is exact, so adding or removing a tool in the manifest means changing this
        // number.
        QCOMPARE(m["tools"].size(), 6u);
    }

    // Rows depend on their order, because stored aliases survive from one row to the next: the
    // first leaves tlvn, the refusals must not disturb it, and remove empties the list. Run by
    // itself, the duplicate row would find no tlvn to collide with. The custom column is the whole
    // list expected afterwards, joined with commas.
    void alias_cases_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("custom");
        QTest::newRow("add trims") << QStringList{"add", "  tlvn  "} << 0 << "tlvn";
        QTest::newRow("duplicate ignoring case") << QStringList{"add", "TLVN"} << 1 << "tlvn";
        QTest::newRow("builtin taken") << QStringList{"add", "talvenor"} << 1 << "tlvn";
        QTest::newRow("korean builtin taken") << QStringList{"add", " 탈베 "} << 1 << "tlvn";
        QTest::newRow("blank") << QStringList{"add", "   "} << 1 << "tlvn";
        QTest::newRow("remove unknown") << QStringList{"remove", "zzz"} << 1 << "tlvn";
        QTest::newRow("remove") << QStringList{"remove", "tlvn"} << 0 << "";
        QTest::newRow("list takes no name") << QStringList{"list", "x"} << 2 << "";
    }
    void alias_cases() {
        QFETCH(QStringList, args);
        QFETCH(int, status);
        QFETCH(QString, custom);
        const CapturedRun r = run(QStringList{"aliases"} + args + QStringList{"--json"});
        QCOMPARE(r.status, status);
        // Status 2 marks a wrong command line rather than a refused alias, and no JSON error is
        // expected from it.
        if (status == 1) {
            const Json j = parse_json(r.out);
            QCOMPARE(j["ok"], Json(false));
            QVERIFY(!j["error"]["message"].get<std::string>().empty());
        }
        // A second process does the listing, so the names come from what was stored, not from the
        // first command's reply.
        const Json listed = parse_json(run({"aliases", "list", "--json"}).out);
        QStringList names;
        for (const Json& n : listed["custom"])
            names << QString::fromStdString(n.get<std::string>());
        QCOMPARE(names.join(","), custom);
        QVERIFY(QFileInfo(QString::fromStdString(listed["path"].get<std::string>()))
                    .path()
                    .startsWith(home.path()));
    }

    void engine_fetch_data() {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("rightHash");
        QTest::addColumn<int>("status");
        // The url "file" is a marker that engine_fetch swaps for a file URL once its temporary
        // folder exists.
        QTest::newRow("local file") << "file" << true << 0;
        QTest::newRow("wrong hash") << "file" << false << 1;
        // The hash is right here, so the failure has to come from the address; .invalid is a
        // reserved domain that never resolves.
        QTest::newRow("network") << "https://example.invalid/g.zip" << true << 1;
    }
    void engine_fetch() {
        QFETCH(QString, url);
        QFETCH(bool, rightHash);
        QFETCH(int, status);
        // A runtime folder of our own with engines.json beside the real binaries.
        QTemporaryDir rt;
        QVERIFY(QDir().mkpath(rt.path() + "/src") && QDir().mkpath(rt.path() + "/bin"));
        QVERIFY(QFile::copy(launcher(), rt.path() + "/src/cli.ts"));
        QVERIFY(QFile::copy(build_dir() + "/talvenor/bin/talvenor-core",
                            rt.path() + "/bin/talvenor-core"));
        const QByteArray payload("engine build bytes");
        QFile zip(rt.path() + "/gravelin.zip");
        QVERIFY(zip.open(QIODevice::WriteOnly));
        zip.write(payload);
        zip.close();
        const std::string source =
            url == "file" ? QUrl::fromLocalFile(zip.fileName()).toString().toStdString()
                          : url.toStdString();
        // Both architectures are listed so the entry fits an x64 or an arm64 machine. The wrong
        // hash has 64 digits, the length of a real SHA-256 in hex, and zip_bytes stays correct, so
        // the digest comparison is what has to fail.
        const Json engines{
            {"engines", Json{{"gravelin",
                              Json{{"version", "1.2.3"},
                                   {"platforms",
                                    Json{{"linux", Json{{"os", "linux"},
                                                        {"arch", Json::array({"x64", "arm64"})},
                                                        {"url", source},
                                                        {"zip_bytes", payload.size()},
                                                        {"zip_sha256",
                                                         rightHash ? sha256_hex(payload)
                                                                   : std::string(64, '0')}}}}}}}}}};
        QFile f(rt.path() + "/engines.json");
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromStdString(dump_compact(engines)));
        f.close();
        const CapturedRun r =
            run_captured(node(), {rt.path() + "/src/cli.ts", "engine", "fetch", "--yes", "--json"},
                         std::chrono::seconds(30));
        QCOMPARE(r.status, status);
        const Json out = parse_json(r.out);
        QCOMPARE(out["ok"], Json(status == 0));
        if (status != 0) {
            QVERIFY(!r.err.isEmpty());
            return;
        }
        QFile installed(QString::fromStdString(out["path"].get<std::string>()));
        QVERIFY(installed.fileName().startsWith(home.path() + "/data/"));
        QVERIFY(installed.open(QIODevice::ReadOnly));
        // The payload is not a real zip, so equality shows the file was stored byte for byte, not
        // unpacked.
        QCOMPARE(installed.readAll(), payload);
    }
};

QTEST_MAIN(CommandsTest)
#include "test_commands.moc"
