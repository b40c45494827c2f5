#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Entries of the build cache that every checkout and run on a machine shares
# (scripts/build-qt-windows.sh, scripts/build-re2-windows.sh). Sourced; the
# caller defines say (one line of progress on standard error).
#
# An entry is a folder DIR whose stamp DIR/complete, written last, holds its
# key; what it built is under DIR/prefix. A run that builds an entry holds an
# exclusive lock (flock) on DIR.lock, beside it, from before it looks at an
# unfinished entry until the stamp is written, so no run removes a build that
# another is making; a finished entry keeps no lock file. The lock goes with the last process that holds it: a
# build killed outright blocks nothing, while its build steps that still run
# (and still write into DIR) keep it until they end.
#
# cache_complete DIR KEY FILE...: whether DIR's stamp holds KEY and every
#   FILE (a path under DIR/prefix) is there.
# cache_claim DIR KEY FILE...: sets cache_state to "complete" when the entry
#   is (at once, or after waiting, with a word, for the run that builds it),
#   else to "build": the caller then holds the entry's lock, and an
#   unfinished entry has been removed, with a word, and DIR made anew.
# cache_finish DIR KEY FILE...: writes the stamp and lets the lock go; fails
#   when a FILE is missing.
# cache_prune DIR: removes the other entries beside DIR of the same name
#   (DIR is NAME-KEY, a KEY without "-"; NAME-OTHERKEY is another key of
#   it, NAME-OLD-KEY is not) that never finished and no run builds, with
#   their lock files, and the lock files of that name left without an entry.
#
# A lock file is removed only by a run that holds its lock; a run that took
# the lock of a file that has since been removed takes it anew on the file
# at the path, so no two runs ever hold an entry's lock at once.

cache_state=
cache_lock_fd=

cache_complete() {
  local dir=$1 key=$2 file
  shift 2
  [ -f "$dir/complete" ] && [ "$(cat "$dir/complete")" = "$key" ] || return 1
  for file in "$@"; do
    [ -f "$dir/prefix/$file" ] || return 1
  done
}

# Who holds the lock of DIR, as its lock file records it. A run records
# itself just after it takes the lock, so a record not yet there, or one of
# a run that has ended, is read again for a moment.
cache_holder() {
  local lock=$1.lock pid= day= time= command=
  for _ in $(seq 20); do
    { read -r pid day time command <"$lock"; } 2>/dev/null || true
    [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null && break
    sleep 0.1
  done
  if [ -z "$pid" ]; then
    echo "another run"
  elif kill -0 "$pid" 2>/dev/null; then
    echo "another run (pid $pid, $command, since $day $time)"
  else
    echo "the build steps of a run that has ended (pid $pid, $command, since $day $time)"
  fi
}

# Whether the open file FD is the file at PATH (not one removed since).
cache_same_file() {
  [ "$(stat -L -c '%d:%i' "/proc/self/fd/$1" 2>/dev/null)" = "$(stat -L -c '%d:%i' "$2" 2>/dev/null)" ]
}

# cache_lock DIR WAIT: opens DIR.lock as cache_lock_fd and locks it, waiting
# when WAIT is "wait" (otherwise status 1 at once when another run holds it);
# status 2 when the lock file cannot be opened.
cache_lock() {
  local dir=$1 wait=$2
  while :; do
    # A lock file that cannot be opened (a folder there) is no lock.
    { exec {cache_lock_fd}<>"$dir.lock"; } 2>/dev/null || { cache_lock_fd=; return 2; }
    if [ "$wait" = wait ]; then
      flock "$cache_lock_fd"
    elif ! flock -n "$cache_lock_fd"; then
      cache_release
      return 1
    fi
    cache_same_file "$cache_lock_fd" "$dir.lock" && return 0
    cache_release
  done
}

cache_claim() {
  local dir=$1 key=$2
  shift 2
  cache_state=complete
  cache_complete "$dir" "$key" "$@" && return 0

  mkdir -p "$(dirname "$dir")"
  local locked=0
  cache_lock "$dir" now || locked=$?
  if [ "$locked" = 2 ]; then
    say "cannot open the lock file $dir.lock"
    return 1
  elif [ "$locked" != 0 ]; then
    say "$(cache_holder "$dir") is building $dir; waiting for it"
    cache_lock "$dir" wait || { say "cannot open the lock file $dir.lock"; return 1; }
    if cache_complete "$dir" "$key" "$@"; then
      say "the other run finished it"
      cache_unlock_finished "$dir"
      return 0
    fi
    say "the other run ended without finishing it; it is built here"
  elif cache_complete "$dir" "$key" "$@"; then
    # Finished by a run that let the lock go since the first look.
    cache_unlock_finished "$dir"
    return 0
  fi
  printf '%s %s %s\n' "$$" "$(date '+%F %T')" "$(readlink -f "$0")" >"$dir.lock"
  if [ -e "$dir" ]; then
    say "$dir holds an unfinished or broken build; removing it"
    rm -rf "$dir"
  fi
  mkdir -p "$dir"
  cache_state=build
}

cache_release() {
  if [ -n "$cache_lock_fd" ]; then
    exec {cache_lock_fd}>&-
    cache_lock_fd=
  fi
}

cache_finish() {
  local dir=$1 key=$2
  echo "$key" >"$dir/complete"
  cache_complete "$@" || { say "$dir/prefix lacks a key file"; return 1; }
  cache_unlock_finished "$dir"
}

# A finished entry needs no lock (it is used without one): its lock file
# goes, removed by the run that holds it, and the lock with it.
cache_unlock_finished() {
  rm -f "$1.lock"
  cache_release
}

cache_prune() {
  local dir=$1 name=${1%-*} path other key
  for path in "$name"-*; do
    other=${path%.lock}
    key=${other#"$name"-}
    # Another key of this name only: NAME-OLD-KEY is an entry of NAME-OLD.
    [ -n "$key" ] && [[ $key != *-* ]] && [ "$other" != "$dir" ] || continue
    [ -e "$other" ] || [ -e "$other.lock" ] || continue  # seen as its lock file's
    [ -f "$other/complete" ] && continue
    # Only under its lock, taken without waiting: a run may be building it.
    (
      cache_lock_fd=
      [ -e "$other.lock" ] || [ -d "$other" ] || exit 0
      cache_lock "$other" now || exit 0
      [ -f "$other/complete" ] && exit 0
      rm -rf "$other"
      rm -f "$other.lock"
    )
  done
}
