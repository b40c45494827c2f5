#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and runs every test under CTest: once in an
# optimised build (the benchmarks too, each run once briefly), then again
# under AddressSanitizer + UBSan; then the fuzz targets a few seconds each;
# last the Windows build and its tests under wine. Qt and RE2 for Windows,
# when they are not yet in their cache, are built from the start beside the
# other steps, at the lowest priority: the tests spend most of their time
# waiting for boards and replies, and the CPU they leave builds Qt. Each step
# says how long it took, and the times are summed up at the end.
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

# The Windows build's packages too, in the same installation.
BREVIKON_WINDOWS=1
step "install packages" source scripts/deps.sh

# Qt and RE2 for Windows in a process group of their own, ended with the run.
libs_log=$(mktemp)
libs_done=$(mktemp)
windows_libs() {
  local start=$EPOCHREALTIME status=0
  # A session of its own is a scheduling group of its own where the kernel
  # groups them (autogroups), and a group's share of the CPU heeds only the
  # group's own nice value: without this, the group took half the CPU from
  # the Linux build and tests whatever its processes' nice.
  echo 19 2>/dev/null >/proc/self/autogroup || true
  { nice -n 19 bash scripts/build-qt-windows.sh &&
      nice -n 19 bash scripts/build-re2-windows.sh; } >"$libs_log" 2>&1 || status=$?
  echo "$(seconds_since "$start") $status" >"$libs_done"
}
export -f windows_libs seconds_since
export libs_log libs_done
# Its standard streams are not the run's: a run killed outright (SIGKILL, no
# trap) would otherwise leave them open in the group, and a reader of the
# run's output (`test.sh | tee log`, a CI log) would wait for Qt's build.
setsid bash -c windows_libs </dev/null >/dev/null 2>&1 &
libs_pid=$!
# The group is ended only while its first process is a running job of this
# shell: once that process has ended and been reaped, its number (the group's)
# may be another's by now (pid_max may be as low as 32768), and the kill would
# end an unrelated group.
end_windows_libs() {
  if [ ! -s "$libs_done" ] && jobs -pr | grep -qx "$libs_pid"; then
    kill -- -"$libs_pid" 2>/dev/null || true
  fi
  rm -f "$libs_log" "$libs_done"
}
# Bash runs the EXIT trap also when a signal ends it (SIGTERM, SIGHUP, a
# Ctrl+C), at once: no trap of those signals, which bash would run only once
# the step under way had ended.
trap end_windows_libs EXIT
wait_windows_libs() {
  wait "$libs_pid" || true
  local took status
  read -r took status <"$libs_done" || { took=? status=1; }
  times+=("$(printf '%-34s %7s s' "  Qt and RE2 for Windows, beside" "$took")")
  echo "==> Qt and RE2 for Windows, built beside the steps above: $took s"
  if [ "$status" != 0 ]; then
    tail -n 60 "$libs_log"
    return 1
  fi
}

build_linux() {
  source scripts/build-flags.sh &&
    cmake -S . -B build "${main_build_options[@]}" >/dev/null &&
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
step "Windows: waiting for Qt and RE2" wait_windows_libs
step "Windows: build and tests" bash scripts/test-windows.sh build/cli/brevikon-cli

summary
