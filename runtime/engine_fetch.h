// `engine fetch`: installs the production engine build listed in engines.json
// for this computer into the user's data folder, checked against the listed
// size and SHA-256. Without network access only a local file: URL can be used.
#pragma once

#include <QString>
#include <QStringList>

namespace talvenor::core {

// The runtime folder (holds engines.json): the parent of the executable's bin/.
QString runtime_folder();
int run_engine_command(const QStringList& args);

}  // namespace talvenor::core
