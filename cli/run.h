// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli as a whole: the arguments in, the exit status out.
#pragma once

#include <span>

namespace brevikon::cli {

// Exit statuses.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailure = 1;  // the port or standard output failed
inline constexpr int kExitUsage = 2;
inline constexpr int kExitCheckFailed = 3;

// Runs the program on the arguments after its name; messages go to standard
// error. Returns the exit status.
int RunCli(std::span<const char* const> args);

}  // namespace brevikon::cli
