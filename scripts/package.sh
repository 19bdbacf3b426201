#!/usr/bin/env bash
# Builds the Debian package, with the runtime's Node taken from the
# distribution's nodejs. Prints the .deb's path.
#   scripts/package.sh [output folder]              a release build of its own (default: build-package/)
#   scripts/package.sh --from TREE [output folder]  packs an already built release tree (the
#                                                   tested one), without building again
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
FROM=""
if [ "${1:-}" = "--from" ]; then
  FROM="$(cd "$2" && pwd)"
  shift 2
fi
OUT="${1:-$ROOT/build-package}"
export TALVENOR_SYSTEM_NODE=1
if [ -z "$FROM" ]; then
  "$ROOT/scripts/setup.sh" >&2
  export CCACHE_BASEDIR="$ROOT"
  export CCACHE_NOHASHDIR=1
  export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
  cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
    -DTALVENOR_BUILD_TESTS=OFF -DTALVENOR_BUILD_BENCH=OFF -DTALVENOR_SYSTEM_NODE=ON >&2
  cmake --build "$OUT" -- -j"$(nproc)" >&2
  FROM="$OUT"
fi
mkdir -p "$OUT"
rm -f "$OUT"/talvenor_*.deb
cpack -G DEB --config "$FROM/CPackConfig.cmake" -B "$OUT" >&2
ls "$OUT"/talvenor_*.deb
