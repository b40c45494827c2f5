// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/win/remote_board.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace brevikon::test {

namespace {

// Drives a board over one loopback TCP connection: one request line out, one answer line back. The
// constructor connects, and every command then goes through Ask, which blocks until the answer's
// newline, so requests and answers stay paired. Payload bytes travel as hex, so a newline in the
// data cannot end a line early.
std::string ToHex(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

std::string FromHex(std::string_view hex) {
    // Takes lowercase digits only, as ToHex writes them: "0d" gives 0 * 16 + 13 = 13, a carriage
    // return.
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
    return out;
}

}  // namespace

RemoteBoard::RemoteBoard() {
    const char* port = std::getenv("BREVIKON_BOARD");
    // Each early return leaves sock_ at kNoSocket, so a missing board shows as Connected() being
    // false, not as an exception.
    if (port == nullptr) return;
    WSADATA wsa;
    if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return;
    const SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<u_short>(std::atoi(port)));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        closesocket(s);
        return;
    }
    sock_ = static_cast<std::uintptr_t>(s);
    Resume();  // every test starts with a board that reads and an empty line
}

RemoteBoard::~RemoteBoard() {
    if (!Connected()) return;
    closesocket(static_cast<SOCKET>(sock_));
    WSACleanup();
}

std::string RemoteBoard::Ask(const std::string& request) {
    if (!Connected()) throw std::runtime_error("no board");
    const SOCKET s = static_cast<SOCKET>(sock_);
    const std::string line = request + "\n";
    // send may take only part of the line; the loop goes on from the first byte not yet taken.
    for (std::size_t sent = 0; sent < line.size();) {
        const int n = send(s, line.data() + sent, static_cast<int>(line.size() - sent), 0);
        if (n <= 0) throw std::runtime_error("board connection lost");
        sent += static_cast<std::size_t>(n);
    }
    std::string answer;
    char c;
    // One byte at a time, so nothing past the newline is consumed and no buffer has to survive
    // between calls.
    for (;;) {
        const int n = recv(s, &c, 1, 0);
        if (n <= 0) throw std::runtime_error("board connection lost");
        if (c == '\n') break;
        answer += c;
    }
    // Thrown here, so Send, Resume and HangUp can ignore the answer.
    if (answer.starts_with("ERROR")) throw std::runtime_error("board: " + answer);
    return answer;
}

void RemoteBoard::Send(std::string_view bytes) {
    Ask("SEND " + ToHex(bytes));
}

std::string RemoteBoard::Receive(std::size_t count, milliseconds timeout) {
    const std::string answer =
        Ask("RECV " + std::to_string(count) + " " + std::to_string(timeout.count()));
    // The hex follows five leading characters; min makes a shorter answer an empty result, where
    // substr would throw.
    return FromHex(std::string_view(answer).substr(std::min<std::size_t>(answer.size(), 5)));
}

std::size_t RemoteBoard::StopReading() {
    return std::stoul(Ask("STOP").substr(3));
}

void RemoteBoard::Resume() {
    Ask("RESUME");
}

void RemoteBoard::HangUp() {
    Ask("HANGUP");
}

RemoteBoard::Line RemoteBoard::LineSettings() {
    const std::string answer = Ask("LINE");
    Line line;
    // A field that does not parse keeps the 0 from Line's initialisers.
    std::sscanf(answer.c_str(), "LINE %u %u %u", &line.cflag, &line.iflag, &line.ospeed);
    return line;
}

}  // namespace brevikon::test
