// SPDX-License-Identifier: GPL-3.0-or-later
#include <unistd.h>

#include "cli/cli_console.h"

namespace brevikon::cli {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void PrepareStandardStreams() {}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

}  // namespace brevikon::cli
