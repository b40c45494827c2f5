// SPDX-License-Identifier: GPL-3.0-or-later
// The program's run from start to end: the application object, the main
// window, the signal watch, the message loop.
#pragma once

#include <functional>

namespace brevikon {

class TForm1;

// Takes no arguments beyond the program's own name; always returns exit
// status 0. `started`, if given, runs once the window is shown, before the
// loop (a test's hook).
int RunProgram(int argc, char** argv, const std::function<void(TForm1&)>& started = {});

}  // namespace brevikon
