// SPDX-License-Identifier: GPL-3.0-or-later
// The display board of tests/win/pty_board_server.py, seen from the Windows
// program under test: a pseudo-terminal master on the Linux side, mapped as
// COM1 of the wine prefix, driven through a TCP connection whose port is in
// BREVIKON_BOARD.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace brevikon::test {

using std::chrono::milliseconds;

class RemoteBoard {
  public:
    // Connects; Connected() tells whether a board is there.
    RemoteBoard();
    ~RemoteBoard();
    RemoteBoard(const RemoteBoard&) = delete;
    RemoteBoard& operator=(const RemoteBoard&) = delete;

    bool Connected() const { return sock_ != kNoSocket; }
    // The port name under which the board is reached.
    static constexpr const char* kPort = "COM1";

    // Writes every byte to the line.
    void Send(std::string_view bytes);
    // Whatever the line delivers until `count` bytes have come or `timeout`
    // has passed.
    std::string Receive(std::size_t count, milliseconds timeout);
    // The board stops reading: the line towards it is filled until it takes
    // no more. Returns the bytes queued.
    std::size_t StopReading();
    // The board reads again and drops everything queued.
    void Resume();
    // The board's end closes: the port sees a hang-up. kPort then leads to
    // a new board.
    void HangUp();

    // The terminal's settings as the port left them.
    struct Line {
        unsigned cflag = 0;
        unsigned iflag = 0;
        unsigned ospeed = 0;  // the termios speed code (B9600, ...)
    };
    Line LineSettings();

  private:
    std::string Ask(const std::string& request);

    static constexpr std::uintptr_t kNoSocket = ~std::uintptr_t{0};
    std::uintptr_t sock_ = kNoSocket;
};

}  // namespace brevikon::test
