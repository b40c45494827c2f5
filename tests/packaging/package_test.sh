#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the Debian package of a build with scripts/package.sh, unpacks it into a scratch
# root and checks what a user gets: programs that run without the build tree,
# manual pages that render without warnings, icons of the right sizes, a valid
# desktop file and AppStream metadata, and no lintian errors.
# Usage: package_test.sh <source dir> <build dir> <work dir> <program>...
# The programs (empty arguments are skipped) must be in the package with a
# manual page each.
set -euo pipefail
src=$1
build=$2
work=$3
shift 3
mkdir -p "$work"
work=$(realpath "$work")
root=$work/root
rm -rf "$root"

# A package of something else already in the folder stays as it is.
rm -rf "$work/package"
mkdir -p "$work/package"
bystander=$work/package/other-tool_1.0-1_all.deb
echo "not ours" >"$bystander"

if ! deb=$(bash "$src/scripts/package.sh" --as-built "$build" "$work/package" 2>"$work/package.log" | tail -n 1) ||
    [ ! -f "$deb" ]; then
    tail -n 40 "$work/package.log"
    echo "package.sh failed (log: $work/package.log)"
    exit 1
fi
echo "package: $deb"
dpkg -x "$deb" "$root"

fail=0
problem() {
    echo "$*"
    fail=1
}

for program in "$@"; do
    [ -n "$program" ] || continue
    [ -x "$root/usr/bin/$program" ] || problem "missing program: usr/bin/$program"
    [ -f "$root/usr/share/man/man1/$program.1.gz" ] || problem "missing manual page: $program(1)"
done

[ "$(cat "$bystander" 2>/dev/null)" = "not ours" ] || problem "package.sh removed or changed $bystander"
leftovers=$(find "$work/package" -mindepth 1 -not -name '*.deb')
[ -z "$leftovers" ] || problem "package.sh left behind: $leftovers"

# usr/bin holds exactly the programs the tests ran (no test programs), each
# stripped and built hardened: position-independent, relocations read-only
# and bound at start, the stack protector and the fortified functions.
expected=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
held=$(ls "$root/usr/bin" | sort)
[ "$held" = "$expected" ] || problem "usr/bin holds: $(echo $held); expected: $(echo $expected)"
for binary in "$root"/usr/bin/*; do
    name=$(basename "$binary")
    sections=$(readelf -S -W "$binary")
    dynamic=$(readelf -d -W "$binary")
    headers=$(readelf -h -l -W "$binary")
    symbols=$(readelf --dyn-syms -W "$binary")
    grep -q '\.symtab' <<<"$sections" && problem "$name: not stripped"
    grep -q 'Type: *DYN' <<<"$headers" || problem "$name: not position-independent"
    grep -q 'GNU_RELRO' <<<"$headers" || problem "$name: no read-only relocations"
    grep -Eq 'BIND_NOW|FLAGS_1.* NOW' <<<"$dynamic" || problem "$name: relocations not bound at start"
    grep -q '__stack_chk_fail' <<<"$symbols" || problem "$name: no stack protector"
    grep -Eq '__[a-z0-9_]+_chk\b' <<<"$symbols" || problem "$name: no fortified function"
done

# The programs use system libraries only: no library path into the build.
cli=$root/usr/bin/brevikon-cli
# Output is taken whole before it is searched: grep -q stops reading at its
# first match, and under pipefail the writer's broken pipe would fail the line.
help=$("$cli" --help) || help=
grep -q '^Usage: brevikon-cli' <<<"$help" || problem "brevikon-cli --help: no usage text"
[ "$("$cli" RNUM 3 42)" = ':0Frn3=42*90[0D]' ] || problem "brevikon-cli RNUM 3 42: wrong frame"
libs=$(ldd "$root"/usr/bin/*) || libs=
grep -q 'not found' <<<"$libs" && problem "a program needs a library that is not installed"

# Manual pages: gzipped at maximum compression, rendered without a troff warning.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    name=$(basename "$page")
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings=w -l "$page" 2>&1 >"$work/$name.txt") ||
        problem "$name: man failed"
    [ -z "$warnings" ] || problem "$name: warnings: $warnings"
    grep -q '^NAME' "$work/$name.txt" || problem "$name: no NAME section"
done

# Icons in hicolor: each PNG has the size of its folder.
apps=$root/usr/share/icons/hicolor
[ -f "$apps/scalable/apps/org.brevikon.Brevikon.svg" ] || problem "missing icon: scalable"
for size in 48 64 128 256; do
    icon=$apps/${size}x$size/apps/org.brevikon.Brevikon.png
    grep -q "PNG image data, $size x $size," <<<"$(file "$icon")" || problem "icon ${size}x$size: $(file -b "$icon")"
done

completion=$root/usr/share/bash-completion/completions/brevikon-cli
bash -n "$completion" || problem "bash completion: syntax"
bash -c 'source "$1" && complete -p brevikon-cli' _ "$completion" >/dev/null ||
    problem "bash completion: not registered for brevikon-cli"

desktop-file-validate "$root/usr/share/applications/org.brevikon.Brevikon.desktop" ||
    problem "desktop-file-validate failed"
metainfo=$root/usr/share/metainfo/org.brevikon.Brevikon.metainfo.xml
appstreamcli validate --no-net "$metainfo" || problem "appstreamcli validate failed"
# The metadata names this release and only programs that the package has.
version=$(dpkg-deb -f "$deb" Version)
grep -q "<release version=\"${version%-*}\"" "$metainfo" ||
    problem "metainfo: no <release> for version ${version%-*}"
# Each companion's --version names the version the package carries.
for program in brevikon-cli brevikon-board; do
    [ -x "$root/usr/bin/$program" ] || continue
    said=$("$root/usr/bin/$program" --version) || said=
    [ "$said" = "$program ${version%-*}" ] ||
        problem "$program --version says \"$said\", the package is $version"
done
for binary in $(sed -n 's|.*<binary>\(.*\)</binary>.*|\1|p' "$metainfo"); do
    [ -x "$root/usr/bin/$binary" ] || problem "metainfo: provides $binary, which the package lacks"
done

# Warnings are allowed; errors are not.
lintian --fail-on error "$deb" 2>&1 | grep -v 'running with root privileges' || true
lintian --fail-on error "$deb" >/dev/null 2>&1 || problem "lintian reports errors"

exit $fail
