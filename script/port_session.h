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

namespace brevikon::script {

// A failure of the port; what() names the device and says what went wrong,
// e.g. "/dev/ttyUSB0: Unable to open com port (win error code: 13): Permission denied".
class PortFailure : public std::runtime_error {
  public:
    explicit PortFailure(const std::string& what, bool stopped = false)
        : std::runtime_error(what), stopped_(stopped) {}
    // A stop signal ended what the port was doing (a gateway's slow opening).
    bool Stopped() const { return stopped_; }

  private:
    bool stopped_;
};

// How a Listen ended.
enum class ListenEnd { Done, TimeUp, Stopped };

// One received line as the log holds it (Windows-1251, control bytes
// bracketed, ending in "[0D]"). A line of more than kMaxReceivedLine
// received bytes is handed over cut there, and the rest of it, up to its
// carriage return, is left out.
struct ReceivedLine {
    std::string text;
    bool cut = false;
    std::chrono::steady_clock::time_point at{};  // when its carriage return came
};
inline constexpr std::size_t kMaxReceivedLine = 1u << 20;

class PortSession {
  public:
    using Clock = std::chrono::steady_clock;
    using LineHandler = std::function<void(const ReceivedLine& line)>;

    // The port `name` (as --port takes it) at the tool's start settings,
    // `rate` and, if switched on, RS-485 direction control.
    PortSession(const std::string& name, TBaudRate rate, const Rs485Settings& rs485 = {});

    // The port as messages name it (TComPort::ShownName).
    const std::string& Device() const { return device_; }

    // Opens the port and discards what was waiting in its input before: the
    // late replies to an earlier session are not this one's. Throws PortFailure.
    void Open();
    void SetBaudRate(TBaudRate rate);
    // Writes the wire text. Throws PortFailure, also when the write ran out
    // of time before the device took every byte. Returns false, with the
    // frame perhaps cut short, when a stop signal ended the write.
    bool Send(const Frame& frame);
    // Hands every received line to `onLine` in the order of arrival, until
    // `done` holds (asked at the start and after each line), `deadline` has
    // passed (Clock::time_point::max(): no limit) or a stop signal came.
    // Throws PortFailure when the port hangs up or stops receiving; the lines
    // taken in before that are handed over first.
    ListenEnd Listen(Clock::time_point deadline, const LineHandler& onLine,
                     const std::function<bool()>& done = {});
    // What a reply takes beyond the line: a network port's round trip,
    // measured while connecting; 0 for a local port.
    int RoundTripMs() const { return port_.RoundTripMs(); }
    // Takes in what the driver already holds, without waiting, and hands
    // every line received so far to `onLine`, however late it is: what came
    // while the process was stopped is not left for the next listener.
    // Throws PortFailure when the port has hung up, after handing over the
    // lines taken in before.
    ListenEnd TakeWaiting(const LineHandler& onLine);
    // When the last bytes came in (the opening, if none came yet).
    Clock::time_point LastReceived() const { return lastReceived_; }
    // The received bytes that no carriage return has closed yet, as the log
    // shows them, without "[0D]"; empties them.
    std::string TakeUnfinished();
    // Waits until the device has sent what it was given, for at most about
    // a write's time-out, or until a stop signal; then closes the port
    // (exclusive use ends, the device's settings go back). Throws PortFailure.
    void Close();

  private:
    [[noreturn]] void Fail(const EComPort& error) const;
    // "DEVICE: ", as a message begins.
    std::string Named() const;

    void TakeIn(std::string_view bytes);
    // The port's write time-out for a text of `bytes` bytes.
    long long WriteTimeoutMs(std::size_t bytes) const;

    TComPort port_;
    std::string device_;
    std::string rxLine_;
    std::size_t rxBytes_ = 0;  // received bytes of rxLine_
    bool skipping_ = false;    // the rest of a cut line, up to its CR
    Clock::time_point lastReceived_ = Clock::now();
    std::deque<ReceivedLine> lines_;  // taken in, not yet handed over
};

}  // namespace brevikon::script
