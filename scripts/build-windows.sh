#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing (mingw-w64, wine64, ...), cross-builds the Windows
# programs (brevikon-cli.exe and the Windows tests; the window stays Linux-only)
# into build-windows/, and prints the path of brevikon-cli.exe as its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
BREVIKON_WINDOWS=1
source scripts/deps.sh

# RE2 for brevikon-cli's scripts, cross-built once from Debian's source package.
re2_prefix=$(bash scripts/build-re2-windows.sh | tail -n 1)

cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVIKON_GUI=OFF -DBREVIKON_BENCH=OFF \
      -DBREVIKON_RE2_PREFIX="$re2_prefix" \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-windows -j "$(nproc)"
echo "$PWD/build-windows/cli/brevikon-cli.exe"
