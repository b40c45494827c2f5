// SPDX-License-Identifier: GPL-3.0-or-later
// The board's two ways onto a line: a pseudo-terminal pair of its own, or an
// existing serial device. Both run until SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <chrono>
#include <string>

#include "board/board_args.h"
#include "board/virtual_board.h"

namespace brevikon::board {

// Standard output for the state: remembers the first failure. Under a flood
// of changes the state is printed at most every kInterval; the last one is
// held back until then, never lost.
class StateOutput {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{200};

    explicit StateOutput(bool quiet) : quiet_(quiet) {}
    // Always written, --quiet or not (the path to open).
    void Essential(const std::string& text);
    // The state now, unless --quiet.
    void State(const VirtualBoard& board);
    // After the board may have changed: prints its state if it changed and
    // the interval allows. Returns the milliseconds until a held-back state
    // is due (call again then), or -1 when none is held back.
    int Update(VirtualBoard& board, Clock::time_point now = Clock::now());
    // Prints a held-back state at once.
    void Flush(const VirtualBoard& board);
    bool Failed() const { return error_ != 0; }
    // Reports the failure on standard error; returns the exit status 1.
    int ReportFailure() const;

  private:
    bool quiet_;
    int error_ = 0;
    bool held_ = false;
    Clock::time_point last_{};
};

// Makes SIGINT, SIGTERM and SIGHUP end the serving loops.
void InstallStopHandlers();

// Serves a new pseudo-terminal pair; links options.link to its far side when
// given, else prints the far side's path. Returns the exit status.
int ServePty(VirtualBoard& board, const BoardOptions& options, StateOutput& out);

// Serves options.port at 9600 8N1. Returns the exit status.
int ServePort(VirtualBoard& board, const BoardOptions& options, StateOutput& out);

}  // namespace brevikon::board
