// SPDX-License-Identifier: GPL-3.0-or-later
// A pseudo-terminal pair standing in for a display board: the port under
// test opens the slave by its path, the test talks through the master.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "link/serial_port.h"

namespace brevikon::test {

using std::chrono::milliseconds;

class PtyBoard {
public:
    PtyBoard();
    ~PtyBoard();
    PtyBoard(const PtyBoard&) = delete;
    PtyBoard& operator=(const PtyBoard&) = delete;

    const std::string& Path() const { return path_; }
    int Master() const { return master_; }
    int Slave() const { return slave_; }

    // Writes every byte to the line. With `given_up`: stops as soon as it
    // says the bytes are no longer wanted (the test is done with the
    // program, which may have ended without reading them).
    void Send(std::string_view bytes, const std::function<bool()>& given_up = {});
    // Whatever the line delivers until `count` bytes have come or `timeout`
    // has passed.
    std::string Receive(std::size_t count, milliseconds timeout);
    // Closes the board's end: the port sees a hang-up.
    void HangUp();
    // The board stops reading: fills the line towards it until it takes no
    // more, through a second descriptor of the port's terminal. Returns the
    // bytes queued.
    std::size_t StopReading();

private:
    int master_ = -1;
    int slave_ = -1;  // held so the pair outlives closing the port
    std::string path_;
};

// The loop a window or the command-line tool runs: wait on WatchHandle(),
// call HandleEvents(). Returns as soon as `done` holds, or after `timeout`.
bool Pump(TComPort& port, const std::function<bool()>& done, milliseconds timeout);

// The output rate the kernel reports through TCGETS2 (0 on failure).
unsigned ProbeOutputRate(int fd);

// CPU time this thread has used.
std::chrono::nanoseconds ThreadCpuTime();

}  // namespace brevikon::test
