// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of brevikon-board, parsed into plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "link/serial_port.h"
#include "protocol/frame.h"

namespace brevikon::board {

struct BoardOptions {
    bool help = false;
    std::int32_t address = 15;
    std::optional<TProtoVariant> proto;  // none: "any"
    std::string link;                    // --link: the path to link to the pseudo-terminal
    std::string port;                    // --port: serve this serial device instead
    Rs485Settings rs485;                 // --rs485[=SETTINGS], with --port
    bool quiet = false;
};

// A malformed command line; what() is one line for standard error.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError.
BoardOptions ParseBoardArgs(std::span<const char* const> args);

std::string BoardUsageText();

}  // namespace brevikon::board
