// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/state_output.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "link/rx_line.h"

namespace brevikon::board {

std::string Bracketed(std::string_view text) {
    return BracketControls(text);
}

// Held by the board and by the writer thread, so that a writer left stuck in
// write() at the end still has it.
struct StateOutput::Shared {
    int fd = 1;
    std::mutex mutex;
    std::condition_variable changed;
    std::string queue;     // handed over, not yet taken by the writer
    bool writing = false;  // the writer is in write()
    bool closing = false;
    int error = 0;

    void Run() {
        std::unique_lock lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return !queue.empty() || closing || error != 0; });
            if (queue.empty() || error != 0) return;
            std::string text;
            text.swap(queue);
            writing = true;
            lock.unlock();
            const int err = WriteAll(text);
            lock.lock();
            writing = false;
            if (err != 0) error = err;
            changed.notify_all();
        }
    }

    int WriteAll(std::string_view text) const {
        while (!text.empty()) {
            const ssize_t n = ::write(fd, text.data(), text.size());
            if (n > 0)
                text.remove_prefix(static_cast<std::size_t>(n));
            else if (n < 0 && errno != EINTR)
                return errno;
            else if (n == 0)
                return EIO;
        }
        return 0;
    }
};

StateOutput::StateOutput(bool quiet, int fd) : quiet_(quiet), shared_(std::make_shared<Shared>()) {
    shared_->fd = fd;
    // The signals are the board's: the writer takes none of them, so a stop
    // signal always reaches the thread that serves the line.
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &old);
    writer_ = std::thread([shared = shared_] { shared->Run(); });
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

StateOutput::~StateOutput() {
    bool stuck;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->closing = true;
        stuck = shared_->writing || !shared_->queue.empty();
        shared_->changed.notify_all();
    }
    if (stuck)
        writer_.detach();
    else
        writer_.join();
}

void StateOutput::Post(std::string text) {
    std::lock_guard lock(shared_->mutex);
    shared_->queue += text;
    shared_->changed.notify_all();
}

bool StateOutput::Idle() const {
    std::lock_guard lock(shared_->mutex);
    return !shared_->writing && shared_->queue.empty();
}

void StateOutput::Essential(std::string text) {
    Post(std::move(text));
}

void StateOutput::State(VirtualBus& board) {
    board.ForgetChanges();
    if (quiet_) return;
    Post(board.Describe());
    last_ = Clock::now();
}

int StateOutput::Update(VirtualBus& board, Clock::time_point now) {
    if (quiet_) {
        board.ForgetChanges();
        return Idle() ? -1 : static_cast<int>(kRetry.count());
    }
    if (!board.HasChanges()) return Idle() ? -1 : static_cast<int>(kRetry.count());
    if (now - last_ < kInterval) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(last_ + kInterval - now);
        return static_cast<int>(left.count());
    }
    // Still writing the last changes: these wait in the board, and any
    // variable set again meanwhile shows only its newest value.
    if (!Idle()) return static_cast<int>(kRetry.count());
    Post(board.TakeChanges());
    last_ = now;
    return static_cast<int>(kRetry.count());
}

void StateOutput::Finish(VirtualBus& board, std::chrono::milliseconds wait) {
    std::unique_lock lock(shared_->mutex);
    const auto done = [&] { return (!shared_->writing && shared_->queue.empty()) || shared_->error != 0; };
    if (!quiet_ && board.HasChanges() && done() && shared_->error == 0) {
        shared_->queue = board.TakeChanges();
        shared_->changed.notify_all();
    }
    shared_->changed.wait_for(lock, wait, done);
}

bool StateOutput::Failed() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->error != 0;
}

int StateOutput::ReportFailure() const {
    int error;
    {
        std::lock_guard lock(shared_->mutex);
        error = shared_->error;
    }
    std::fprintf(stderr, "brevikon-board: cannot write to standard output: %s\n",
                 std::strerror(error));
    return 1;
}

}  // namespace brevikon::board
