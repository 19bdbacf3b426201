// What an MCP client needs to be configured once for a project: the command
// that starts the writer with --join (talvenor-mcp on the search path when
// the application is installed, the build tree's Node and launcher
// otherwise), as the common "mcpServers" JSON and as a plain command line.
#pragma once

#include <QString>
#include <QStringList>

namespace talvenor {

struct ClientConfig {
    QString command;
    QStringList args;
    QString json;          // {"mcpServers": {"talvenor": {"command": …, "args": […]}}}
    QString command_line;  // the command and its arguments, quoted for a POSIX shell
};

// `packaged`: the installed layout, where talvenor-mcp is on the search path;
// otherwise `node` runs `runtime_folder`/src/cli.ts.
ClientConfig client_config(const QString& project_root, bool packaged, const QString& node,
                           const QString& runtime_folder, bool vision = true);

// The configuration for this installation (packaged or development build).
ClientConfig client_config_here(const QString& project_root);

}  // namespace talvenor
