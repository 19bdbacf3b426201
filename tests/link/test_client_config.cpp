// The client configuration the "Connect an AI client" window shows: the
// installed command or the build tree's launcher with --join, in the
// mcpServers JSON shape and as a shell command line.
#include <QtTest>

#include "base/json.h"
#include "link/client_config.h"

using namespace talvenor;

// Checks client_config for a packaged install and for a build tree, comparing the command, its
// argument list, the JSON and the shell line built from the same inputs. The calls are independent
// and share no state.
class ClientConfigTest : public QObject {
    Q_OBJECT

  private Q_SLOTS:
    void packaged_names_the_command_on_the_search_path() {
        const ClientConfig c = client_config(QStringLiteral("/home/me/My Song"), true, {}, {});
        QCOMPARE(c.command, QStringLiteral("talvenor-mcp"));
        QCOMPARE(c.args, (QStringList{"--root", "/home/me/My Song", "--vision", "on"}));
        // The JSON is parsed back rather than compared as text, so its layout may change. The path
        // with a space stays one plain array element here, while the shell line needs quotes
        // around it.
        const Json j = parse_json(c.json.toStdString());
        QCOMPARE(j["mcpServers"]["talvenor"]["command"], Json("talvenor-mcp"));
        QCOMPARE(j["mcpServers"]["talvenor"]["args"][1], Json("/home/me/My Song"));
        QCOMPARE(c.command_line,
                 QStringLiteral("talvenor-mcp --root '/home/me/My Song' --vision on"));
    }
    void development_runs_the_launcher_with_join() {
        // The root /p/x/../proj comes out as /p/proj. The last argument, false, drops "--vision
        // on", which the first test gets by default.
        const ClientConfig c =
            client_config(QStringLiteral("/p/x/../proj"), false, QStringLiteral("/usr/bin/node"),
                          QStringLiteral("/b/talvenor"), false);
        QCOMPARE(c.command, QStringLiteral("/usr/bin/node"));
        QCOMPARE(c.args,
                 (QStringList{"/b/talvenor/src/cli.ts", "mcp", "--join", "--root", "/p/proj"}));
        QCOMPARE(c.command_line,
                 QStringLiteral("/usr/bin/node /b/talvenor/src/cli.ts mcp --join --root /p/proj"));
    }
    void quotes_what_a_shell_would_split() {
        const ClientConfig c = client_config(QStringLiteral("/it's here"), true, {}, {}, false);
        // A single quote cannot appear inside single quotes, so the quoting closes, adds \' and
        // reopens: /it's here becomes '/it'\''s here'.
        QCOMPARE(c.command_line, QStringLiteral("talvenor-mcp --root '/it'\\''s here'"));
    }
};

QTEST_GUILESS_MAIN(ClientConfigTest)
#include "test_client_config.moc"
