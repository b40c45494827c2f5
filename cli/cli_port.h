// SPDX-License-Identifier: GPL-3.0-or-later
// One open serial port for the length of a session: opening, sending frames
// and listening, with the failures told as brevikon-cli tells them.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "link/serial_port.h"
#include "protocol/frame.h"

namespace brevikon::cli {

// A failure of the port; what() names the device and says what went wrong,
// e.g. "/dev/ttyUSB0: Unable to open com port (win error code: 13): Permission denied".
class PortFailure : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// How a Listen ended.
enum class ListenEnd { Done, TimeUp, Stopped };

class PortSession {
  public:
    using Clock = std::chrono::steady_clock;
    // Hands over one received line as the log holds it (Windows-1251, ending
    // in "[0D]").
    using LineHandler = std::function<void(const std::string& line)>;

    // The port `name` (as --port takes it) at the tool's start settings and `rate`.
    PortSession(const std::string& name, TBaudRate rate);

    // The device the port name stands for, as messages name it.
    const std::string& Device() const { return device_; }

    // Throws PortFailure.
    void Open();
    void SetBaudRate(TBaudRate rate);
    // Writes the wire text. Throws PortFailure.
    void Send(const Frame& frame);
    // Hands every received line to `onLine` in the order of arrival, until
    // `done` holds (asked at the start and after each line), `deadline` has
    // passed (Clock::time_point::max(): no limit) or a stop signal came.
    // Throws PortFailure when the port hangs up or stops receiving; the lines
    // taken in before that are handed over first.
    ListenEnd Listen(Clock::time_point deadline, const LineHandler& onLine,
                     const std::function<bool()>& done = {});
    // The received bytes that no carriage return has closed yet, as the log
    // shows them, without "[0D]"; empties them.
    std::string TakeUnfinished();
    // Closes the port (exclusive use ends, the device's settings go back).
    // Throws PortFailure.
    void Close();

  private:
    [[noreturn]] void Fail(const EComPort& error) const;

    TComPort port_;
    std::string device_;
    std::string rxLine_;
    std::deque<std::string> lines_;  // taken in, not yet handed over
};

}  // namespace brevikon::cli
