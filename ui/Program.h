// SPDX-License-Identifier: GPL-3.0-or-later
// The program's run from start to end: the application object, the main
// window, the signal watch, the message loop.
#pragma once

#include <functional>
#include <string>

namespace brevikon {

class TForm1;

// The command line: --port NAME (or --port=NAME), --version, --help.
struct ProgramOptions {
    std::string port;
    bool version = false;
    bool help = false;
    std::string error;  // a usage error, for people
};
ProgramOptions ParseProgramOptions(int argc, char** argv);

// Returns 0, or 2 after a usage error (said on standard error). `started`, if given, runs once the window is shown, before the
// loop (a test's hook).
int RunProgram(int argc, char** argv, const std::function<void(TForm1&)>& started = {});

}  // namespace brevikon
