#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds, and starts the window. Beside it runs a
# virtual board linked at /dev/ttyBrevikonBoard, which ends with the window's
# process; BREVIKON_BOARD=0 starts the window alone. When the board cannot
# start, it says why and the window starts alone (scripts/start-board.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
source scripts/build-flags.sh

cmake -S . -B build "${main_build_options[@]}" >/dev/null
cmake --build build -j "$(nproc)" --target brevikon brevikon-board

source scripts/start-board.sh
run_window ./build/board/brevikon-board /dev/ttyBrevikonBoard ./build/ui/brevikon
