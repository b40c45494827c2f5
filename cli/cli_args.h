// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of brevikon-cli, parsed into plain values. The options
// are one table (cli_args.cpp), from which both the parser and --help work.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "link/serial_port.h"
#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/frame.h"

namespace brevikon::cli {

// What the program does after its options.
enum class Mode {
    Frame,    // COMMAND [FIELD...]: print one frame, or send it with --port
    Script,   // script FILE: run a scripted session on --port
    Decode,   // decode: read log lines on standard input, print JSON
    Monitor,  // monitor: print what --port receives until interrupted
    Ports,    // ports: list the serial ports
};

struct CliOptions {
    bool help = false;
    Mode mode = Mode::Frame;
    std::string addrText = "15";  // the address box's text, UTF-8 as typed
    TProtoVariant proto = pvCs8;
    std::int32_t brightPosition = 101;
    std::optional<LocalTime> time;  // none: the clock when the frame is built
    bool wire = false;
    Command command = Command::RST;
    std::vector<std::string> fields;  // texts of the command's boxes, UTF-8 as typed
    std::string port;                 // --port: send through this device; empty: print only
    TBaudRate baud = br9600;          // --baud
    Rs485Settings rs485;              // --rs485[=SETTINGS]
    int listenMs = 500;               // --listen: how long replies are awaited
    bool timestamps = false;          // --timestamps: local time before each line
    bool json = false;                // --json (monitor): decode's objects
    std::string scriptFile;           // script FILE; "-" is standard input
};

// A malformed command line or script; what() is one line for standard error.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError.
CliOptions ParseArgs(std::span<const char* const> args);

// The values of --proto, --bright and of a FIELD, also as a script gives them.
// `what` names the source in the message ("--proto", "proto").
TProtoVariant ParseProto(std::string_view text, std::string_view what);
std::int32_t ParseBright(std::string_view text, std::string_view what);
// The FIELDs of `command`: at most its number of fields, no line breaks.
void CheckFields(Command command, std::span<const std::string> fields);

// --help, made from the option table.
std::string UsageText();

}  // namespace brevikon::cli
