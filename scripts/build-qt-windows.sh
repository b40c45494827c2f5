#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds a static Qt 6 for 64-bit Windows (Core, Gui, Widgets and the Windows
# platform plugin) from Debian's own qt6-base source package with Debian's
# mingw-w64 cross compiler, into a cache outside the checkout, and prints the
# Qt prefix as its last line.
#
# The cache (BREVIKON_CACHE, default /var/cache/brevikon) holds one prefix per
# key: the source version, the compiler's version, the configure options, our
# patch to Qt's source, the toolchain file's settings and this script's build
# steps. A
# prefix is used only when its stamp says it was finished and its key files are
# there; anything else under that key is removed and built again. A run that
# builds it holds its lock, and another run waits for that one's result
# (scripts/cache-lock.sh).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache_root=${BREVIKON_CACHE:-/var/cache/brevikon}
jobs=${BREVIKON_JOBS:-$(nproc)}

say() { printf 'qt-windows: %s\n' "$*" >&2; }

BREVIKON_WINDOWS=1
source "$repo/scripts/deps.sh" >&2

# The host's Qt provides moc, rcc and uic for the cross build, so the sources
# must be of the very same version.
qt_version=$(dpkg-query -W -f='${Version}' qt6-base-dev)
compiler=x86_64-w64-mingw32-g++-posix
compiler_version="$($compiler --version | head -n 1) ($(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix))"
patch_file="$repo/cmake/qt6-windows.patch"
toolchain="$repo/cmake/mingw-w64-x86_64.cmake"

# Everything the program does not use is left out, modules and widgets alike:
# it keeps the build to a fraction of qtbase and the programs small.
configure_options=(
  -release -static -static-runtime
  -xplatform win32-g++
  -qt-host-path /usr
  -nomake examples -nomake tests
  -no-opengl -no-dbus -no-icu -no-glib -no-feature-vulkan
  -no-feature-sql -no-feature-network -no-feature-testlib -no-feature-printsupport
  -no-feature-concurrent -no-feature-xml -no-feature-tabletevent -no-feature-direct2d
  -qt-harfbuzz -qt-zlib -qt-libpng -qt-pcre -qt-doubleconversion -no-freetype
  -no-feature-jpeg -no-feature-gif -no-zstd
  -no-feature-graphicsview -no-feature-pdf -no-feature-movie
  -no-feature-textodfwriter -no-feature-textmarkdownreader -no-feature-textmarkdownwriter
  -no-feature-mdiarea -no-feature-dockwidget -no-feature-calendarwidget -no-feature-datetimeedit
  -no-feature-colordialog -no-feature-fontdialog -no-feature-wizard -no-feature-errormessage
  -no-feature-lcdnumber -no-feature-keysequenceedit -no-feature-systemtrayicon -no-feature-undoview
)
steps_version=1

key=$(
  {
    echo "qt6-base $qt_version"
    echo "$compiler_version"
    printf '%s\n' "${configure_options[@]}"
    cat "$patch_file"
    # The toolchain's settings, not its comments: a reworded comment should
    # not cost a build of half an hour.
    grep -v -E '^[[:space:]]*(#|$)' "$toolchain"
    echo "steps $steps_version"
  } | sha256sum | cut -c1-16
)
dir="$cache_root/qt6-windows-$key"
prefix="$dir/prefix"
key_files=(
  lib/cmake/Qt6/qt.toolchain.cmake
  lib/libQt6Widgets.a lib/libQt6Gui.a lib/libQt6Core.a
  plugins/platforms/libqwindows.a
)

source "$repo/scripts/cache-lock.sh"
cache_claim "$dir" "$key" "${key_files[@]}"
if [ "$cache_state" = complete ]; then
  say "using the cached Qt $qt_version for Windows in $prefix"
  echo "$prefix"
  exit 0
fi
# Builds under other keys that never finished, and that no run is making,
# are of no use to anyone.
cache_prune "$dir"
started=$(date +%s)
elapsed() { local s=$(( $(date +%s) - started )); printf '%dm%02ds' $((s / 60)) $((s % 60)); }

# The source package, from the Debian archive the machine already uses.
apt_dir="$dir/apt"
src_dir="$dir/src"
say "fetching the source package qt6-base $qt_version from the Debian archive"
bash "$repo/scripts/debian-source.sh" "qt6-base=$qt_version" "$src_dir" "$apt_dir" >&2
qt_src=$(find "$src_dir" -mindepth 1 -maxdepth 1 -type d -name 'qt6-base-*' | head -n 1)
[ -n "$qt_src" ] || { say "the source package did not unpack"; exit 1; }

say "patching $(basename "$qt_src")"
patch -d "$qt_src" -p1 --forward <"$patch_file" >&2

build="$dir/build"
mkdir -p "$build"
cp "$toolchain" "$dir/mingw-w64-x86_64.cmake"
say "configuring (about 2 minutes)"
(
  cd "$build"
  "$qt_src/configure" -prefix "$prefix" "${configure_options[@]}" -- \
    -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$dir/mingw-w64-x86_64.cmake" \
    -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/"$(dpkg-architecture -qDEB_HOST_MULTIARCH)"/cmake
) >"$dir/configure.log" 2>&1 || { tail -n 60 "$dir/configure.log" >&2; say "configure failed; the whole log is $dir/configure.log"; exit 1; }

say "building with $jobs jobs (about an hour of CPU time: some 35 minutes on 2 cores); progress every 5 %"
export NINJA_STATUS='[%f/%t] '
progress() {
  local line next=5 done total pct
  while IFS= read -r line; do
    printf '%s\n' "$line" >>"$dir/build.log"
    [[ $line =~ ^\[([0-9]+)/([0-9]+)\] ]] || continue
    done=${BASH_REMATCH[1]} total=${BASH_REMATCH[2]}
    pct=$((100 * done / total))
    if [ "$pct" -ge "$next" ]; then
      say "$pct % ($done of $total steps), $(elapsed)"
      next=$((pct - pct % 5 + 5))
    fi
  done
}
if ! cmake --build "$build" --parallel "$jobs" 2>&1 | progress; then
  grep -E -A20 'FAILED' "$dir/build.log" | head -n 80 >&2 || tail -n 60 "$dir/build.log" >&2
  say "the build failed; the whole log is $dir/build.log"
  exit 1
fi

say "installing into $prefix"
cmake --install "$build" >"$dir/install.log" 2>&1 || { tail -n 40 "$dir/install.log" >&2; exit 1; }
rm -rf "$build" "$src_dir" "$apt_dir"
cache_finish "$dir" "$key" "${key_files[@]}"
say "Qt $qt_version for Windows is ready after $(elapsed)"
echo "$prefix"
