// SPDX-License-Identifier: GPL-3.0-or-later
// The board's two ways onto a line: a pseudo-terminal pair of its own, or an
// existing serial device. Both run until SIGINT, SIGTERM or SIGHUP.
#pragma once

#include "board/board_args.h"
#include "board/state_output.h"
#include "board/virtual_bus.h"

namespace brevikon::board {

// Makes SIGINT, SIGTERM and SIGHUP end the serving loops; one that was
// ignored when the board started (nohup) stays ignored.
void InstallStopHandlers();

// Serves a new pseudo-terminal pair; links options.link to its far side when
// given, else prints the far side's path. Returns the exit status.
int ServePty(VirtualBus& board, const BoardOptions& options, StateOutput& out);

// Serves options.port at options.baud, 8N1. Returns the exit status.
int ServePort(VirtualBus& board, const BoardOptions& options, StateOutput& out);

}  // namespace brevikon::board
