// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/port_session.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "script/text.h"
#include "link/rs485.h"
#include "link/rx_line.h"

namespace brevikon::script {

PortSession::PortSession(const std::string& name, TBaudRate rate, const Rs485Settings& rs485)
    : device_(TComPort::ShownName(name)) {
    port_.SetPort(name);
    port_.SetBaudRate(rate);
    port_.SetRs485(rs485);
    port_.SetOnRxChar([this](TComPort& sender, int count) {
        std::string buf(static_cast<std::size_t>(count), '\0');
        buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
        if (!buf.empty()) lastReceived_ = Clock::now();
        TakeIn(buf);
    });
}

void PortSession::TakeIn(std::string_view bytes) {
    // Piece by piece, each up to and including a carriage return, so that a
    // line without one cannot grow past the limit by more than one batch.
    // The limit counts received bytes, not the longer text that shows them.
    while (!bytes.empty()) {
        const std::size_t cr = bytes.find('\r');
        const bool ends = cr != std::string_view::npos;
        const std::string_view piece = bytes.substr(0, ends ? cr + 1 : cr);
        bytes.remove_prefix(piece.size());
        if (skipping_) {
            skipping_ = !ends;
            continue;
        }
        const std::size_t body = piece.size() - (ends ? 1 : 0);
        std::vector<std::string> completed;
        if (rxBytes_ + body > kMaxReceivedLine) {
            AssembleRx(rxLine_, piece.substr(0, kMaxReceivedLine - rxBytes_), completed);
            lines_.push_back({std::exchange(rxLine_, std::string()), true, lastReceived_});
            rxBytes_ = 0;
            skipping_ = !ends;
            continue;
        }
        AssembleRx(rxLine_, piece, completed);
        rxBytes_ = ends ? 0 : rxBytes_ + body;
        for (std::string& line : completed) lines_.push_back({std::move(line), false, lastReceived_});
    }
}

std::string PortSession::Named() const {
    // The name comes from the command line: shown on one line, controls escaped.
    return OneLine(device_) + ": ";
}

void PortSession::Fail(const EComPort& error) const {
    // Keeps the port's own text, which scripts may match, and adds the
    // system's reason for its error number.
    std::string message = Named() + error.what();
    if (error.ErrorCode() != 0) message += std::string(": ") + OsErrorText(error.ErrorCode());
    if (error.Text() == kErrRs485) message += "; " + std::string(kRs485Advice);
    throw PortFailure(message, TComPort::Interrupted());
}

void PortSession::Open() {
    try {
        port_.Open();
        port_.PurgeInput();
        lastReceived_ = Clock::now();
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

bool PortSession::Send(const Frame& frame) {
    int written = 0;
    try {
        written = port_.WriteStr(frame.wire);
    } catch (const EComPort& e) {
        Fail(e);
    }
    if (static_cast<std::size_t>(written) == frame.wire.size()) return true;
    if (TComPort::Interrupted()) return false;
    // The window goes on after a write that ran out of time; a script must
    // not report a frame sent that the board never took.
    throw PortFailure(Named() + "the write timed out after " +
                      std::to_string(WriteTimeoutMs(frame.wire.size())) + " ms; the board took " +
                      std::to_string(written) + " of " + std::to_string(frame.wire.size()) +
                      " bytes");
}

long long PortSession::WriteTimeoutMs(std::size_t bytes) const {
    const TComTimeouts& t = port_.Timeouts();
    return t.WriteTotalConstant +
           static_cast<long long>(t.WriteTotalMultiplier) * static_cast<long long>(bytes);
}

ListenEnd PortSession::Listen(Clock::time_point deadline, const LineHandler& onLine,
                              const std::function<bool()>& done) {
    // Lines are handed over one at a time, and the deadline and the stop
    // signals are looked at between them, so a flood of lines cannot hold
    // the session past its time. Lines taken in before the call all count.
    const auto handOver = [&](bool bounded) -> std::optional<ListenEnd> {
        while (!lines_.empty()) {
            if (TComPort::Interrupted()) return ListenEnd::Stopped;
            if (bounded && deadline != Clock::time_point::max() && Clock::now() >= deadline)
                return ListenEnd::TimeUp;
            const ReceivedLine line = std::move(lines_.front());
            lines_.pop_front();
            onLine(line);
            if (done && done()) return ListenEnd::Done;
        }
        return std::nullopt;
    };
    if (done && done()) return ListenEnd::Done;
    if (const auto end = handOver(false)) return *end;
    for (;;) {
        if (TComPort::Interrupted()) return ListenEnd::Stopped;
        int waitMs = -1;
        if (deadline != Clock::time_point::max()) {
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            waitMs = static_cast<int>(std::clamp<decltype(left)>(left, 0, INT_MAX));
        }
        const bool receiving = port_.WaitEvents(waitMs);
        if (const auto end = handOver(true)) return *end;
        if (!receiving)
            throw PortFailure(Named() + "the port hung up; nothing more can be received");
        if (waitMs >= 0 && Clock::now() >= deadline) return ListenEnd::TimeUp;
    }
}

ListenEnd PortSession::TakeWaiting(const LineHandler& onLine) {
    if (TComPort::Interrupted()) return ListenEnd::Stopped;
    const bool receiving = port_.WaitEvents(0);
    while (!lines_.empty()) {
        if (TComPort::Interrupted()) return ListenEnd::Stopped;
        const ReceivedLine line = std::move(lines_.front());
        lines_.pop_front();
        onLine(line);
    }
    if (!receiving) throw PortFailure(Named() + "the port hung up; nothing more can be received");
    return ListenEnd::Done;
}

std::string PortSession::TakeUnfinished() {
    rxBytes_ = 0;
    return std::exchange(rxLine_, std::string());
}

void PortSession::Close() {
    try {
        // What the device still holds goes out rather than being discarded;
        // a line held back for good costs one write's time-out at most.
        if (port_.Connected()) port_.DrainOutput(static_cast<int>(WriteTimeoutMs(0)));
        port_.Close();
    } catch (const EComPort& e) {
        Fail(e);
    }
}

}  // namespace brevikon::script
