// brevikon-cli: prints, sends and checks the frames of display-board commands.
#include <span>

#include "cli/cli_run.h"

int main(int argc, char** argv) {
    return brevikon::cli::RunCli(
        std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
}
