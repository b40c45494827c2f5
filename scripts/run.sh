#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the window. Beside it runs a
# virtual board linked at /dev/ttyBrevikonBoard, stopped when the window
# closes; BREVIKON_BOARD=0 starts the window alone. When the board cannot
# start, it says why and the window starts alone.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target brevikon brevikon-board

if [ "${BREVIKON_BOARD:-1}" = 0 ]; then
  exec ./build/ui/brevikon
fi

source scripts/start-board.sh
trap stop_board EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# Whether or not the board answers, the window starts.
start_board ./build/board/brevikon-board /dev/ttyBrevikonBoard || true

status=0
./build/ui/brevikon || status=$?
exit "$status"
