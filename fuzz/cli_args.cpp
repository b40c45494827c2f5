// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli's argument parser, in-process, on any argument vector (the
// input split at NUL bytes): it either gives options or throws UsageError;
// any other exception or a crash is a fault. Options it accepts hold no
// field with a line break, which would split the frame on the wire, and no
// RS-485 settings that never switch RTS or wait past the longest delay.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_args.h"
#include "link/rs485.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> args;
    for (std::size_t from = 0; from <= input.size() && args.size() < 32;) {
        const std::size_t end = std::min(input.find('\0', from), input.size());
        args.push_back(input.substr(from, end - from));
        from = end + 1;
    }
    std::vector<const char*> argv;
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
        const brevikon::cli::CliOptions options = brevikon::cli::ParseArgs(argv);
        for (const std::string& field : options.fields)
            if (field.find_first_of("\r\n") != std::string::npos) std::abort();
        const brevikon::Rs485Settings& rs485 = options.rs485;
        if (rs485.enabled &&
            (rs485.rtsOnSend == rs485.rtsAfterSend || rs485.delayBeforeMs < 0 ||
             rs485.delayAfterMs < 0 || rs485.delayBeforeMs > brevikon::kMaxRs485DelayMs ||
             rs485.delayAfterMs > brevikon::kMaxRs485DelayMs))
            std::abort();
    } catch (const brevikon::cli::UsageError& error) {
        if (std::string(error.what()).empty()) std::abort();
    }
    return 0;
}
