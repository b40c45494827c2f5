#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, if any is missing.
# Sourced by run.sh and test.sh; does nothing when everything is present.
set -euo pipefail

BREVIKON_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core
  xvfb xauth x11-utils xdotool socat imagemagick
  dpkg-dev file lintian desktop-file-utils appstream man-db
  clang libclang-rt-14-dev
)

missing=()
for p in "${BREVIKON_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
