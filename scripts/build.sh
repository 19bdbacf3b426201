#!/usr/bin/env bash
# Configures and builds a preset (default: `default`). ccache reuses objects across clones
# because paths are made relative to the source root.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$ROOT"
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
PRESET="${1:-default}"
cmake --preset "$PRESET" >/dev/null
cmake --build --preset "$PRESET" -- -j"$(nproc)"
