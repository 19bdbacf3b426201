#!/usr/bin/env bash
# Sets everything up, builds, and launches the desktop application.
# Extra arguments go to the application (for example a project folder).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh"
exec "$ROOT/build/src/app/talvenor" "$@"
