#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the Debian packages the build and the tests need, if any is missing.
# Sourced by run.sh and test.sh; does nothing when everything is present.
set -euo pipefail

BREVIKON_PACKAGES=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libxkbcommon-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libre2-dev
  python3-junitparser perl
  fonts-dejavu-core
  xvfb xauth x11-utils xdotool socat ser2net imagemagick
  dpkg-dev file lintian desktop-file-utils appstream man-db
  clang libclang-rt-14-dev
  gdb
)

# The Windows build (scripts/build-windows.sh sets BREVIKON_WINDOWS=1): the
# mingw-w64 cross compiler, GoogleTest's sources to build with it, dpkg-dev
# and patch to unpack and mend Qt's source package, NSIS for the installer,
# wine to run the programs, Python 3 for the tests' pseudo-terminal board,
# and xclip to read back what the window copies; Perl, Python 3 and the
# Unicode data make RE2's tables from its source package.
if [ "${BREVIKON_WINDOWS:-0}" = 1 ]; then
  BREVIKON_PACKAGES+=(g++-mingw-w64-x86-64-posix mingw-w64-tools googletest dpkg-dev patch nsis
                      wine wine64 python3 xclip perl unicode-data)
fi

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
