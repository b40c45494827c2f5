#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the virtual board beside the window, for scripts/run.sh. Sourced;
# defines start_board and stop_board.
#
# start_board BOARD LINK: runs BOARD --link LINK --quiet in the background
# and waits until that board answers a frame at LINK, or ends, or
# BREVIKON_BOARD_WAIT seconds (default 10) have passed. Says which: on
# standard output when it answers (return 0, its pid in board_pid), on
# standard error with the board's own message when it could not start
# (return 1, no board left running).
# stop_board: ends a board that start_board started, and shows what it said
# on standard error meanwhile.

board_pid=
board_errors=

# Whether the board at LINK answers: a reset frame (no trailer, address 15,
# changes nothing) gets OK.
board_answers() {
  local link=$1 fd reply=
  { exec {fd}<>"$link"; } 2>/dev/null || return 1
  stty -F "$link" raw -echo 2>/dev/null || true
  # Read by head, not by the shell's read, which sets a terminal's modes of
  # its own (a carriage return would come as a line feed).
  if { printf ':0Freboot\r' >&"$fd"; } 2>/dev/null; then
    reply=$(timeout 2 head -c 3 <&"$fd" 2>/dev/null) || true
  fi
  exec {fd}>&-
  [ "$reply" = $'OK\r' ]
}

# Whether LINK is this board's: its lock file names the board's pid. A link
# left by a killed board, or held by another live one, is not.
board_holds() {
  local link=$1 pid=$2 record=
  [ -L "$link" ] && [ -r "$link.lock" ] || return 1
  read -r record _ <"$link.lock" 2>/dev/null || true
  [ "$record" = "$pid" ]
}

start_board() {
  local board=$1 link=$2 status=0 message
  local deadline=$((SECONDS + ${BREVIKON_BOARD_WAIT:-10}))
  board_errors=$(mktemp)
  "$board" --link "$link" --quiet 2>"$board_errors" &
  board_pid=$!
  while :; do
    if ! kill -0 "$board_pid" 2>/dev/null; then
      wait "$board_pid" || status=$?
      message=$(cat "$board_errors")
      board_pid=
      {
        echo "No virtual board: brevikon-board could not start at $link (status $status):"
        echo "  ${message:-it said nothing}"
        echo "The window starts alone."
      } >&2
      return 1
    fi
    if board_holds "$link" "$board_pid" && board_answers "$link"; then
      echo "A virtual board (address 15) answers at $link: pick it in Config, then Open."
      return 0
    fi
    if [ "$SECONDS" -ge "$deadline" ]; then
      stop_board
      {
        echo "No virtual board: brevikon-board did not answer at $link within ${BREVIKON_BOARD_WAIT:-10} s."
        echo "The window starts alone."
      } >&2
      return 1
    fi
    sleep 0.1
  done
}

stop_board() {
  if [ -n "$board_pid" ]; then
    kill -TERM "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
    board_pid=
  fi
  if [ -n "$board_errors" ]; then
    cat "$board_errors" >&2 2>/dev/null || true
    rm -f "$board_errors"
    board_errors=
  fi
}
