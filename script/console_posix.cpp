// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <optional>

#include "link/std_streams.h"
#include "script/console.h"
#include "script/signals.h"

namespace brevikon::script {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void PrepareStandardStreams() {
    FillClosedStandardStreams();
}

int WriteStandardOutput(std::string_view bytes) {
    return WriteStream(STDOUT_FILENO, bytes);
}

int WriteStream(int fd, std::string_view bytes) {
    using Clock = std::chrono::steady_clock;
    // While output is blocked, the stop signals are looked at this often: a
    // signal may reach another thread and interrupt no call of this one.
    constexpr int kLookMs = 100;
    static std::optional<Clock::time_point> giveUpAt;
    while (!bytes.empty()) {
        int waitMs = kLookMs;
        bool graceOver = false;
        if (StopSignal() != 0) {
            const Clock::time_point now = Clock::now();
            if (!giveUpAt) giveUpAt = now + std::chrono::milliseconds(kStopGraceMs);
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(*giveUpAt - now).count();
            graceOver = left <= 0;
            waitMs = static_cast<int>(std::clamp<long long>(left, 0, kLookMs));
        }
        pollfd out{fd, POLLOUT, 0};
        const int ready = ::poll(&out, 1, waitMs);
        if (ready < 0 && errno != EINTR) return errno;
        // Output that still takes bytes is written, also after the grace.
        if (ready <= 0) {
            if (graceOver) return ETIMEDOUT;
            continue;
        }
        if (out.revents & POLLNVAL) return EBADF;
        // Ready for writing means room for PIPE_BUF bytes at least in a
        // pipe: a write of no more never blocks there.
        const ssize_t n =
            ::write(fd, bytes.data(), std::min<std::size_t>(bytes.size(), PIPE_BUF));
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return errno;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::FILE* OpenStream(const std::string& path) {
    // Without O_NONBLOCK, the open of a FIFO waits for a writer, and a stop
    // signal that came just before it is never looked at. ReadStream waits
    // for the bytes by poll, which a FIFO without a writer yet does not wake.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "rb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        errno = err;
    }
    return file;
}

int ReadStream(std::FILE* file, char* buf, std::size_t size, std::size_t* got) {
    *got = 0;
    const int fd = fileno(file);
    // The stop signals are looked at this often while nothing comes: a
    // signal may reach another thread and interrupt no call of this one.
    constexpr int kLookMs = 100;
    for (;;) {
        if (StopSignal() != 0) return EINTR;
        pollfd in{fd, POLLIN, 0};
        const int ready = ::poll(&in, 1, kLookMs);
        if (ready < 0 && errno != EINTR) return errno;
        if (ready <= 0) continue;
        if (in.revents & POLLNVAL) return EBADF;
        const ssize_t n = ::read(fd, buf, size);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n < 0) return errno;
        *got = static_cast<std::size_t>(n);
        return 0;
    }
}

bool StderrIsTerminal() {
    return ::isatty(STDERR_FILENO) == 1;
}

bool StdoutReaderGone() {
    struct stat st {};
    if (::fstat(STDOUT_FILENO, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)))
        return false;
    // A pipe's write end without a reader polls as an error; a socket whose
    // peer has shut down as a hang-up. Nothing is written to find out.
    pollfd p{STDOUT_FILENO, 0, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

}  // namespace brevikon::script
