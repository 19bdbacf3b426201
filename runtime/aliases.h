// Invocation names: the built-in names people use for the product in each
// language plus the user's own aliases, kept in the runtime's own file in the
// user's configuration folder and replaced atomically on every change.
#pragma once

#include <QString>
#include <QStringList>

#include "base/json.h"

namespace talvenor::core {

// Where the user's aliases are stored.
QString aliases_file();
// Every name that currently works (built-ins first, then the user's own);
// a damaged file contributes nothing.
Json effective_invocation_names();
// `aliases list|add|remove|reset [name] --json`: prints one JSON object and
// returns the exit status.
int run_aliases_command(const QStringList& args);

}  // namespace talvenor::core
