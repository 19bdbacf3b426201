#!/usr/bin/env bash
# Renders every document screen with real data from the real writer, in all
# three themes and both languages, into the given folder (default: build/screenshots).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="${TALVENOR_BUILD:-$ROOT/build}"
OUT="${1:-$BUILD/screenshots}"
cmake --build "$BUILD" --target talvenor_screenshots talvenor-core talvenor_runtime_folder
export TALVENOR_RUNTIME="$BUILD/talvenor"
QT_QPA_PLATFORM=offscreen "$BUILD/tools/talvenor_screenshots" "$OUT"
