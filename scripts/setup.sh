#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing Talvenor need.
# Idempotent: packages already present are skipped, and apt is not touched when
# nothing is missing. Runs as root directly, otherwise through sudo.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential cmake ninja-build ccache pkg-config clang clang-format
  # libraries
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-svg-dev qt6-image-formats-plugins
  libqt6svg6 libgl-dev nlohmann-json3-dev libssl-dev libgmp-dev libsndfile1-dev libsoxr-dev
  libfluidsynth-dev timgm6mb-soundfont
  libbenchmark-dev
  # running the app headless and looking at it
  xvfb xauth x11-utils imagemagick fonts-nanum adwaita-icon-theme
  # real peers used by tests
  ffmpeg lame abcmidi midicsv alsa-utils sox timidity freepats
  # a private sound server with a null sink for playback tests, and its recorder
  pulseaudio pulseaudio-utils
  # building and checking the Debian package
  dpkg-dev desktop-file-utils appstream lintian
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

# Node.js runs the runtime launcher; Debian's nodejs is enough when none is present.
if ! command -v node >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages used by the interoperability tests (pinned by the lockfile).
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
# Installed again when the lockfile is newer than the installed tree (a
# package added since, such as ajv for the schema tests).
INTEROP="$ROOT/tests/interop"
if [ -f "$INTEROP/package-lock.json" ] &&
  { [ ! -f "$INTEROP/node_modules/.package-lock.json" ] ||
    [ "$INTEROP/package-lock.json" -nt "$INTEROP/node_modules/.package-lock.json" ]; }; then
  (cd "$INTEROP" && npm ci --no-audit --no-fund --silent)
fi
