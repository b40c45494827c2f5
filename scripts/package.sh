#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Brevikon for release and makes its Debian package with CPack.
# Usage: bash scripts/package.sh [BUILD_DIR]   (default: build-package; a relative
# BUILD_DIR is taken from the top of the source tree)
# The build's output goes to standard error; the last line on standard output
# is the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

build=${1:-build-package}
# The compiler and linker flags of Debian's own packages with all hardening
# (fortified functions, stack protector, relocations read-only and bound at
# start), without their -g and -O2: the package is stripped and Release
# chooses -O3.
export DEB_BUILD_MAINT_OPTIONS="hardening=+all"
export DEB_CFLAGS_MAINT_STRIP="-g -O2" DEB_CXXFLAGS_MAINT_STRIP="-g -O2"
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DBREVIKON_TESTS=OFF -DBREVIKON_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >&2
cmake --build "$build" -j "$(nproc)" >&2
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >&2)

debs=("$build"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: no single .deb in $build" >&2; exit 1; }
realpath "${debs[0]}"
