#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The board-starting part of scripts/run.sh against the real board: it says
# that a board answers only when it does, and when the board cannot start it
# says so with the board's own message, once; the board ends with the
# window's process, even one killed outright, so the next run starts its own;
# bad settings are reported and the window starts all the same.
# Usage: start_board_test.sh <brevikon-board> <scripts folder>
set -u
board=$1
scripts=$2
source "$scripts/start-board.sh"
fail=0
dir=$(mktemp -d /tmp/brevikon-start-board-XXXXXX)
others=()
cleanup() {
  stop_board >/dev/null 2>&1
  for pid in "${others[@]}"; do kill -KILL "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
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
# once TEXT PART: PART occurs exactly once in TEXT.
once() {
  local rest=${1#*"$2"}
  [ "$rest" != "$1" ] && [[ $rest != *"$2"* ]]
}
# gone PID: the process has ended (waits up to 30 s).
gone() {
  for _ in $(seq 300); do process_runs "$1" || return 0; sleep 0.1; done
  return 1
}
# The pid recorded in LINK's lock file.
lock_pid() {
  local pid=
  { read -r pid _ <"$1.lock"; } 2>/dev/null
  echo "$pid"
}

# Runs start_board LINK in this shell; its status, standard output and
# standard error in started, said and complained.
start() {
  start_board "$board" "$1" >"$dir/out" 2>"$dir/err"
  started=$?
  said=$(cat "$dir/out")
  complained=$(cat "$dir/err")
}

# A board of the test's own, holding LINK; waits until its lock names it.
other_board() {
  "$board" --link "$1" --quiet &
  others+=($!)
  for _ in $(seq 600); do board_holds "$1" "$!" && return 0; sleep 0.05; done
  echo "FAIL: the test's own board did not start at $1"
  fail=1
}

# 1. It starts and answers; stopped, it leaves nothing behind.
link=$dir/ttyBoard
start "$link"
check "a board that answers: status 0" [ "$started" = 0 ]
check "a board that answers: says so" [ "$said" = "A virtual board (address 15) answers at $link: pick it in Config, then Open." ]
check "a board that answers: no complaint" [ -z "$complained" ]
check "a board that answers: still answers" board_answers "$link"
stop_board 2>"$dir/err"
check "a stopped board: link removed" [ ! -e "$link" ] && [ ! -L "$link" ]
check "a stopped board: nothing said" [ ! -s "$dir/err" ]

# 2. Another board serves the link: not claimed, the board's message shown,
# the other board untouched.
other_board "$link"
start "$link"
check "a link another board serves: status 1" [ "$started" = 1 ]
check "a link another board serves: no claim" lacks "$said$complained" "answers at"
check "a link another board serves: the board's message" contains "$complained" "brevikon-board: cannot link $link: a board (pid ${others[-1]}) serves it"
check "a link another board serves: could not start" contains "$complained" "No virtual board: brevikon-board could not start at $link (status 1)."
check "a link another board serves: the window starts alone" contains "$complained" "The window starts alone."
check "a link another board serves: no board left" [ -z "$board_pid" ]
check "a link another board serves: the other still answers" board_answers "$link"
kill -KILL "${others[-1]}"; wait "${others[-1]}" 2>/dev/null

# 3. The other board was killed (its link and lock left behind): this one
# takes the link over and answers.
start "$link"
check "after a killed board: status 0" [ "$started" = 0 ]
check "after a killed board: says so" contains "$said" "answers at $link"
check "after a killed board: answers" board_answers "$link"
stop_board 2>/dev/null

# 4. The link cannot be made at all.
start "$dir/no/such/dir/ttyBoard"
check "no such folder: status 1" [ "$started" = 1 ]
check "no such folder: no claim" lacks "$said$complained" "answers at"
check "no such folder: the board's message, once" once "$complained" "No such file or directory"
check "no such folder: the window starts alone, said once" once "$complained" "The window starts alone."

# 5. Something at the link that answers but is not this board (a live
# board's link with its lock file gone): never claimed as this board's.
link=$dir/ttyOther
other_board "$link"
rm -f "$link.lock"
start "$link"
check "a foreign link: status 1" [ "$started" = 1 ]
check "a foreign link: no claim" lacks "$said$complained" "answers at"
check "a foreign link: the board's message" contains "$complained" "cannot link $link: it is a link to"
check "a foreign link: no lock, said so" contains "$complained" "no board holds its lock $link.lock"


# 6. A board an earlier run started whose process is gone without it (its
# parent-death signal was missed) is ended with a word, and this run's board
# takes the link; one whose run lives on is left alone.
link=$dir/ttyLeft
(BREVIKON_BOARD_OWNER=$BASHPID exec "$board" --link "$link" --quiet) &
left=$!
others+=($left)
for _ in $(seq 600); do board_holds "$link" "$left" && break; sleep 0.05; done
# Its parent is this shell now, not the subshell its record names.
start "$link"
check "a board left behind: ended" gone "$left"
check "a board left behind: said so" contains "$said" "brevikon-board (pid $left), left at $link by an earlier run whose window is gone, is ended."
check "a board left behind: this run's board answers" contains "$said" "A virtual board (address 15) answers at $link"
check "a board left behind: no complaint" [ -z "$complained" ]
check "a board left behind: the link is this run's" board_holds "$link" "$board_pid"
stop_board

link=$dir/ttyLive
bash -c 'source "$1/start-board.sh"; start_board "$2" "$3" >/dev/null; exec sleep 300' _ "$scripts" "$board" "$link" &
live=$!
others+=($live)
for _ in $(seq 300); do [ -n "$(lock_pid "$link")" ] && board_answers "$link" && break; sleep 0.1; done
live_board=$(lock_pid "$link")
start "$link"
check "a live run's board: not claimed" [ "$started" = 1 ]
check "a live run's board: not ended" process_runs "$live_board"
check "a live run's board: not called left behind" lacks "$said$complained" "left at"
check "a live run's board: the board's message" contains "$complained" "a board (pid $live_board) serves it"
check "a live run's board: still answers" board_answers "$link"

# 7. run.sh killed outright (SIGKILL) while its window runs: the board ends
# with the window's process, and the next run.sh starts a board of its own.
# The window here is a stand-in, run as run.sh runs it.
run() {  # run LINK WINDOW...: run.sh's last steps; status in ran, output in said/complained
  bash -c 'set -euo pipefail; source "$1/start-board.sh"; shift; run_window "$@"' \
    _ "$scripts" "$board" "$@" >"$dir/out" 2>"$dir/err"
  ran=$?
  said=$(cat "$dir/out")
  complained=$(cat "$dir/err")
}
link=$dir/ttyRun
bash -c 'set -euo pipefail; source "$1/start-board.sh"; shift; run_window "$@"' \
  _ "$scripts" "$board" "$link" sleep 300 >"$dir/killed.out" 2>"$dir/killed.err" &
killed=$!
others+=($killed)
for _ in $(seq 300); do grep -qs "answers at" "$dir/killed.out" && break; sleep 0.1; done
first_board=$(lock_pid "$link")
check "the first run's board answers" [ -n "$first_board" ]
kill -KILL "$killed"
wait "$killed" 2>/dev/null
check "run.sh killed: its board ends" gone "$first_board"
check "run.sh killed: the link is removed" [ ! -L "$link" ]
run "$link" bash -c 'source "$1/start-board.sh"; board_answers "$2"' _ "$scripts" "$link"
check "the next run.sh: the window ran, and its board answered it" [ "$ran" = 0 ]
check "the next run.sh: says so" [ "$said" = "A virtual board (address 15) answers at $link: pick it in Config, then Open." ]
check "the next run.sh: no complaint" [ -z "$complained" ]
check "the next run.sh: its board ends with the window" [ ! -L "$link" ] || gone "$(lock_pid "$link")"

# 8. A board that cannot start: its message once, and the window runs with
# its own status.
run "$dir/no/such/dir/ttyBoard" sh -c 'echo window; exit 7'
check "run.sh without a board: the window runs" [ "$ran" = 7 ] && [ "$said" = window ]
check "run.sh without a board: the board's message, once" once "$complained" "No such file or directory"
check "run.sh without a board: could not start, said once" once "$complained" "could not start"

# 9. Settings: bad ones are named, never evaluated, and the window starts.
# BREVIKON_BOARD  BREVIKON_BOARD_WAIT  complaint (empty: none)  a board
settings=(
  "1|3||yes"
  "|3600||yes"
  "0|abc||no"
  "yes|2|BREVIKON_BOARD=yes is neither 0 (no board) nor 1; the board starts.|yes"
  "1|abc|BREVIKON_BOARD_WAIT=abc is not a whole number of seconds from 1 to 3600; waiting 10 s.|yes"
  "1|1.5|BREVIKON_BOARD_WAIT=1.5 is not|yes"
  "1|-1|BREVIKON_BOARD_WAIT=-1 is not|yes"
  "1|0|BREVIKON_BOARD_WAIT=0 is not|yes"
  "1|3601|BREVIKON_BOARD_WAIT=3601 is not|yes"
  "1|99999999999999999999|BREVIKON_BOARD_WAIT=99999999999999999999 is not|yes"
  "1|x[\$(touch $dir/evaluated)]|is not a whole number|yes"
  "1|HOME|BREVIKON_BOARD_WAIT=HOME is not|yes"
)
link=$dir/ttySettings
for row in "${settings[@]}"; do
  IFS='|' read -r use wait complaint expect_board <<<"$row"
  case=$"BREVIKON_BOARD=$use BREVIKON_BOARD_WAIT=$wait"
  BREVIKON_BOARD=$use BREVIKON_BOARD_WAIT=$wait \
    run "$link" bash -c 'echo window; source "$1/start-board.sh"; if board_answers "$2"; then echo board; fi' _ "$scripts" "$link"
  check "$case: the window runs" [ "$ran" = 0 ] && contains "$said" window
  if [ -z "$complaint" ]; then
    check "$case: no complaint" [ -z "$complained" ]
  else
    check "$case: named once" once "$complained" "$complaint"
    check "$case: nothing else said" [ "$(wc -l <<<"$complained")" = 1 ]
  fi
  if [ "$expect_board" = yes ]; then
    check "$case: a board" contains "$said" $'window\nboard'
  else
    check "$case: no board" lacks "$said" board
    check "$case: no link" [ ! -e "$link.lock" ]
  fi
  for _ in $(seq 300); do [ -L "$link" ] || break; sleep 0.1; done
done
check "a setting is never evaluated" [ ! -e "$dir/evaluated" ]

# 10. A board that never answers is waited for BREVIKON_BOARD_WAIT in full
# (counted in whole seconds, a wait of 1 once gave up after half of one),
# then ended. The stand-in records that it started and keeps silent.
printf '#!/bin/sh\necho $$ >"%s"\nexec sleep 300\n' "$dir/silent.pid" >"$dir/silent-board"
chmod +x "$dir/silent-board"
for wait in 1 2; do
  rm -f "$dir/silent.pid"
  began=${EPOCHREALTIME//[!0-9]/}
  BREVIKON_BOARD_WAIT=$wait start_board "$dir/silent-board" "$dir/ttySilent" >"$dir/out" 2>"$dir/err"
  started=$?
  ended=${EPOCHREALTIME//[!0-9]/}
  waited=$(( (10#$ended - 10#$began) / 1000 ))
  check "a silent board, wait $wait: status 1" [ "$started" = 1 ]
  check "a silent board, wait $wait: waited the whole wait, not $waited ms" [ "$waited" -ge $((wait * 1000)) ]
  check "a silent board, wait $wait: said so" contains "$(cat "$dir/err")" "did not answer at $dir/ttySilent within $wait s"
  check "a silent board, wait $wait: it was started" [ -s "$dir/silent.pid" ]
  check "a silent board, wait $wait: ended" gone "$(cat "$dir/silent.pid" 2>/dev/null || echo 0)"
done

exit $fail
