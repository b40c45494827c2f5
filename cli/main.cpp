// brevikon-cli: prints the frame of one display-board command.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_frame.h"
#include "cli/cli_port.h"
#include "protocol/cp1251.h"

namespace {

bool WriteStdout(const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brevikon;
    cli::CliOptions options;
    try {
        options = cli::ParseArgs(std::span<const char* const>(
            argv + 1, static_cast<std::size_t>(argc > 0 ? argc - 1 : 0)));
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "brevikon-cli: %s (try --help)\n", e.what());
        return 2;
    }
    if (options.help) return WriteStdout(cli::UsageText()) ? 0 : 1;

    const Frame frame = cli::BuildFrame(options);
    if (!options.port.empty()) {
        // Log lines are shown to people: bytes from 0x80 as Windows-1251 characters.
        bool printed = true;
        try {
            cli::SendAndListen(options, frame, [&](const std::string& line) {
                printed = WriteStdout(Cp1251ToUtf8(line) + "\n") && printed;
            });
        } catch (const EComPort& e) {
            std::fprintf(stderr, "brevikon-cli: %s\n", e.what());
            return 1;
        }
        if (!printed) {
            std::fprintf(stderr, "brevikon-cli: cannot write to standard output\n");
            return 1;
        }
        return 0;
    }
    // The log line is shown to people: its bytes from 0x80 as Windows-1251 characters.
    const std::string out = options.wire ? frame.wire : Cp1251ToUtf8(frame.logLine) + "\n";
    if (!WriteStdout(out)) {
        std::fprintf(stderr, "brevikon-cli: cannot write to standard output: %s\n",
                     std::strerror(errno));
        return 1;
    }
    return 0;
}
