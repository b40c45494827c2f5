// SPDX-License-Identifier: GPL-3.0-or-later
// The gateway's connection over Winsock: a non-blocking socket, its events
// through WSAEventSelect, waited for beside the interrupt's event.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <string>

#include "link/net_socket.h"
#include "link/serial_port.h"

namespace brevikon::detail {

// Runs one TCP connection on a non-blocking Winsock socket, with the interrupt able to end both
// connecting and waiting. Send and Recv return at once, and WaitWritable or WaitReadable bridge
// the gaps through WaitFor. A socket has only one event selection at a time, and that shapes the
// code: WaitFor puts its own in place and removes it, so its callers must restore the lasting one
// that ArmEvent made on event_. Close releases both the socket and that event.
int ErrTimedOut() { return WSAETIMEDOUT; }
int ErrConnReset() { return WSAECONNRESET; }
int ErrNotSupported() { return WSAEOPNOTSUPP; }
int ErrInterrupted() { return WSAEINTR; }
int ErrInvalid() { return ERROR_INVALID_PARAMETER; }

namespace {

using Clock = std::chrono::steady_clock;

// Winsock is started once for the program and left running.
struct WinsockStart {
    // Kept because the start is not repeated: if it failed, every later Connect throws this same
    // error.
    int error = 0;
    WinsockStart() {
        WSADATA data;
        error = WSAStartup(MAKEWORD(2, 2), &data);
    }
};

int StartWinsock() {
    // A local static is built on the first call only, even when several threads arrive together.
    static const WinsockStart start;
    return start.error;
}

DWORD MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // INFINITE is the largest DWORD and means no limit, so a finite wait is capped one below it.
    return left <= 0 ? 0 : static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// A sock_ of -1 turns into INVALID_SOCKET, so calls on a closed connection fail with an error.
SOCKET Sock(std::intptr_t s) { return static_cast<SOCKET>(s); }

// Waits for `events` on the socket (through a fresh event of their own) or
// the interrupt's event.
NetSocket::Wake WaitFor(SOCKET s, long events, int timeoutMs) {
    if (TComPort::Interrupted()) return NetSocket::Wake::Interrupted;
    WSAEVENT ev = WSACreateEvent();
    if (ev == WSA_INVALID_EVENT) return NetSocket::Wake::Ready;  // the next call meets the error
    // This replaces whatever selection the socket had, including the one on event_.
    WSAEventSelect(s, ev, events);
    // FD_WRITE is recorded only when a send has failed for want of room,
    // FD_READ only for data that comes after the selection: look first.
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval zero{0, 0};
    const bool reading = (events & FD_READ) != 0;
    // The zero time makes select a mere look. Only 0, nothing ready, leads to a wait; a failed
    // select leaves Ready standing, so the next socket call reports the error.
    const int now = select(0, reading ? &set : nullptr, reading ? nullptr : &set, nullptr, &zero);
    NetSocket::Wake wake = NetSocket::Wake::Ready;
    if (now == 0) {
        HANDLE handles[2] = {ev, reinterpret_cast<HANDLE>(InterruptWaitHandle())};
        const DWORD count = handles[1] != nullptr ? 2 : 1;
        const DWORD rc = WaitForMultipleObjects(count, handles, FALSE,
                                                timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs));
        // Any other result stays Ready. If both handles are set, the lower index is reported, so
        // the socket wins over the interrupt.
        if (rc == WAIT_TIMEOUT) wake = NetSocket::Wake::TimeUp;
        else if (rc == WAIT_OBJECT_0 + 1) wake = NetSocket::Wake::Interrupted;
    }
    // The selection is taken off before its event is closed, so the socket never refers to a
    // closed handle.
    WSAEventSelect(s, nullptr, 0);
    WSACloseEvent(ev);
    // WSAEventSelect made the socket non-blocking, as it already was.
    return wake;
}

}  // namespace

