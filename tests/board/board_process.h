// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-board as a child process, the way scripts/run.sh starts it: its
// standard output read as it comes, ended by a signal.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevikon::test {

using std::chrono::milliseconds;

// A fresh directory under /tmp, removed with what it holds.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

class BoardProcess {
  public:
    struct Launch {
        // A program that runs the board (such as nohup), with its arguments;
        // looked up in PATH.
        std::vector<std::string> through;
        // The board's standard output when given (Out() then stays empty).
        int stdoutFd = -1;
    };

    explicit BoardProcess(std::vector<std::string> args) : BoardProcess(std::move(args), Launch{}) {}
    BoardProcess(std::vector<std::string> args, Launch launch);
    // Kills the board if it still runs.
    ~BoardProcess();
    BoardProcess(const BoardProcess&) = delete;
    BoardProcess& operator=(const BoardProcess&) = delete;

    // Standard output so far, after reading until `needle` has come (or
    // `timeout` has passed).
    const std::string& OutputUntil(std::string_view needle,
                                   milliseconds timeout = milliseconds(5000));
    // Sends `signal` and waits for the end: the exit status, or -1 when the
    // board did not exit normally (or took more than 5 s).
    int Stop(int signal);
    // Waits for the board to end by itself.
    int Wait(milliseconds timeout = milliseconds(5000));
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }
    pid_t Pid() const { return pid_; }

  private:
    // Reads what has come on both pipes, waiting up to `ms`; false at the end
    // of both.
    bool Drain(int ms);

    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    int status_ = -1;
    std::string out_;
    std::string err_;
};

// Waits until `path` exists.
bool WaitForPath(const std::string& path, milliseconds timeout = milliseconds(30000));

}  // namespace brevikon::test
