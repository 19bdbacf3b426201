// The hidden --verify-package mode: proves that a packaged build runs its own
// bundled Node executable and finds its core runtime, and writes a small JSON
// report. Nothing else of the application runs in this mode.
#pragma once

#include <QString>

#include "base/json.h"

namespace talvenor {

// Performs every check and returns the report; throws std::runtime_error (or
// the error of runtime_path/node_executable) when a check fails.
Json package_verification_report();
// The report as written: two-space indentation, non-ASCII escaped, no final line feed.
QByteArray package_report_bytes(const Json& report);
// Runs the checks and writes the report to reportPath. Returns 0 when the
// report was written; otherwise prints the error on standard error, writes
// nothing and returns 1.
int run_package_verification(const QString& reportPath);

}  // namespace talvenor
