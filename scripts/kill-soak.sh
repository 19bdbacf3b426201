#!/usr/bin/env bash
# Kills the writer N times (default 1000) at random moments across changes of
# every kind and checks the project after each restart; prints the counts.
#   scripts/kill-soak.sh [kills] [seed]
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/build.sh" >/dev/null
export QT_QPA_PLATFORM=offscreen TALVENOR_SOURCE_DIR="$ROOT" TALVENOR_BUILD_DIR="$ROOT/build"
export TALVENOR_SOAK_KILLS="${1:-1000}"
# Qt Test ends a test function after five minutes unless told otherwise.
export QTEST_FUNCTION_TIMEOUT=86400000
[ $# -ge 2 ] && export TALVENOR_SOAK_SEED="$2"
exec "$ROOT/build/tests/test_runtime_kill_soak"
