// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry: --port NAME, --version, --help (ui/Program.h).
#include "ui/Program.h"

int main(int argc, char** argv) {
    return brevikon::RunProgram(argc, argv);
}
