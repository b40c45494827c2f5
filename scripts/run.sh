#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the window. Beside it runs a
# virtual board linked at /dev/ttyBrevikonBoard, stopped when the window
# closes; BREVIKON_BOARD=0 starts the window alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brevikon brevikon-board

if [ "${BREVIKON_BOARD:-1}" = 0 ]; then
  exec ./build/ui/brevikon
fi

board_link=/dev/ttyBrevikonBoard
./build/board/brevikon-board --link "$board_link" --quiet &
board_pid=$!
stop_board() {
  kill -TERM "$board_pid" 2>/dev/null || true
  wait "$board_pid" 2>/dev/null || true
}
trap stop_board EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

for _ in $(seq 50); do
  [ -L "$board_link" ] && break
  kill -0 "$board_pid" 2>/dev/null || break
  sleep 0.1
done
if [ -L "$board_link" ]; then
  echo "A virtual board (address 15) answers at $board_link: pick it in Config, then Open."
else
  echo "No virtual board: $board_link could not be made; the window starts alone." >&2
fi

status=0
./build/ui/brevikon || status=$?
exit "$status"
