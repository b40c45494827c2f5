// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli: prints, sends and checks the frames of display-board commands.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "script/console.h"
#include "script/match.h"
#include "cli/run.h"

int main(int argc, char** argv) {
    using namespace brevikon::cli;
    using namespace brevikon::script;
    PrepareStandardStreams();
    const std::vector<std::string> args = CommandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    pointers.reserve(args.size());
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    const int status = RunCli(std::span<const char* const>(pointers));
    // A match an expect gave up may still be running on its thread: end
    // without tearing down what it uses.
    if (AbandonedMatchRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}
