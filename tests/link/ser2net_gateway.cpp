// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/link/ser2net_gateway.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace brevikon::test {

// Runs ser2net as a child process for tests over loopback. The constructor picks two different
// ports, writes the configuration into a temporary directory, forks, and returns only once both
// ports listen; the destructor kills the child and then removes the directory. A port is found by
// binding to port 0 and reading back the kernel's choice: here the socket is closed and just the
// number returned, while ListenOnLoopback keeps it open.
std::uint16_t FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("no free loopback port");
    ::close(fd);
    return ntohs(a.sin_port);
}

// The caller owns the returned descriptor and must close it. `port` is written only on success.
int ListenOnLoopback(std::uint16_t& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || ::listen(fd, 1) != 0) {
        if (fd >= 0) ::close(fd);
        throw std::runtime_error("cannot listen on loopback");
    }
    port = ntohs(a.sin_port);
    return fd;
}

namespace {

// Compares the port alone, whatever the local address. The table holds it in hex after the last
// colon: "0100007F:1F90" is port 8080. A table that cannot be opened yields no lines and so no
// match.
bool Listening(std::uint16_t port) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // the heading
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            const std::size_t colon = local.rfind(':');
            if (colon == std::string::npos || state != "0A") continue;  // 0A: LISTEN
            if (std::strtoul(local.substr(colon + 1).c_str(), nullptr, 16) == port) return true;
        }
    }
    return false;
}

}  // namespace

bool WaitUntilListening(std::uint16_t port) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Listening(port)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

Ser2netGateway::Ser2netGateway(const std::string& device, const std::string& line) {
    char pattern[] = "/tmp/brevikon-ser2net-XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    telnetPort_ = FreeLoopbackPort();
    // The first port is already released when the second is asked for, so the kernel may hand out
    // the same number again.
    do tcpPort_ = FreeLoopbackPort();
    while (tcpPort_ == telnetPort_);
    const std::string config = dir_ + "/ser2net.yaml";
    // The unnamed stream is closed at the end of this statement, so the configuration is complete
    // before the child starts.
    std::ofstream(config) << "connection: &rfc2217\n"
                          << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnetPort_ << "\n"
                          << "  connector: serialdev," << device << "," << line << ",local\n"
                          << "connection: &raw\n"
                          << "  accepter: tcp,127.0.0.1," << tcpPort_ << "\n"
                          << "  connector: serialdev," << device << "," << line << ",local\n";
    const std::string pidFile = dir_ + "/ser2net.pid";
    pid_ = ::fork();
    if (pid_ == 0) {
        // Its chatter (mDNS unavailable, ...) is not the test's.
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execlp("ser2net", "ser2net", "-n", "-u", "-c", config.c_str(), "-P", pidFile.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // A child that could not start ser2net exits with 127, which shows here only as the wait
    // running out.
    if (!WaitUntilListening(telnetPort_) || !WaitUntilListening(tcpPort_)) {
        // No destructor runs when a constructor throws, so the child is ended and reaped here.
        Kill();
        throw std::runtime_error("ser2net did not start listening");
    }
}

void Ser2netGateway::Kill() {
    // Makes a second call do nothing, and keeps -1 from reaching kill, where it would address
    // every process the test may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // A signal can interrupt the wait; trying again makes sure the child is reaped.
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
}

Ser2netGateway::~Ser2netGateway() {
    Kill();
    // The error_code overload reports a failed removal here instead of throwing out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace brevikon::test
