// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway's connection over POSIX sockets and poll.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <linux/sockios.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>

#include "link/net_socket.h"
#include "link/serial_port.h"

namespace brevikon::detail {

// Runs one TCP connection on a non-blocking socket. Connect tries the addresses of a host under
// one deadline; after it, Send and Recv report a full or an empty buffer instead of blocking, and
// the caller then turns to WaitWritable or WaitReadable, which share WaitFor and also end on an
// interrupt. An epoll set and an eventfd sit beside the socket, so that an outside event loop can
// watch the connection through Handle and be woken by SetWakeUp. Failures are thrown as EComPort,
// while a connection found ended in reading comes back as Got::Closed.
int ErrTimedOut() { return ETIMEDOUT; }
int ErrConnReset() { return ECONNRESET; }
int ErrNotSupported() { return EOPNOTSUPP; }
int ErrInterrupted() { return EINTR; }
int ErrInvalid() { return EINVAL; }

namespace {

using Clock = std::chrono::steady_clock;

// Rounds up, so 0.3 ms left gives 1: rounding down to 0 would make the last wait a busy loop. A
// deadline already past gives 0, and a far one is capped because poll takes an int.
int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

// Waits for `events` on `fd` or for the interrupt pipe.
NetSocket::Wake WaitFor(int fd, short events, int timeoutMs) {
    // The deadline is fixed once, so waits broken by signals do not add up to more than timeoutMs.
    // A negative timeout waits without end and leaves the deadline unused.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        // Looked at on every round: a signal that breaks poll, or the interrupt handle becoming
        // readable, leads back here, and only this flag decides whether the wait ends as
        // Interrupted.
        if (TComPort::Interrupted()) return NetSocket::Wake::Interrupted;
        const int interrupt = static_cast<int>(InterruptWaitHandle());
        pollfd p[2] = {{fd, events, 0}, {interrupt, POLLIN, 0}};
        const int n = ::poll(p, interrupt >= 0 ? 2 : 1, timeoutMs < 0 ? -1 : MsLeft(deadline));
        // Any bit counts, also POLLERR and POLLHUP, which poll reports unasked; the caller's next
        // socket call finds out which it was.
        if (n > 0 && p[0].revents != 0) return NetSocket::Wake::Ready;
        if (n == 0) return NetSocket::Wake::TimeUp;
        if (n < 0 && errno != EINTR) return NetSocket::Wake::Ready;  // the next call meets the error
    }
}

}  // namespace

void NetSocket::Connect(const NetAddress& address, int timeoutMs) {
    Close();
    // All addresses share this deadline: with 5000 ms, a first one that takes 2000 ms to refuse
    // leaves 3000 ms for the rest.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string where = address.HostPort();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    int rc = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
    if (rc == EAI_NONAME || rc == EAI_ADDRFAMILY) {
        // AI_ADDRCONFIG leaves out IPv6 on a machine with only loopback
        // addresses of that family; ask again without it.
        hints.ai_flags = AI_NUMERICSERV;
        rc = ::getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found);
    }
    if (rc != 0) {
        // errno means something only for EAI_SYSTEM; the other results are the resolver's own
        // codes, so they go into the text and the error number stays 0.
        const int err = rc == EAI_SYSTEM ? errno : 0;
        throw EComPort(std::string(kErrOpen) + ": cannot find the host " + address.host + ": " +
                           (rc == EAI_SYSTEM ? std::string("lookup failed") : std::string(gai_strerror(rc))),
                       err);
    }

    // Overwritten by each address that fails, so the exception carries the last failure.
    int lastErr = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            lastErr = errno;
            continue;
        }
        int err = 0;
        if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
            err = errno;
            // A connect broken by a signal goes on in the background just like one in progress, so
            // both are waited for and connect is not called again.
            if (err == EINPROGRESS || err == EINTR) {
                const Wake wake = WaitFor(fd, POLLOUT, MsLeft(deadline));
                if (wake == Wake::Ready) {
                    socklen_t len = sizeof err;
                    // Writable says only that the attempt is over. SO_ERROR tells how: 0 for a
                    // connection, otherwise the reason it failed.
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
                } else {
                    err = wake == Wake::TimeUp ? ETIMEDOUT : EINTR;
                }
            }
        }
        if (err == 0) {
            ::freeaddrinfo(found);
            // Frames are small and each waits for its reply: no Nagle delay.
            const int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // From here the object owns the descriptor, so the failure path below can release
            // everything through Close.
            sock_ = fd;
            // What a window watches: the socket and the wake-up together.
            watch_ = ::epoll_create1(EPOLL_CLOEXEC);
            wake_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
            if (watch_ < 0 || wake_ < 0) {
                // Kept before Close, whose own calls may change errno.
                const int failed = errno;
                Close();
                throw EComPort(std::string(kErrOpen) + ": cannot watch the connection to " + where, failed);
            }
            // Level-triggered: the set stays readable as long as bytes are unread or the eventfd's
            // counter is above zero.
            epoll_event in{};
            in.events = EPOLLIN;
            in.data.fd = fd;
            ::epoll_ctl(watch_, EPOLL_CTL_ADD, fd, &in);
            in.data.fd = wake_;
            ::epoll_ctl(watch_, EPOLL_CTL_ADD, wake_, &in);
            return;
        }
        ::close(fd);
        lastErr = err;
        if (err == ETIMEDOUT || err == EINTR) break;  // the time is used up, or a stop signal came
    }
    ::freeaddrinfo(found);
    if (lastErr == ETIMEDOUT)
        throw EComPort(std::string(kErrOpen) + ": cannot connect to " + where + " within " +
                           std::to_string(timeoutMs / 1000) + " s",
                       lastErr);
    throw EComPort(std::string(kErrOpen) + ": cannot connect to " + where, lastErr);
}

