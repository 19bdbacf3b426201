#!/usr/bin/env bash
# Sets everything up, builds the `sanitize` preset (AddressSanitizer and
# UndefinedBehaviorSanitizer over the app, the writer and the tests) and runs
# the unit, gui and fuzz-corpus tests under it. Extra arguments go to CTest.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$ROOT/scripts/setup.sh"
"$ROOT/scripts/build.sh" sanitize
cd "$ROOT"
ctest --preset sanitize -j"$(nproc)" "$@"
