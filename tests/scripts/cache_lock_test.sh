#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The build cache's locking (scripts/cache-lock.sh), with runs of a small
# stand-in build of a cache entry in a scratch cache: runs started together
# build the entry once and all use it; a run that was killed, with its build
# steps or without, never has its entry removed under those steps nor blocks
# the next run after they end; entries of other keys are removed only when no
# run builds them.
# Usage: cache_lock_test.sh <scripts folder>
set -u
scripts=$(cd "$1" && pwd)
fail=0
dir=$(mktemp -d /tmp/brevikon-cache-lock-XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$dir"
}
trap cleanup EXIT

check() {  # check WHAT CONDITION...
  local what=$1
  shift
  "$@" || { echo "FAIL: $what"; fail=1; }
}
contains() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }

# One run: claims the entry KEY of the cache CACHE and, when it must build
# it, makes its prefix in steps a while apart (HOLD: a fifo to wait on, for
# ever, before the second step; STEP_CHILD: a file that a build step left
# running marks when it ends), checking that its own files stay put. Prints
# "used" or "built" last; every build is logged in CACHE/builds (with
# STEP_ENDED: whether that file was there when the build began).
cat >"$dir/user.sh" <<'EOF'
set -euo pipefail
source "$SCRIPTS/cache-lock.sh"
say() { printf 'fake: %s\n' "$*" >&2; }
entry=$CACHE/fake-$KEY
cache_claim "$entry" "$KEY" lib/a lib/b
if [ "$cache_state" = complete ]; then
  [ "$(cat "$entry/prefix/lib/a")" = "$KEY" ] && [ "$(cat "$entry/prefix/lib/b")" = "$KEY" ]
  echo used
  exit 0
fi
step=
[ -z "${STEP_ENDED:-}" ] || step=$([ -e "$STEP_ENDED" ] && echo step-ended || echo step-running)
echo "$$ $step" >>"$CACHE/builds"
mkdir -p "$entry/prefix/lib" "$entry/build"
echo "$KEY" >"$entry/prefix/lib/a"
for i in $(seq 200); do echo "$i" >"$entry/build/step$i.o"; done
if [ -n "${STEP_CHILD:-}" ]; then
  # A build step of its own that outlives this shell when it is killed.
  (touch "$STEP_CHILD.started"; sleep 2; echo late >"$entry/build/late.o"; touch "$STEP_CHILD") &
fi
[ -z "${HOLD:-}" ] || read -r _ <"$HOLD"
sleep "${PAUSE:-0}"
[ -f "$entry/prefix/lib/a" ] && [ -f "$entry/build/step200.o" ] || { echo "my build was removed under me" >&2; exit 1; }
echo "$KEY" >"$entry/prefix/lib/b"
rm -rf "$entry/build"
cache_finish "$entry" "$KEY" lib/a lib/b
echo built
EOF

# user NAME [VAR=VALUE...]: starts a run in the background; its pid in
# pids, its output in $dir/NAME.out and .err.
user() {
  local name=$1
  shift
  env SCRIPTS="$scripts" CACHE="$dir/cache" KEY=k1 "$@" bash "$dir/user.sh" \
    >"$dir/$name.out" 2>"$dir/$name.err" &
  pids+=($!)
}
# finish PID: its status (killed after 30 s).
finish() {
  local pid=$1
  for _ in $(seq 300); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}
waiting() {  # waiting NAME: the run says it waits (up to 30 s)
  for _ in $(seq 300); do grep -qs "waiting for it" "$dir/$1.err" && return 0; sleep 0.1; done
  return 1
}
holding() {  # holding KEY: a run has begun to build KEY (up to 30 s)
  appeared "$dir/cache/fake-$1/build/step200.o"
}
appeared() {  # appeared FILE: FILE is there (up to 30 s)
  for _ in $(seq 300); do [ -f "$1" ] && return 0; sleep 0.1; done
  return 1
}
fresh() { rm -rf "$dir/cache"; mkdir -p "$dir/cache"; : >"$dir/cache/builds"; }

# 1. Runs started together: one builds, the others wait for it, naming it,
# and use what it built; nobody removes anyone's work. The builder holds
# until both others say that they wait.
fresh
mkfifo "$dir/hold"
user a HOLD="$dir/hold"
a=${pids[-1]}
user b HOLD="$dir/hold"
b=${pids[-1]}
user c HOLD="$dir/hold"
c=${pids[-1]}
for _ in $(seq 600); do
  [ "$(grep -ls "waiting for it" "$dir"/[abc].err | wc -l)" = 2 ] && break
  sleep 0.05
