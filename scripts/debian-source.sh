#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Usage: debian-source.sh PACKAGE=VERSION DEST APT_DIR
# Fetches and unpacks the Debian source package PACKAGE at VERSION into DEST
# from the Debian archive the machine already uses: a private apt state in
# APT_DIR holds the deb-src twins of the machine's Debian entries, so the
# system's own apt configuration stays as it is. Progress goes to standard
# error.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: $0 PACKAGE=VERSION DEST APT_DIR" >&2; exit 2; }
package=$1 dest=$2 apt_dir=$3

mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$apt_dir/parts" "$dest"
: >"$apt_dir/sources.list"
: >"$apt_dir/parts/debian-src.sources"
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n -E 's#^[[:space:]]*deb[[:space:]]+(.*/debian(-security)?/?[[:space:]].*)#deb-src \1#p' "$f" >>"$apt_dir/sources.list"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # Stanzas are separated by blank lines; keep those of the Debian archive.
  awk -v RS= -v ORS='\n\n' '/URIs:[^\n]*\/debian(-security)?\/?([[:space:]]|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' \
    "$f" >>"$apt_dir/parts/debian-src.sources"
done
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/parts"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache::Archives=$apt_dir/archives"
  -o "Dir::Cache::pkgcache=" -o "Dir::Cache::srcpkgcache="
)
apt-get "${apt_opts[@]}" -qq update >&2
(cd "$dest" && apt-get "${apt_opts[@]}" -qq source "$package" >&2)
