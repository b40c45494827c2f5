// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/board/board_tool.h"

namespace brevikon::test {

// Bytes that arrive are appended to got_ by the callback set here; Ask empties got_, writes the
// frame and handles port events until got_ holds a carriage return or the time is up.
Tool::Tool(const std::string& path) {
    port_.SetPort(path);
    port_.SetOnRxChar([this](TComPort& sender, int count) {
        std::string buf(static_cast<std::size_t>(count), '\0');
        buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
        got_ += buf;
    });
    port_.Open();
}

std::string Tool::Ask(std::string_view wire, std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    got_.clear();
    port_.WriteStr(wire);
    const auto deadline = Clock::now() + wait;
    while (got_.find('\r') == std::string::npos) {
        // Counted anew on each pass, so a reply in pieces shares one limit: 100 ms into 3000, 2900
        // remain.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || !port_.WaitEvents(static_cast<int>(left.count()))) break;
    }
    return got_;
}

std::string Wire(std::string_view body, TProtoVariant proto) {
    return CompleteFrame(body, proto).wire;
}

}  // namespace brevikon::test
