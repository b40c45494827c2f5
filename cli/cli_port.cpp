// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_port.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>
#include <vector>

#include "link/rx_line.h"

namespace brevikon::cli {

// Turns the bytes of one serial port into whole lines and hands them on in order. The receive
// callback set here gathers bytes in rxLine_ and queues each completed line in lines_; Listen
// waits on the port and empties that queue. Errors of the port's own class leave as PortFailure by
// way of Fail.
PortSession::PortSession(const std::string& name, TBaudRate rate)
    : device_(TComPort::DevicePath(name)) {
    port_.SetPort(name);
    port_.SetBaudRate(rate);
    port_.SetOnRxChar([this](TComPort& sender, int count) {
        std::string buf(static_cast<std::size_t>(count), '\0');
        // Read may give fewer bytes than announced; the rest of the zero filling must not reach
        // AssembleRx.
        buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
        std::vector<std::string> completed;
        AssembleRx(rxLine_, buf, completed);
        for (std::string& line : completed) lines_.push_back(std::move(line));
    });
}

void PortSession::Fail(const EComPort& error) const {
    // Keeps the port's own text, which scripts may match, and adds the
    // system's reason for its error number.
    std::string message = device_ + ": " + error.what();
    if (error.ErrorCode() != 0) message += std::string(": ") + OsErrorText(error.ErrorCode());
    throw PortFailure(message);
}

void PortSession::Open() {
    try {
        port_.Open();
    } catch (const EComPort& e) {
        Fail(e);
    }
}

void PortSession::SetBaudRate(TBaudRate rate) {
    try {
        port_.SetBaudRate(rate);
    } catch (const EComPort& e) {
        Fail(e);
    }
}

void PortSession::Send(const Frame& frame) {
    try {
        port_.WriteStr(frame.wire);
    } catch (const EComPort& e) {
        Fail(e);
    }
}

ListenEnd PortSession::Listen(Clock::time_point deadline, const LineHandler& onLine,
                              const std::function<bool()>& done) {
    const auto handOver = [&] {
        while (!lines_.empty()) {
            // The line leaves the queue before onLine runs, so a handler that throws is not given
            // it twice. Lines behind it wait for the next Listen.
            const std::string line = std::move(lines_.front());
            lines_.pop_front();
            onLine(line);
            if (done && done()) return true;
        }
        return false;
    };
    // Lines left from an earlier Listen go first, and a condition that already holds returns
    // without waiting.
    if (handOver() || (done && done())) return ListenEnd::Done;
    for (;;) {
        if (TComPort::Interrupted()) return ListenEnd::Stopped;
        int waitMs = -1;
        if (deadline != Clock::time_point::max()) {
            // Rounded up, so 0.4 ms left waits 1 ms instead of spinning on waits of 0. A deadline
            // already past gives 0, which still looks at the port once.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
        }
        const bool receiving = port_.WaitEvents(waitMs);
        if (handOver()) return ListenEnd::Done;
        if (!receiving)
            throw PortFailure(device_ + ": the port hung up; nothing more can be received");
        // The clock is asked again because a wait can end early on an event.
        if (waitMs >= 0 && Clock::now() >= deadline) return ListenEnd::TimeUp;
    }
}

std::string PortSession::TakeUnfinished() {
    return std::exchange(rxLine_, std::string());
}

void PortSession::Close() {
    try {
        port_.Close();
    } catch (const EComPort& e) {
        Fail(e);
    }
}

}  // namespace brevikon::cli
