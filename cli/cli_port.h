// Sending the frame through a serial port and listening for replies.
#pragma once

#include <functional>
#include <string>

#include "cli/cli_args.h"
#include "protocol/frame.h"

namespace brevikon::cli {

// Opens options.port with the tool's start settings at options.baud, hands
// the frame's log line to `print`, writes the wire text, then hands over each
// line received within options.listenMs milliseconds (as the log holds it:
// Windows-1251, ending in "[0D]") and closes the port. Throws EComPort.
void SendAndListen(const CliOptions& options, const Frame& frame,
                   const std::function<void(const std::string& line)>& print);

}  // namespace brevikon::cli
