#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Windows programs (scripts/build-windows.sh) and makes of them
# build-windows/brevikon-<version>-setup.exe, an NSIS installer (with
# uninstall.exe, the launcher that waits for the uninstaller proper), and
# build-windows/brevikon-<version>-win64.zip, the portable programs with the
# licence in a folder Brevikon-<version>/. Prints the installer's path last.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/step-time.sh
build_output=$(bash scripts/build-windows.sh)
gui_exe=$(tail -n 2 <<<"$build_output" | head -n 1)
cli_exe=$(tail -n 1 <<<"$build_output")

version=$(sed -n 's/^project(Brevikon VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
out=$PWD/build-windows
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
programs=$stage/Brevikon-$version
mkdir "$programs"
cp "$gui_exe" "$cli_exe" "$programs/"
x86_64-w64-mingw32-strip "$programs/brevikon.exe" "$programs/brevikon-cli.exe"
cp LICENSE "$programs/LICENSE.txt"

installed=$stage/installed
mkdir "$installed"
cp "$programs"/*.exe "$installed/"
cp build-windows/packaging/windows/uninstall.exe "$installed/"
x86_64-w64-mingw32-strip "$installed/uninstall.exe"
size_kb=$(du -k -c "$installed"/*.exe | tail -n 1 | cut -f1)

setup="$out/brevikon-$version-setup.exe"
start=$EPOCHREALTIME
makensis -V2 -NOCD -INPUTCHARSET UTF8 \
  -DBREVIKON_VERSION="$version" -DBREVIKON_BIN="$installed" -DBREVIKON_LICENSE="$PWD/LICENSE" \
  -DBREVIKON_ICON="$PWD/ui/resources/brevikon.ico" -DBREVIKON_SIZE_KB="$size_kb" \
  -DBREVIKON_OUT="$setup" packaging/windows/brevikon.nsi >&2

say_time "the installer" "$start"
# The zip unpacks into a folder of its own, as a portable program's should.
zip="$out/brevikon-$version-win64.zip"
rm -f "$zip"
(cd "$stage" && python3 -m zipfile -c "$zip" "Brevikon-$version/")
echo "$zip"
echo "$setup"
