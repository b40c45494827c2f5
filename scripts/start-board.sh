#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the virtual board beside the window, for scripts/run.sh. Sourced;
# defines run_window, start_board and stop_board.
#
# run_window BOARD LINK WINDOW [ARG...]: starts the board at LINK (unless
# BREVIKON_BOARD=0), then becomes the window (exec), whether or not the board
# answers. The board is this process's child with a parent-death signal, so
# it ends when the window's process does, however that ends (SIGKILL too).
#
# start_board BOARD LINK: runs BOARD --link LINK --quiet in the background
# and waits until that board answers a frame at LINK, or ends, or
# BREVIKON_BOARD_WAIT seconds (default 10) have passed. Says which: on
# standard output when it answers (return 0, its pid in board_pid), on
# standard error when it could not start (return 1, no board left running;
# the board's own message is on standard error too, before it). A board that
# an earlier run left at LINK, its window gone, is ended first.
# stop_board: ends a board that start_board started.

board_pid=

# Whether the board at LINK answers: a reset frame (no trailer, address 15,
# changes nothing) gets OK.
board_answers() {
  local link=$1 fd reply=
  # Only a terminal there: opening a missing path would make a file of it.
  [ -c "$link" ] || return 1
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

# The seconds to wait for the board: BREVIKON_BOARD_WAIT when it is a whole
# number from 1 to 3600, else 10 with a word about it. The value is never
# evaluated as shell arithmetic.
board_wait_seconds() {
  local value=${BREVIKON_BOARD_WAIT-}
  if [ -z "$value" ]; then
    board_wait=10
  elif [[ $value =~ ^[0-9]{1,4}$ ]] && ((10#$value >= 1 && 10#$value <= 3600)); then
    board_wait=$((10#$value))
  else
    echo "BREVIKON_BOARD_WAIT=$value is not a whole number of seconds from 1 to 3600; waiting 10 s." >&2
    board_wait=10
  fi
}

# The time now, in hundredths of a second since the machine started (a
# clock that a change of the date does not move).
now_cs() {
  local up
  read -r up _ </proc/uptime
  up=${up//[!0-9]/}
  echo "$((10#$up))"
}

# Whether process PID runs (an ended one its parent has not yet reaped does
# not).
process_runs() {
  local state
  state=$(sed -n 's/^State:[[:space:]]*//p' "/proc/$1/status" 2>/dev/null) || return 1
  [ -n "$state" ] && [[ $state != [ZX]* ]]
}

# A board that start_board started in a run whose window is gone (it was
# killed before the board learnt of it) still holding LINK: ended, with a
# word, so this run's board can take the link. Boards of live runs, and any
# started otherwise, are left alone.
end_left_behind_board() {
  local link=$1 pid= owner parent
  [ -r "$link.lock" ] || return 0
  read -r pid _ <"$link.lock" 2>/dev/null || return 0
  [[ $pid =~ ^[1-9][0-9]{0,9}$ ]] || return 0
  [ "$(cat "/proc/$pid/comm" 2>/dev/null)" = brevikon-board ] || return 0
  owner=$(tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | sed -n 's/^BREVIKON_BOARD_OWNER=//p') || true
  parent=$(sed -n 's/^PPid:[[:space:]]*//p' "/proc/$pid/status" 2>/dev/null) || true
  [ -n "$owner" ] && [ -n "$parent" ] && [ "$owner" != "$parent" ] || return 0
  echo "brevikon-board (pid $pid), left at $link by an earlier run whose window is gone, is ended."
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 30); do
    process_runs "$pid" || return 0
    sleep 0.1
  done
  # A board killed outright leaves its link to the next one to take over.
  kill -KILL "$pid" 2>/dev/null || true
  for _ in $(seq 30); do
    process_runs "$pid" || return 0
    sleep 0.1
  done
}

start_board() {
  local board=$1 link=$2 status=0 deadline board_wait
  board_wait_seconds
  end_left_behind_board "$link"
  # The deadline in hundredths of a second: bash's SECONDS counts whole
  # seconds, and a wait counted in them ends up to a second early.
  deadline=$(( $(now_cs) + board_wait * 100 ))
  # The board gets SIGTERM when this shell ends, and carries this shell's
  # pid so that a later run can tell it was left behind all the same (a
  # shell killed before the board set that up). The pid is taken here: an
  # expansion in the background command would give the child's.
  local owner=$BASHPID
  BREVIKON_BOARD_OWNER=$owner setpriv --pdeathsig TERM -- "$board" --link "$link" --quiet &
  board_pid=$!
  while :; do
    if ! kill -0 "$board_pid" 2>/dev/null; then
      wait "$board_pid" || status=$?
      board_pid=
      echo "No virtual board: brevikon-board could not start at $link (status $status). The window starts alone." >&2
      return 1
    fi
    if board_holds "$link" "$board_pid" && board_answers "$link"; then
      echo "A virtual board (address 15) answers at $link: pick it in Config, then Open."
      return 0
    fi
    if (( $(now_cs) >= deadline )); then
      stop_board
      echo "No virtual board: brevikon-board did not answer at $link within $board_wait s. The window starts alone." >&2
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
}

run_window() {
  local board=$1 link=$2
  shift 2
  case ${BREVIKON_BOARD-1} in
    0) ;;
    1 | '') start_board "$board" "$link" || true ;;
    *)
      echo "BREVIKON_BOARD=${BREVIKON_BOARD} is neither 0 (no board) nor 1; the board starts." >&2
      start_board "$board" "$link" || true
      ;;
  esac
  exec "$@"
}
