// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/link/pty_board.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <string>

namespace brevikon::test {

using Clock = std::chrono::steady_clock;

namespace {

int MsUntil(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

PtyBoard::PtyBoard() {
    char name[128];
    if (openpty(&master_, &slave_, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    path_ = name;
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // A program the test starts must not hold the line's ends: closing them
    // here would then hang nothing up.
    for (int fd : {master_, slave_}) fcntl(fd, F_SETFD, FD_CLOEXEC);
}

PtyBoard::~PtyBoard() {
    if (master_ >= 0) close(master_);
    if (slave_ >= 0) close(slave_);
}

void PtyBoard::Send(std::string_view bytes, const std::function<bool()>& given_up) {
    // Only a program that stopped reading reaches this; one that reads slowly
    // on a busy machine (a flood under the sanitizers) may take a while.
    const Clock::time_point deadline = Clock::now() + milliseconds(120000);
    while (!bytes.empty()) {
        const ssize_t n = write(master_, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR) throw std::runtime_error("board write failed");
        if (given_up && given_up()) return;
        pollfd p{master_, POLLOUT, 0};
        const int left = MsUntil(deadline);
        if (left == 0) throw std::runtime_error("board write stuck");
        // The line takes more, or the bytes are given up: both are looked at.
        poll(&p, 1, given_up ? std::min(left, 20) : left);
    }
}

std::string PtyBoard::Receive(std::size_t count, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    std::string got;
    while (got.size() < count) {
        char buf[4096];
        const ssize_t n = read(master_, buf, std::min(sizeof buf, count - got.size()));
        if (n > 0) {
            got.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        const int left = MsUntil(deadline);
        if (left == 0) break;
        pollfd p{master_, POLLIN, 0};
        poll(&p, 1, std::min(left, 50));
    }
    return got;
}

void PtyBoard::HangUp() {
    close(master_);
    master_ = -1;
}

std::size_t PtyBoard::StopReading() {
    const int flags = fcntl(slave_, F_GETFL);
    if (flags < 0 || fcntl(slave_, F_SETFL, flags | O_NONBLOCK) < 0)
        throw std::runtime_error("cannot make the terminal non-blocking");
    const std::string block(4096, 'z');
    std::size_t queued = 0;
    // Smaller and smaller pieces, since a terminal that refuses a large write
    // may still have room for a small one; and again after a pause, since the
    // kernel moves queued bytes on to the board's side in the background and
    // so makes room again.
    for (int quiet = 0; quiet < 2;) {
        std::size_t round = 0;
        for (std::size_t size = block.size(); size > 0;) {
            const ssize_t n = write(slave_, block.data(), size);
            if (n > 0) {
                round += static_cast<std::size_t>(n);
            } else if (n < 0 && errno == EINTR) {
                continue;
            } else {
                size /= 2;
            }
        }
        queued += round;
        quiet = round == 0 ? quiet + 1 : 0;
        poll(nullptr, 0, 50);
    }
    fcntl(slave_, F_SETFL, flags);
    return queued;
}

bool Pump(TComPort& port, const std::function<bool()>& done, milliseconds timeout) {
    const Clock::time_point deadline = Clock::now() + timeout;
    while (!done()) {
        const int left = MsUntil(deadline);
        if (left == 0) return false;
        const int fd = port.WatchHandle();
        if (fd < 0) {
            poll(nullptr, 0, left);
            continue;
        }
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, left) > 0) port.HandleEvents();
    }
    return true;
}

std::chrono::nanoseconds ThreadCpuTime() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

}  // namespace brevikon::test
