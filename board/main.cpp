// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-board: a virtual display board on a pseudo-terminal or a serial
// port.
#include <csignal>
#include <cstdio>
#include <span>
#include <string>

#include "board/board_args.h"
#include "board/serve.h"
#include "link/std_streams.h"

int main(int argc, char** argv) {
    using namespace brevikon::board;
    // No pseudo-terminal or port opened later takes a closed standard
    // stream's number: the state would be written into the line.
    brevikon::FillClosedStandardStreams();
    // A reader that went away is an output failure (EPIPE), status 1.
    std::signal(SIGPIPE, SIG_IGN);
    BoardOptions options;
    try {
        options = ParseBoardArgs(std::span<const char* const>(
            argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "brevikon-board: %s (try --help)\n", e.what());
        return 2;
    }
    if (options.help || options.version) {
        const std::string usage = options.help ? BoardUsageText() : BoardVersionText();
        if (std::fwrite(usage.data(), 1, usage.size(), stdout) == usage.size() &&
            std::fflush(stdout) == 0)
            return 0;
        std::perror("brevikon-board: cannot write to standard output");
        return 1;
    }
    InstallStopHandlers();
    StateOutput out(options.quiet);
    VirtualBus board(options.addresses, options.proto);
    return options.port.empty() ? ServePty(board, options, out) : ServePort(board, options, out);
}