void NetSocket::Connect(const NetAddress& address, int timeoutMs) {
    Close();
    if (const int err = StartWinsock()) throw EComPort(kErrOpen, err);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    const std::string where = address.HostPort();

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(address.port);
    // Here getaddrinfo returns a Winsock error code directly, so it can serve as the exception's
    // error number.
    if (const int rc = getaddrinfo(address.host.c_str(), service.c_str(), &hints, &found))
        throw EComPort(std::string(kErrOpen) + ": cannot find the host " + address.host, rc);

    int lastErr = WSAECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        const SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (s == INVALID_SOCKET) {
            lastErr = WSAGetLastError();
            continue;
        }
        u_long nonBlocking = 1;
        // Set before connect, which then returns WSAEWOULDBLOCK at once and leaves the waiting to
        // the code below, where the deadline and the interrupt apply.
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int err = 0;
        if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
            err = WSAGetLastError();
            if (err == WSAEWOULDBLOCK) {
                // The outcome comes as FD_CONNECT, with its error.
                WSAEVENT ev = WSACreateEvent();
                WSAEventSelect(s, ev, FD_CONNECT);
                HANDLE handles[2] = {ev, reinterpret_cast<HANDLE>(InterruptWaitHandle())};
                const DWORD count = handles[1] != nullptr ? 2 : 1;
                // An interrupt already raised is given the result the second handle would give, so
                // both end in the same WSAEINTR branch without waiting.
                const DWORD rc = TComPort::Interrupted()
                                     ? WAIT_OBJECT_0 + 1
                                     : WaitForMultipleObjects(count, handles, FALSE, MsLeft(deadline));
                if (rc == WAIT_OBJECT_0) {
                    WSANETWORKEVENTS happened{};
                    WSAEnumNetworkEvents(s, ev, &happened);
                    // The error recorded with FD_CONNECT is 0 on success, which lets err fall
                    // through to the success branch. A wake-up without that record counts as a
                    // refusal.
                    err = (happened.lNetworkEvents & FD_CONNECT) ? happened.iErrorCode[FD_CONNECT_BIT]
                                                                  : WSAECONNREFUSED;
                } else {
                    err = rc == WAIT_TIMEOUT ? WSAETIMEDOUT : WSAEINTR;
                }
                WSAEventSelect(s, nullptr, 0);
                WSACloseEvent(ev);
            }
        }
        if (err == 0) {
            freeaddrinfo(found);
            const BOOL one = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
            // The object now owns the socket. Close at the start left event_ null, so no lasting
            // selection exists until ArmEvent is called.
            sock_ = static_cast<std::intptr_t>(s);
            return;
        }
        closesocket(s);
        lastErr = err;
        // A timeout or an interrupt ends the whole attempt, while a refusal goes on to the next
        // address with the time that is left.
        if (err == WSAETIMEDOUT || err == WSAEINTR) break;
    }
    freeaddrinfo(found);
    if (lastErr == WSAETIMEDOUT)
        throw EComPort(std::string(kErrOpen) + ": cannot connect to " + where + " within " +
                           std::to_string(timeoutMs / 1000) + " s",
                       lastErr);
    throw EComPort(std::string(kErrOpen) + ": cannot connect to " + where, lastErr);
}

// The socket goes first and takes its selection with it; only then is the event closed. Both
// fields are reset, so a second call does nothing.
void NetSocket::Close() noexcept {
    if (sock_ != -1) closesocket(Sock(sock_));
    sock_ = -1;
    if (event_ != nullptr) WSACloseEvent(static_cast<WSAEVENT>(event_));
    event_ = nullptr;
}

bool NetSocket::IsOpen() const noexcept { return sock_ != -1; }

