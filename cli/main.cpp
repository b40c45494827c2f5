// brevikon-cli: prints the frame of one display-board command.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "cli/cli_console.h"
#include "cli/cli_frame.h"
#include "cli/cli_port.h"
#include "protocol/cp1251.h"

namespace {

bool WriteStdout(const std::string& bytes) {
    return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size() &&
           std::fflush(stdout) == 0;
}

int OutputFailed(int err) {
    std::fprintf(stderr, "brevikon-cli: cannot write to standard output: %s\n", std::strerror(err));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brevikon;
    // A reader that went away is an output failure like any other (EPIPE),
    // reported with status 1 rather than ending the process by a signal.
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    cli::PrepareStandardStreams();
    const std::vector<std::string> args = cli::CommandLineArguments(argc, argv);
    std::vector<const char*> argPointers;
    for (const std::string& arg : args) argPointers.push_back(arg.c_str());
    cli::CliOptions options;
    try {
        options = cli::ParseArgs(std::span<const char* const>(argPointers));
    } catch (const cli::UsageError& e) {
        std::fprintf(stderr, "brevikon-cli: %s (try --help)\n", e.what());
        return 2;
    }
    if (options.help) return WriteStdout(cli::UsageText()) ? 0 : OutputFailed(errno);

    const Frame frame = cli::BuildFrame(options);
    if (!options.port.empty()) {
        // Log lines are shown to people: bytes from 0x80 as Windows-1251 characters.
        int outputError = 0;
        try {
            cli::SendAndListen(options, frame, [&](const std::string& line) {
                if (outputError == 0 && !WriteStdout(Cp1251ToUtf8(line) + "\n")) outputError = errno;
            });
        } catch (const EComPort& e) {
            std::fprintf(stderr, "brevikon-cli: %s\n", e.what());
            return 1;
        }
        return outputError == 0 ? 0 : OutputFailed(outputError);
    }
    // The log line is shown to people: its bytes from 0x80 as Windows-1251 characters.
    const std::string out = options.wire ? frame.wire : Cp1251ToUtf8(frame.logLine) + "\n";
    return WriteStdout(out) ? 0 : OutputFailed(errno);
}
