#include "cli/cli_port.h"

#include <chrono>
#include <vector>

#include "link/rx_line.h"
#include "link/serial_port.h"

namespace brevikon::cli {

void SendAndListen(const CliOptions& options, const Frame& frame,
                   const std::function<void(const std::string& line)>& print) {
    TComPort port;
    port.SetPort(options.port);
    port.SetBaudRate(options.baud);
    std::vector<std::string> lines;
    port.SetOnRxChar([&](TComPort& sender, int count) {
        std::string buf(static_cast<std::size_t>(count), '\0');
        buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
        AssembleRx(RxLine, buf, lines);
    });

    port.Open();
    print(frame.logLine);
    port.WriteStr(frame.wire);

    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(options.listenMs);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || TComPort::Interrupted()) break;
        const bool receiving = port.WaitEvents(static_cast<int>(left));
        for (const std::string& line : lines) print(line);
        lines.clear();
        if (!receiving) break;  // nothing more can come
    }
    port.Close();
}

}  // namespace brevikon::cli