std::size_t NetSocket::Send(const char* data, std::size_t size) {
    // send takes an int, so a larger block is cut to INT_MAX. The returned count tells the caller
    // how much is still to be sent.
    const int n = send(Sock(sock_), data, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return 0;
    if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAESHUTDOWN || err == WSAENOTCONN)
        throw EComPort(std::string(kErrWriteFile) + ": the far end closed the connection; the port hung up", err);
    throw EComPort(kErrWriteFile, err);
}

NetSocket::Got NetSocket::Recv(char* buffer, std::size_t size, std::size_t& taken) {
    taken = 0;
    // As with send, the size is capped to fit an int; bytes beyond it stay in the socket for the
    // next call.
    const int n = recv(Sock(sock_), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)), 0);
    if (n > 0) {
        taken = static_cast<std::size_t>(n);
        return Got::Data;
    }
    // Zero marks the far end's orderly close, provided the caller asked for at least one byte.
    if (n == 0) return Got::Closed;
    const int err = WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return Got::Nothing;
    if (err == WSAECONNRESET || err == WSAECONNABORTED || err == WSAETIMEDOUT || err == WSAENETRESET ||
        err == WSAESHUTDOWN)
        return Got::Closed;
    throw EComPort(kErrReadFile, err);
}

NetSocket::Wake NetSocket::WaitReadable(int timeoutMs) {
    const Wake wake = WaitFor(Sock(sock_), FD_READ | FD_CLOSE, timeoutMs);
    // WaitFor has removed every selection, so without this line an event handed out by ArmEvent
    // would no longer be set by incoming data.
    if (event_ != nullptr) WSAEventSelect(Sock(sock_), static_cast<WSAEVENT>(event_), FD_READ | FD_CLOSE);
    return wake;
}

NetSocket::Wake NetSocket::WaitWritable(int timeoutMs) {
    const Wake wake = WaitFor(Sock(sock_), FD_WRITE | FD_CLOSE, timeoutMs);
    // The lasting selection is for reading even after a wait for writing, because event_ announces
    // incoming data and the close.
    if (event_ != nullptr) WSAEventSelect(Sock(sock_), static_cast<WSAEVENT>(event_), FD_READ | FD_CLOSE);
    return wake;
}

// Windows does not tell how much of what a socket took is still unsent:
// what send() took counts as gone.
std::size_t NetSocket::Unacknowledged() const { return 0; }

std::size_t NetSocket::Waiting() const {
    u_long waiting = 0;
    // A closed socket or a failed query counts as nothing waiting, so ArmEvent can call this
    // without handling errors.
    if (sock_ == -1 || ioctlsocket(Sock(sock_), FIONREAD, &waiting) != 0) return 0;
    return waiting;
}

// The 0 says only that the connection is open; the object to wait on comes from ArmEvent.
int NetSocket::Handle() const noexcept { return sock_ == -1 ? -1 : 0; }

void NetSocket::SetWakeUp(bool ready) noexcept {
    // Only true has an effect: false does not reset the event, and without an earlier ArmEvent
    // there is nothing to set.
    if (ready && event_ != nullptr) WSASetEvent(static_cast<WSAEVENT>(event_));
}

void* NetSocket::ArmEvent(bool signal) {
    // The event is made on first use and the same handle is returned until Close, which closes it;
    // the caller must not close it.
    if (sock_ == -1) return nullptr;
    if (event_ == nullptr) {
        event_ = WSACreateEvent();
        if (event_ == WSA_INVALID_EVENT) {
            event_ = nullptr;
            return nullptr;
        }
    }
    // Selecting again records the present state anew: data already waiting
    // sets the event at once.
    WSAEventSelect(Sock(sock_), static_cast<WSAEVENT>(event_), FD_READ | FD_CLOSE);
    // With signal true the event is set even when no bytes wait. Events from WSACreateEvent are
    // manual-reset, so it stays set until something resets it.
    if (signal || Waiting() > 0) WSASetEvent(static_cast<WSAEVENT>(event_));
    return event_;
}

}  // namespace brevikon::detail