done
echo go >"$dir/hold"
finish "$a"; sa=$?
finish "$b"; sb=$?
finish "$c"; sc=$?
check "together: every run passes ($sa $sb $sc)" [ "$sa$sb$sc" = 000 ]
check "together: built once" [ "$(wc -l <"$dir/cache/builds")" = 1 ]
check "together: no lock file left" [ -z "$(find "$dir/cache" -name '*.lock')" ]
builder=$(cut -d' ' -f1 "$dir/cache/builds")
for name in a b c; do
  pid=${!name}
  if [ "$pid" = "$builder" ]; then
    check "together: the builder says built" [ "$(tail -n 1 "$dir/$name.out")" = built ]
  else
    check "together: run $name used the entry" [ "$(tail -n 1 "$dir/$name.out")" = used ]
    check "together: run $name named the builder" contains "$(cat "$dir/$name.err")" "another run (pid $builder, $dir/user.sh, since"
    check "together: run $name saw it finished" contains "$(cat "$dir/$name.err")" "the other run finished it"
    check "together: run $name removed nothing" lacks "$(cat "$dir/$name.err")" "removing it"
  fi
done
rm -f "$dir/hold"

# 2. A run killed outright while it builds: the run that waited goes on at
# once, removes the unfinished entry and builds it.
fresh
mkfifo "$dir/hold"
user killed HOLD="$dir/hold"
killed=${pids[-1]}
check "killed: it began" holding k1
user next
next=${pids[-1]}
check "killed: the next run waits" waiting next
check "killed: the next run names it" contains "$(cat "$dir/next.err")" "another run (pid $killed,"
kill -KILL "$killed"
wait "$killed" 2>/dev/null
finish "$next"
check "killed: the next run passes" [ $? = 0 ] && [ "$(tail -n 1 "$dir/next.out")" = built ]
check "killed: the unfinished entry was removed" contains "$(cat "$dir/next.err")" "the other run ended without finishing it"
check "killed: then built again" [ "$(wc -l <"$dir/cache/builds")" = 2 ]
rm -f "$dir/hold"

# 3. A run killed while a build step of its own runs on: the entry is not
# touched until that step has ended.
fresh
mkfifo "$dir/hold"
user orphaned HOLD="$dir/hold" STEP_CHILD="$dir/step-ended"
orphaned=${pids[-1]}
check "killed with a step running: it began" holding k1
check "killed with a step running: the step began" appeared "$dir/step-ended.started"
kill -KILL "$orphaned"
wait "$orphaned" 2>/dev/null
user after STEP_ENDED="$dir/step-ended"
after=${pids[-1]}
finish "$after"
check "killed with a step running: the next run passes" [ $? = 0 ] && [ "$(tail -n 1 "$dir/after.out")" = built ]
check "killed with a step running: the next run waited for the step" [ "$(tail -n 1 "$dir/cache/builds")" = "$after step-ended" ]
check "killed with a step running: it named the ended run" contains "$(cat "$dir/after.err")" "the build steps of a run that has ended (pid $orphaned,"
rm -f "$dir/hold"

# 4. What is in the cache before a run: used, or built anew.
# stamp  files  what the run does
states=(
  "k1|a b|used"
  "k1|a|built"
  "k0|a b|built"
  "|a b|built"
)
for row in "${states[@]}"; do
  IFS='|' read -r stamp files expect <<<"$row"
  fresh
  mkdir -p "$dir/cache/fake-k1/prefix/lib"
  for f in $files; do echo k1 >"$dir/cache/fake-k1/prefix/lib/$f"; done
  [ -z "$stamp" ] || echo "$stamp" >"$dir/cache/fake-k1/complete"
  user state
  finish "${pids[-1]}"
  check "stamp '$stamp', files '$files': passes" [ $? = 0 ]
  check "stamp '$stamp', files '$files': $expect" [ "$(tail -n 1 "$dir/state.out")" = "$expect" ]
done

