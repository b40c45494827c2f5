#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a static RE2 for 64-bit Windows from Debian's own re2 source package
# (the version of the machine's libre2-dev) with Debian's mingw-w64 cross
# compiler, into a cache outside the checkout, and prints its prefix as its
# last line.
#
# The cache (BREVIKON_CACHE, default /var/cache/brevikon) holds one prefix per
# key: the source version, the Unicode data its tables are made from, the
# compiler's version, the CMake options, the toolchain file and this script's
# build steps. A prefix is used only when its
# stamp says it was finished and its key files are there; anything else under
# that key is removed and built again. A run that builds it holds its lock,
# and another run waits for that one's result (scripts/cache-lock.sh).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${BREVIKON_CACHE:-/var/cache/brevikon}
jobs=${BREVIKON_JOBS:-$(nproc)}

say() { printf 're2-windows: %s\n' "$*" >&2; }

BREVIKON_WINDOWS=1
source "$repo/scripts/deps.sh" >&2

re2_version=$(dpkg-query -W -f='${source:Version}' libre2-dev)
unicode_version=$(dpkg-query -W -f='${Version}' unicode-data)
compiler=x86_64-w64-mingw32-g++-posix
compiler_version="$($compiler --version | head -n 1) ($(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix))"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"
cmake_options=(
  -DCMAKE_BUILD_TYPE=Release
  -DBUILD_SHARED_LIBS=OFF
  -DRE2_BUILD_TESTING=OFF
)
steps_version=1

key=$(
  {
    echo "re2 $re2_version"
    echo "unicode-data $unicode_version"
    echo "$compiler_version"
    printf '%s\n' "${cmake_options[@]}"
    cat "$toolchain"
    echo "steps $steps_version"
  } | sha256sum | cut -c1-16
)
dir="$cache_root/re2-windows-$key"
prefix="$dir/prefix"
key_files=(include/re2/re2.h lib/libre2.a)

source "$repo/scripts/cache-lock.sh"
cache_claim "$dir" "$key" "${key_files[@]}"
if [ "$cache_state" = complete ]; then
  say "using the cached RE2 $re2_version for Windows in $prefix"
  echo "$prefix"
  exit 0
fi

apt_dir="$dir/apt"
src_dir="$dir/src"
say "fetching the source package re2 $re2_version from the Debian archive"
bash "$repo/scripts/debian-source.sh" "re2=$re2_version" "$src_dir" "$apt_dir" >&2
re2_src=$(find "$src_dir" -mindepth 1 -maxdepth 1 -type d -name 're2-*' | head -n 1)
[ -n "$re2_src" ] || { say "the source package did not unpack"; exit 1; }

# Debian's source leaves out RE2's generated tables and makes them at build
# time from the Unicode data, as its rules do (REBUILD_TABLES).
say "making RE2's tables from the Unicode data $unicode_version"
(
  cd "$re2_src"
  perl re2/make_perl_groups.pl >re2/perl_groups.cc
  python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc
  python3 re2/make_unicode_groups.py >re2/unicode_groups.cc
) >&2

build="$dir/build"
say "building with $jobs jobs (a minute or two)"
{
  cmake -S "$re2_src" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_INSTALL_PREFIX="$prefix" "${cmake_options[@]}" &&
    cmake --build "$build" --parallel "$jobs" &&
    cmake --install "$build"
} >"$dir/build.log" 2>&1 || { tail -n 60 "$dir/build.log" >&2; say "the build failed; the whole log is $dir/build.log"; exit 1; }

rm -rf "$build" "$src_dir" "$apt_dir"
cache_finish "$dir" "$key" "${key_files[@]}"
say "RE2 $re2_version for Windows is ready in $prefix"
echo "$prefix"
