// SPDX-License-Identifier: GPL-3.0-or-later
// Debian's ser2net as the test's own child: a YAML configuration written for
// the test, serving one device on loopback through a telnet(rfc2217)
// accepter and a raw TCP accepter, run in the foreground.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace brevikon::test {

// A TCP port on 127.0.0.1 that nothing listens on just now.
std::uint16_t FreeLoopbackPort();
// A socket listening on 127.0.0.1 at a port the system chose, stored in
// `port`, for a peer of the test's own; throws if none can be had.
int ListenOnLoopback(std::uint16_t& port);
// Until something listens on 127.0.0.1:`port` (as /proc/net/tcp shows,
// without connecting); false after 10 s.
bool WaitUntilListening(std::uint16_t port);

class Ser2netGateway {
  public:
    // `line` as ser2net writes a serial setting ("9600n81").
    explicit Ser2netGateway(const std::string& device, const std::string& line = "9600n81");
    ~Ser2netGateway();
    Ser2netGateway(const Ser2netGateway&) = delete;
    Ser2netGateway& operator=(const Ser2netGateway&) = delete;

    std::string Rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(telnetPort_); }
    std::string Tcp() const { return "tcp://127.0.0.1:" + std::to_string(tcpPort_); }
    std::uint16_t TelnetPort() const { return telnetPort_; }
    // Kills ser2net at once (SIGKILL) and reaps it: its connections close.
    void Kill();

  private:
    std::string dir_;
    std::uint16_t telnetPort_ = 0;
    std::uint16_t tcpPort_ = 0;
    pid_t pid_ = -1;
};

}  // namespace brevikon::test
