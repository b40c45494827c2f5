#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes Brevikon's Debian package with CPack from the main build, the one
# scripts/run.sh starts and scripts/test.sh tests (scripts/build-flags.sh:
# Debian's hardening flags), stripped. The build is configured if it is not
# yet, or not as that build is, and brought up to date; --as-built takes it
# as it stands and fails if it is not configured so, or not up to date (the
# package test, which runs inside that build's test run and must not rebuild
# it).
# Usage: bash scripts/package.sh [--as-built] [BUILD_DIR [OUT_DIR]]
#   BUILD_DIR: default build; OUT_DIR: default BUILD_DIR/package. A relative
#   folder is taken from the top of the source tree.
# The build's output goes to standard error; the last line on standard output
# is the package's path.
set -euo pipefail
cd "$(dirname "$0")/.."
as_built=0
if [ "${1:-}" = --as-built ]; then
  as_built=1
  shift
fi
[ $# -le 2 ] || { echo "usage: scripts/package.sh [--as-built] [BUILD_DIR [OUT_DIR]]" >&2; exit 2; }
[ $as_built = 1 ] || source scripts/deps.sh
source scripts/build-flags.sh

build=${1:-build}
out=${2:-$build/package}

# Whether the build is configured with the main build's options.
configured() {
  local option name value line
  [ -f "$build/CMakeCache.txt" ] || return 1
  for option in "${main_build_options[@]}"; do
    [[ $option == -D*=* ]] || continue
    name=${option#-D}
    value=${name#*=}
    name=${name%%=*}
    line=$(grep -m 1 -- "^$name:" "$build/CMakeCache.txt") || return 1
    [ "${line#*=}" = "$value" ] || return 1
  done
  grep -qx 'BREVIKON_SANITIZE:BOOL=ON' "$build/CMakeCache.txt" && return 1
  return 0
}

if [ $as_built = 1 ]; then
  if ! configured; then
    echo "package.sh: $build is not configured as the main build (scripts/build-flags.sh)" >&2
    exit 1
  fi
  # CPack builds the whole tree before it installs it: a build not up to
  # date would be built here, beside the tests that run its programs.
  if ! ninja -C "$build" -n 2>&1 | grep -qx 'ninja: no work to do.'; then
    echo "package.sh: $build is not up to date; build it first (cmake --build $build)" >&2
    exit 1
  fi
else
  configured || cmake -S . -B "$build" "${main_build_options[@]}" -DBREVIKON_SANITIZE=OFF >&2
  cmake --build "$build" -j "$(nproc)" >&2
fi

# CPack works in a folder of its own inside OUT_DIR, so that nothing else
# in OUT_DIR (other packages, an older one of another version) is removed or
# taken for this package; only a file of the package's own name is replaced.
mkdir -p "$out"
out=$(realpath "$out")
work=$(mktemp -d "$out/.package.XXXXXX")
trap 'rm -rf "$work"' EXIT
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work" >&2

debs=("$work"/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package.sh: CPack made no single .deb" >&2; exit 1; }
mv -f "${debs[0]}" "$out/"
echo "$out/$(basename "${debs[0]}")"
