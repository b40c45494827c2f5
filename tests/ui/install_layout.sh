#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs the build into a scratch prefix and checks what lands where.
# Usage: install_layout.sh <build dir> <scratch dir>
set -eu
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
for f in bin/brevikon \
         share/applications/org.brevikon.Brevikon.desktop \
         share/icons/hicolor/64x64/apps/org.brevikon.Brevikon.png \
         share/icons/hicolor/scalable/apps/org.brevikon.Brevikon.svg; do
    [ -e "$prefix/$f" ] || { echo "missing: $f"; fail=1; }
done
[ -x "$prefix/bin/brevikon" ] || { echo "not executable: bin/brevikon"; fail=1; }
desktop="$prefix/share/applications/org.brevikon.Brevikon.desktop"
grep -qx 'Exec=brevikon' "$desktop" || { echo "desktop file: Exec"; fail=1; }
grep -qx 'Icon=org.brevikon.Brevikon' "$desktop" || { echo "desktop file: Icon"; fail=1; }
exit $fail
