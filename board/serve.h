// The board's two ways onto a line: a pseudo-terminal pair of its own, or an
// existing serial device. Both run until SIGINT, SIGTERM or SIGHUP.
#pragma once

#include <string>

#include "board/board_args.h"
#include "board/virtual_board.h"

namespace brevikon::board {

// Standard output for the state: remembers the first failure.
class StateOutput {
  public:
    explicit StateOutput(bool quiet) : quiet_(quiet) {}
    // Always written, --quiet or not (the path to open).
    void Essential(const std::string& text);
    // The state, unless --quiet.
    void State(const VirtualBoard& board);
    bool Failed() const { return error_ != 0; }
    // Reports the failure on standard error; returns the exit status 1.
    int ReportFailure() const;

  private:
    bool quiet_;
    int error_ = 0;
};

// Makes SIGINT, SIGTERM and SIGHUP end the serving loops.
void InstallStopHandlers();

// Serves a new pseudo-terminal pair; links options.link to its far side when
// given, else prints the far side's path. Returns the exit status.
int ServePty(VirtualBoard& board, const BoardOptions& options, StateOutput& out);

// Serves options.port at 9600 8N1. Returns the exit status.
int ServePort(VirtualBoard& board, const BoardOptions& options, StateOutput& out);

}  // namespace brevikon::board