# 5. Entries of other keys: an unfinished one that no run builds goes, with
# its lock file, one a run builds stays, and so does a finished one; another
# name's entries stay, also one whose name begins with this one's.
fresh
mkfifo "$dir/hold"
user other KEY=k2 HOLD="$dir/hold"
check "other keys: the run of k2 began" holding k2
mkdir -p "$dir/cache/fake-k3/build" "$dir/cache/fake-k4/prefix"
echo k4 >"$dir/cache/fake-k4/complete"
# Another name's entries (fake-old is not fake), and lock files without an
# entry: a run's that was killed before it made its entry, another name's.
mkdir -p "$dir/cache/fake-old-k9/build" "$dir/cache/fakeish-k8/build"
touch "$dir/cache/fake-k3.lock" "$dir/cache/fake-k5.lock" "$dir/cache/fake-old-k7.lock"
(
  set -euo pipefail
  source "$scripts/cache-lock.sh"
  say() { :; }
  mkdir -p "$dir/cache/fake-k1"
  cache_prune "$dir/cache/fake-k1"
)
check "other keys: pruning passes" [ $? = 0 ]
check "other keys: an abandoned one is removed" [ ! -e "$dir/cache/fake-k3" ]
check "other keys: one being built stays" [ -f "$dir/cache/fake-k2/build/step200.o" ]
check "other keys: a finished one stays" [ -f "$dir/cache/fake-k4/complete" ]
check "other keys: its own stays" [ -d "$dir/cache/fake-k1" ]
check "other keys: the abandoned one's lock file goes" [ ! -e "$dir/cache/fake-k3.lock" ]
check "other keys: a lock file without an entry goes" [ ! -e "$dir/cache/fake-k5.lock" ]
check "other keys: the lock of the one being built stays" [ -e "$dir/cache/fake-k2.lock" ]
check "another name: its entry stays" [ -d "$dir/cache/fake-old-k9/build" ]
check "another name: its lock file stays" [ -e "$dir/cache/fake-old-k7.lock" ]
check "a name that begins alike: its entry stays" [ -d "$dir/cache/fakeish-k8/build" ]
echo go >"$dir/hold"
finish "${pids[-1]}"
check "other keys: the run of k2 then finishes" [ $? = 0 ] && [ "$(tail -n 1 "$dir/other.out")" = built ]
check "other keys: the finished k2 keeps no lock file" [ ! -e "$dir/cache/fake-k2.lock" ]
rm -f "$dir/hold"

# 6. Runs of a key and prunes by another key's run, all at once: the prunes
# remove lock files while runs wait on them, and still one run builds, the
# others use what it built, and no lock file is left.
fresh
for n in 1 2 3 4; do user "busy$n" KEY=k3 PAUSE=0.2; done
busy=("${pids[@]: -4}")
pruner=$(
  for n in $(seq 20); do
    ( source "$scripts/cache-lock.sh"; say() { :; }; cache_prune "$dir/cache/fake-k1" ) || echo "prune $n failed"
  done
)
status=0
for pid in "${busy[@]}"; do finish "$pid" || status=1; done
check "runs and prunes: the prunes pass ($pruner)" [ -z "$pruner" ]
check "runs and prunes: every run passes" [ "$status" = 0 ]
check "runs and prunes: built once" [ "$(wc -l <"$dir/cache/builds")" = 1 ]
check "runs and prunes: no lock file left" [ -z "$(find "$dir/cache" -name '*.lock')" ]

# 7. Odd things in the cache: an entry that is a symbolic link goes as a
# link (what it leads to stays), so does a lock file that is one; a folder
# where a lock file goes is left, and a run of that key says it cannot lock.
fresh
mkdir -p "$dir/outside/kept" "$dir/cache/fake-k1" "$dir/cache/fake-k5.lock"
echo kept >"$dir/outside/file"
ln -s "$dir/outside" "$dir/cache/fake-k6"
ln -s "$dir/outside/file" "$dir/cache/fake-k7.lock"
(
  source "$scripts/cache-lock.sh"
  say() { :; }
  cache_prune "$dir/cache/fake-k1"
)
check "odd things: pruning passes" [ $? = 0 ]
check "odd things: a linked entry goes as a link" [ ! -L "$dir/cache/fake-k6" ] && [ -d "$dir/outside/kept" ]
check "odd things: a linked lock file goes as a link" [ ! -L "$dir/cache/fake-k7.lock" ] && [ "$(cat "$dir/outside/file")" = kept ]
check "odd things: a folder for a lock file stays" [ -d "$dir/cache/fake-k5.lock" ]
user folder KEY=k5
finish "${pids[-1]}"
check "odd things: a run that cannot lock fails" [ $? != 0 ]
check "odd things: and says why" contains "$(cat "$dir/folder.err")" "cannot open the lock file $dir/cache/fake-k5.lock"

exit $fail
