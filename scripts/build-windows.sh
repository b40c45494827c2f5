#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing (mingw-w64, wine64, ...), builds Qt for Windows
# once (scripts/build-qt-windows.sh, cached outside the checkout), cross-builds
# the Windows programs (brevikon.exe, brevikon-cli.exe and the Windows tests)
# into build-windows/, and prints the paths of brevikon.exe and
# brevikon-cli.exe as its last two lines.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step-time.sh
BREVIKON_WINDOWS=1
start=$EPOCHREALTIME
source scripts/deps.sh
say_time "packages for Windows" "$start"

start=$EPOCHREALTIME
qt_prefix=$(bash scripts/build-qt-windows.sh | tail -n 1)
say_time "Qt for Windows" "$start"
# RE2 for brevikon-cli's scripts, cross-built once from Debian's source package.
start=$EPOCHREALTIME
re2_prefix=$(bash scripts/build-re2-windows.sh | tail -n 1)
say_time "RE2 for Windows" "$start"
host_cmake_dir=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/cmake

# Qt's own toolchain file finds the Windows Qt and loads ours beneath it.
start=$EPOCHREALTIME
cmake -S . -B build-windows -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$qt_prefix/lib/cmake/Qt6/qt.toolchain.cmake" \
      -DQT_CHAINLOAD_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR="$host_cmake_dir" \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVIKON_BENCH=OFF \
      -DBREVIKON_RE2_PREFIX="$re2_prefix" \
      -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build-windows -j "$(nproc)" >&2
say_time "the Windows programs and tests" "$start"
echo "$PWD/build-windows/ui/brevikon.exe"
echo "$PWD/build-windows/cli/brevikon-cli.exe"
