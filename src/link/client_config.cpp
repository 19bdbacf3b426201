/*
 * Builds one argument list and renders it twice, as JSON with raw values and as a shell line with
 * quoted ones, so both start the same command. A root such as /home/a b stands unchanged in the
 * JSON and as '/home/a b' on the line. client_config_here() only chooses the inputs.
 */
#include "link/client_config.h"

#include <QDir>

#include "base/json.h"
#include "link/platforms.h"

namespace talvenor {

namespace {

// Leaves a word alone if it holds only ASCII letters, digits and the listed marks; an empty one
// becomes '' so that it survives as an argument. A quote must close the quoting, be escaped and
// reopen it: it's gives 'it'\''s'.
QString shell_quoted(const QString& s) {
    static const QString safe = QStringLiteral("-_./:=@%+,");
    bool plain = !s.isEmpty();
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !safe.contains(c)) plain = false;
    if (plain) return s;
    QString out = s;
    out.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + out + QLatin1Char('\'');
}

}  // namespace

ClientConfig client_config(const QString& project_root, bool packaged, const QString& node,
                           const QString& runtime_folder, bool vision) {
    ClientConfig c;
    const QString root = QDir::cleanPath(QDir(project_root).absolutePath());
    if (packaged) {
        c.command = QStringLiteral("talvenor-mcp");
    } else {
        c.command = node;
        c.args << QDir::cleanPath(runtime_folder + QStringLiteral("/src/cli.ts"))
               << QStringLiteral("mcp") << QStringLiteral("--join");
    }
    c.args << QStringLiteral("--root") << root;
    if (vision) c.args << QStringLiteral("--vision") << QStringLiteral("on");
    Json args = Json::array();
    for (const QString& a : c.args) args.push_back(a.toStdString());
    const Json config{{"mcpServers", Json{{"talvenor", Json{{"command", c.command.toStdString()},
                                                            {"args", args}}}}}};
    c.json = QString::fromStdString(config.dump(2));
    QStringList words{shell_quoted(c.command)};
    for (const QString& a : c.args) words << shell_quoted(a);
    c.command_line = words.join(QLatin1Char(' '));
    return c;
}

ClientConfig client_config_here(const QString& project_root) {
    // node_executable() can throw, so it is not called for an installed app, whose configuration
    // ignores the Node path.
    const bool packaged = packaged_resource_dir().has_value();
    return client_config(project_root, packaged, packaged ? QString() : node_executable(),
                         packaged ? QString() : runtime_path());
}

}  // namespace talvenor
