// The command line of brevikon-cli, parsed into plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/fields.h"
#include "protocol/frame.h"
#include "link/serial_port.h"

namespace brevikon::cli {

struct CliOptions {
    bool help = false;
    std::string addrText = "15";  // the address box's text, UTF-8 as typed
    TProtoVariant proto = pvCs8;
    std::int32_t brightPosition = 101;
    std::optional<LocalTime> time;  // none: the clock when the frame is built
    bool wire = false;
    Command command = Command::RST;
    std::vector<std::string> fields;  // texts of the command's boxes, UTF-8 as typed
    std::string port;                 // --port: send through this device; empty: print only
    TBaudRate baud = br9600;          // --baud
    int listenMs = 500;               // --listen: how long replies are awaited
};

// A malformed command line; what() is one line for standard error.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses the arguments after the program name. Throws UsageError.
CliOptions ParseArgs(std::span<const char* const> args);

std::string UsageText();

}  // namespace brevikon::cli
