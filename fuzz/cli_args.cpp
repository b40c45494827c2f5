// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli's argument parser, in-process, on any argument vector (the
// input split at NUL bytes): it either gives options or throws UsageError;
// any other exception or a crash is a fault. Options it accepts hold no
// field with a line break (also in scan's probe), which would split the
// frame on the wire, no probe that moves or restarts every board, no TEXT that Windows-1251 cannot carry and no time
// that the DT frame cannot, and no
// RS-485 settings that never switch RTS or wait past the longest delay.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/args.h"
#include "protocol/commands.h"
#include "protocol/cp1251.h"
#include "protocol/fields.h"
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
        for (const auto* fields : {&options.fields, &options.probeFields})
            for (const std::string& field : *fields)
                if (field.find_first_of("\r\n") != std::string::npos) std::abort();
        // A TEXT accepted is one Windows-1251 carries: it comes back unchanged.
        const brevikon::CommandInfo& info = brevikon::Info(options.command);
        for (std::size_t i = 0; i < options.fields.size(); ++i)
            if (info.fields()[i].kind == brevikon::FieldKind::Text &&
                brevikon::Cp1251ToUtf8(brevikon::Utf8ToCp1251(options.fields[i])) !=
                    options.fields[i])
                std::abort();
        // A time accepted is one the DT frame carries without wrapping round.
        if (options.time) {
            const brevikon::LocalTime& t = *options.time;
            const long long seconds =
                brevikon::DaysSince2000(t.year, t.month, t.day) * 86400LL + t.hour * 3600LL +
                t.minute * 60LL + t.second;
            if (seconds < 0 || seconds > 0xFFFFFFFFLL ||
                brevikon::ClockValue(t) != static_cast<std::uint32_t>(seconds))
                std::abort();
        }
        // scan never sends a probe that moves or restarts every board.
        if (options.probeCommand == brevikon::Command::SetCfg ||
            options.probeCommand == brevikon::Command::RST)
            std::abort();
        // The notes on numbers read in part are made for any text.
        brevikon::script::FieldNotes(options.command, options.fields);
        brevikon::cli::ProbeNotes(options);
        brevikon::script::NumberNote("--addr", options.addrText);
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
