#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) in build-fuzz/ (or uses those of the build
# BREVIKON_FUZZ_BUILD names) and runs each for SECONDS
# (default 60), starting from its seed corpus in fuzz/corpus/<target>/.
# The runs work on a scratch copy, so the tree's corpus never grows. Fails
# if any target finds a crash, a leak or a mismatch; what it found is kept
# in the build's findings/.
#   bash scripts/fuzz.sh [SECONDS]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

seconds=${1:-60}
case $seconds in
  ''|*[!0-9]*|0) echo "usage: scripts/fuzz.sh [SECONDS]  (a whole number above 0)" >&2; exit 2 ;;
esac

# BREVIKON_FUZZ_BUILD: a build folder already configured with clang and
# BREVIKON_FUZZ=ON (scripts/test.sh's sanitizer build), whose fuzz targets
# are used instead of a build of their own.
build=${BREVIKON_FUZZ_BUILD:-build-fuzz}
if [ -z "${BREVIKON_FUZZ_BUILD:-}" ]; then
  cmake -S . -B build-fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBREVIKON_FUZZ=ON -DBREVIKON_GUI=OFF \
        -DBREVIKON_TESTS=OFF -DBREVIKON_BENCH=OFF >/dev/null
elif ! grep -qx 'BREVIKON_FUZZ:BOOL=ON' "$build/CMakeCache.txt" 2>/dev/null; then
  echo "fuzz.sh: $build is not a build configured with BREVIKON_FUZZ=ON" >&2
  exit 2
fi
cmake --build "$build" -j "$(nproc)" --target fuzz_targets

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
findings=$build/findings
mkdir -p "$findings"

failed=()
total_cpu=0
TIMEFORMAT='%U %S'
for source in fuzz/*.cpp; do
  target=$(basename "$source" .cpp)
  corpus="$scratch/$target"
  mkdir -p "$corpus"
  [ -d "fuzz/corpus/$target" ] && cp -R "fuzz/corpus/$target/." "$corpus/"
  log="$findings/$target.log"
  set +e
  { time "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" "$corpus" >"$log" 2>&1 ; } 2>"$scratch/time"
  rc=$?
  set -e
  read -r user sys <"$scratch/time"
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.1f", u + s }')
  total_cpu=$(awk -v a="$total_cpu" -v b="$cpu" 'BEGIN { printf "%.1f", a + b }')
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  if [ "$rc" -eq 0 ]; then
    printf '%-20s ok     %10s runs  %6s s CPU\n' "$target" "${runs:-?}" "$cpu"
  else
    printf '%-20s FAILED %10s runs  %6s s CPU  (see %s)\n' "$target" "${runs:-?}" "$cpu" "$log"
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error)' "$log" | head -n 5 || true
    failed+=("$target")
  fi
done
echo "fuzzed for $total_cpu s of CPU time in all"
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]}" >&2
  exit 1
fi
