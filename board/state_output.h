// SPDX-License-Identifier: GPL-3.0-or-later
// The board's standard output: the path to open, its state when it starts,
// then what changed. A thread of its own does the writing, so a reader that
// is slow or stopped (a paused terminal, a pager) never holds up the line:
// while it is behind, changes pile up in the board, each variable once, and
// go out together when it has caught up.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "board/virtual_bus.h"

namespace brevikon::board {

// Text for a line the board prints (a path, a message): bytes below 0x20 and
// 0x7F as "[XX]", so that nothing printed can steer a terminal or break a
// line in two.
std::string Bracketed(std::string_view text);

class StateOutput {
  public:
    using Clock = std::chrono::steady_clock;
    // Changes are printed at most this often.
    static constexpr std::chrono::milliseconds kInterval{200};
    // How often to look again while the writer is still busy.
    static constexpr std::chrono::milliseconds kRetry{50};

    explicit StateOutput(bool quiet, int fd = 1);
    // Does not wait for a writer that is stuck: the process may end under it.
    ~StateOutput();
    StateOutput(const StateOutput&) = delete;
    StateOutput& operator=(const StateOutput&) = delete;

    // Written whatever --quiet says (the path to open); queued, never dropped.
    void Essential(std::string text);
    // The whole state, unless --quiet; what changed so far counts as told.
    void State(VirtualBus& board);
    // After the board may have changed: hands what changed to the writer
    // when the interval allows and the writer is free. Returns the
    // milliseconds until it should be called again, or -1 when nothing waits.
    int Update(VirtualBus& board, Clock::time_point now = Clock::now());
    // At the end: hands over what is left and waits up to `wait` for it to be
    // written.
    void Finish(VirtualBus& board, std::chrono::milliseconds wait);
    bool Failed() const;
    // Reports the failure on standard error; returns the exit status 1.
    int ReportFailure() const;

  private:
    struct Shared;
    bool Idle() const;
    void Post(std::string text);

    bool quiet_;
    std::shared_ptr<Shared> shared_;
    std::thread writer_;
    Clock::time_point last_{};
};

}  // namespace brevikon::board
