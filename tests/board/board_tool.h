// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's side of the line to brevikon-board: the port layer on the
// board's pseudo-terminal, sending frames and taking the replies.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "protocol/frame.h"

namespace brevikon::test {

class Tool {
  public:
    explicit Tool(const std::string& path);

    // Sends `wire` and returns what comes back up to the first carriage
    // return, or whatever came within `wait`.
    std::string Ask(std::string_view wire,
                    std::chrono::milliseconds wait = std::chrono::milliseconds(3000));
    // Sends without waiting for replies; returns the bytes taken.
    int Send(std::string_view wire) { return port_.WriteStr(wire); }
    // A frame expected to get no answer: waits a while for one.
    std::string AskSilent(std::string_view wire) {
        return Ask(wire, std::chrono::milliseconds(300));
    }

  private:
    TComPort port_;
    std::string got_;
};

// The wire text of a frame: `body` completed under `proto`.
std::string Wire(std::string_view body, TProtoVariant proto = pvCs8);

}  // namespace brevikon::test
