#!/usr/bin/env bash
# Builds the Debian package: a release build installed under /usr, with the
# runtime's Node taken from the distribution's nodejs. Prints the .deb's path.
#   scripts/package.sh [output folder]   (default: build-package/)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
OUT="${1:-$ROOT/build-package}"
"$ROOT/scripts/setup.sh" >&2
export CCACHE_BASEDIR="$ROOT"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS="pch_defines,time_macros,include_file_mtime,include_file_ctime"
cmake -S "$ROOT" -B "$OUT" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DTALVENOR_BUILD_TESTS=OFF -DTALVENOR_BUILD_BENCH=OFF -DTALVENOR_SYSTEM_NODE=ON >&2
cmake --build "$OUT" -- -j"$(nproc)" >&2
rm -f "$OUT"/talvenor_*.deb
(cd "$OUT" && cpack -G DEB >&2)
ls "$OUT"/talvenor_*.deb