// May be called repeatedly or on a half-made connection, as Connect does: only descriptors that
// are not negative are closed, and each is then marked -1.
void NetSocket::Close() noexcept {
    for (int* fd : {&watch_, &wake_}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
    if (sock_ >= 0) ::close(static_cast<int>(sock_));
    sock_ = -1;
}

void NetSocket::SetWakeUp(bool ready) noexcept {
    if (wake_ < 0) return;
    // Writing adds 1 to the eventfd's counter and reading takes it back to 0, so one call with
    // false undoes three with true. Reading a counter at 0 fails at once, which is harmless here.
    std::uint64_t value = 1;
    if (ready) {
        [[maybe_unused]] const ssize_t n = ::write(wake_, &value, sizeof value);
    } else {
        [[maybe_unused]] const ssize_t n = ::read(wake_, &value, sizeof value);
    }
}

bool NetSocket::IsOpen() const noexcept { return sock_ >= 0; }

std::size_t NetSocket::Send(const char* data, std::size_t size) {
    for (;;) {
        // MSG_NOSIGNAL: a closed connection is an error here, not SIGPIPE.
        const ssize_t n = ::send(static_cast<int>(sock_), data, size, MSG_NOSIGNAL);
        // May be less than size; the caller has to send the rest. A result of 0 from a full buffer
        // is the cue for WaitWritable.
        if (n >= 0) return static_cast<std::size_t>(n);
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        if (errno == EPIPE || errno == ECONNRESET || errno == ENOTCONN)
            throw EComPort(std::string(kErrWriteFile) + ": the far end closed the connection; the port hung up",
                           errno);
        throw EComPort(kErrWriteFile, errno);
    }
}

NetSocket::Got NetSocket::Recv(char* buffer, std::size_t size, std::size_t& taken) {
    taken = 0;
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(sock_), buffer, size, 0);
        if (n > 0) {
            taken = static_cast<std::size_t>(n);
            return Got::Data;
        }
        // recv also gives 0 when asked for 0 bytes, so size must be above zero for this to mean
        // the end of the stream.
        if (n == 0) return Got::Closed;
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return Got::Nothing;
        if (err == ECONNRESET || err == EPIPE || err == ETIMEDOUT || err == EHOSTUNREACH || err == ENETUNREACH)
            return Got::Closed;
        throw EComPort(kErrReadFile, err);
    }
}

NetSocket::Wake NetSocket::WaitReadable(int timeoutMs) { return WaitFor(static_cast<int>(sock_), POLLIN, timeoutMs); }
NetSocket::Wake NetSocket::WaitWritable(int timeoutMs) { return WaitFor(static_cast<int>(sock_), POLLOUT, timeoutMs); }

std::size_t NetSocket::Unacknowledged() const {
    // A connection the far end reset or closed both ways never acknowledges
    // what is left: that is a hang-up, not a slow gateway.
    pollfd p{static_cast<int>(sock_), 0, 0};
    // No events are asked for, since errors and hang-ups are reported anyway, and the zero timeout
    // keeps this from blocking.
    if (sock_ >= 0 && ::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) {
        int err = 0;
        socklen_t len = sizeof err;
        // A hang-up may have no error stored, and reading SO_ERROR clears it; ECONNRESET then
        // stands in, so the exception never carries 0.
        if (::getsockopt(static_cast<int>(sock_), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err == 0) err = ECONNRESET;
        throw EComPort(std::string(kErrWriteFile) + ": the far end closed the connection; the port hung up", err);
    }
    int queued = 0;
    // SIOCOUTQ counts bytes not yet acknowledged, sent or not: of 100 bytes handed over with 60
    // acknowledged, 40 remain.
    if (sock_ < 0 || ::ioctl(static_cast<int>(sock_), SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
    return static_cast<std::size_t>(queued);
}

std::size_t NetSocket::Waiting() const {
    int waiting = 0;
    if (sock_ < 0 || ::ioctl(static_cast<int>(sock_), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
    return static_cast<std::size_t>(waiting);
}

// An epoll descriptor can itself be polled, so this one number covers both the socket and the
// wake-up. It is for watching only, and Close ends its life.
int NetSocket::Handle() const noexcept { return sock_ >= 0 ? watch_ : -1; }

void* NetSocket::ArmEvent(bool) { return nullptr; }

}  // namespace brevikon::detail
