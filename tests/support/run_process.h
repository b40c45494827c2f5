// SPDX-License-Identifier: GPL-3.0-or-later
// Runs a program as a child process, the way a script would, and collects
// what it prints.
#pragma once

#include <string>
#include <vector>

namespace brevikon::test {

struct ProcessRun {
    int status = -1;  // exit status, or -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs `program` with exactly `args` (no shell), standard input from
// /dev/null. Standard output goes to `stdoutFd` when one is given (and `out`
// stays empty), else it is collected. A process still running after 120 s is
// killed and reported as a test failure.
ProcessRun RunProcess(const std::string& program, std::vector<std::string> args,
                      int stdoutFd = -1);

}  // namespace brevikon::test
