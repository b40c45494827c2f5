#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test under CTest: once in an
# optimised build (the benchmarks too, each run once briefly), then again
# under AddressSanitizer + UBSan; then the fuzz targets a few seconds each;
# last the Windows build and its tests under wine. Each step says how long it
# took, and the times are summed up at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step-time.sh

jobs=$(nproc)
times=()
began=$EPOCHREALTIME

# step NAME COMMAND...: runs COMMAND as one step of the run, between lines
# that name it and give its time; a step that fails ends the run. (A function
# given as COMMAND chains its commands with &&: a shell does not stop at a
# failure inside a command whose status it tests.)
step() {
  local name=$1 start=$EPOCHREALTIME status=0
  shift
  echo "==> $name"
  "$@" || status=$?
  local took
  took=$(seconds_since "$start")
  times+=("$(printf '%-34s %7s s%s' "$name" "$took" "$([ $status -eq 0 ] || echo "  (failed, status $status)")")")
  echo "==> $name: $took s"
  if [ $status -ne 0 ]; then
    summary
    exit $status
  fi
}
summary() {
  echo "==> times:"
  printf '    %s\n' "${times[@]}"
  echo "    $(printf '%-34s %7s s' "in all" "$(seconds_since "$began")")"
}

step "install packages" source scripts/deps.sh

build_linux() {
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
    cmake --build build -j "$jobs"
}
step "build (Linux)" build_linux
step "tests (Linux)" ctest --test-dir build --output-on-failure -j "$jobs"

build_asan() {
  cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBREVIKON_SANITIZE=ON \
        -DBREVIKON_BENCH=OFF -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null &&
    cmake --build build-asan -j "$jobs"
}
step "build (ASan+UBSan)" build_asan
step "tests (ASan+UBSan)" ctest --test-dir build-asan --output-on-failure -j "$jobs"

# The fuzz targets (clang, a build of their own and of the libraries they
# fuzz), a few seconds each (scripts/fuzz.sh runs them longer).
step "fuzz targets, 5 s each" bash scripts/fuzz.sh 5

# The Windows build (cross-built with mingw-w64), its tests under wine; it
# times its own parts.
step "Windows: build and tests" bash scripts/test-windows.sh build/cli/brevikon-cli

summary
