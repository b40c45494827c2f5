// SPDX-License-Identifier: GPL-3.0-or-later
// A program running as a child process while the test goes on: it can be
// fed standard input, watched and sent signals.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/run_process.h"

namespace brevikon::test {

class ChildProcess {
  public:
    // Starts `program` with exactly `args` (no shell); `input` is its whole
    // standard input.
    ChildProcess(const std::string& program, std::vector<std::string> args, std::string input = {});
    // Kills a child that is still running.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    void Signal(int signal);
    pid_t Pid() const { return pid_; }
    // Standard output so far.
    std::string Output();
    // Waits until standard output holds `text`; false after `timeout`.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds timeout);
    // Waits for the end (a hang past 120 s is killed and is a test failure).
    ProcessRun Wait();

  private:
    void Collect(int outFd, int errFd, int inFd, std::string input);

    pid_t pid_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    ProcessRun run_;
    bool waited_ = false;
};

}  // namespace brevikon::test
