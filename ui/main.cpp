// SPDX-License-Identifier: GPL-3.0-or-later
// The program's entry. Takes no arguments and always ends with exit status 0.
#include "ui/Program.h"

int main(int argc, char** argv) {
    return brevikon::RunProgram(argc, argv);
}
