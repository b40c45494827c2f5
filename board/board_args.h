// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of brevikon-board, parsed into plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "protocol/frame.h"

namespace brevikon::board {

struct BoardOptions {
    bool help = false;
    bool version = false;  // --version
    // One board per address, in the order given; a repeated address is a
    // second board there.
    std::vector<std::int32_t> addresses{15};
    std::optional<TProtoVariant> proto;  // none: "any"
    std::string link;                    // --link: the path to link to the pseudo-terminal
    std::string port;                    // --port: serve this serial device instead
    TBaudRate baud = br9600;             // --baud: the rate of --port
    Rs485Settings rs485;                 // --rs485[=SETTINGS], with --port
    bool quiet = false;
};

// A malformed command line; what() is one line for standard error.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// At most this many boards on one bus.
inline constexpr std::size_t kMaxBoards = 4096;

// Parses the arguments after the program name. Throws UsageError.
BoardOptions ParseBoardArgs(std::span<const char* const> args);

std::string BoardUsageText();
// --version: the program's name and the version the packages carry.
std::string BoardVersionText();

}  // namespace brevikon::board
