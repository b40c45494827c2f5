#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The board-starting part of scripts/run.sh against the real board: it says
# that a board answers only when it does, and when the board cannot start it
# says so with the board's own message.
# Usage: start_board_test.sh <brevikon-board> <scripts folder>
set -u
board=$1
source "$2/start-board.sh"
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
  for _ in $(seq 100); do board_holds "$1" "$!" && return 0; sleep 0.05; done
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
check "a link another board serves: could not start" contains "$complained" "No virtual board: brevikon-board could not start at $link (status 1):"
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
check "no such folder: the board's message" contains "$complained" "No such file or directory"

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

exit $fail
