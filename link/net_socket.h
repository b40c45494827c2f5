// SPDX-License-Identifier: GPL-3.0-or-later
// Private to link/: one TCP connection to a gateway, non-blocking, over
// POSIX sockets (net_socket_posix.cpp) or Winsock (net_socket_win.cpp).
// Every wait also ends at TComPort::Interrupt().
#pragma once

#include <cstddef>
#include <cstdint>

#include "link/net_name.h"

namespace brevikon::detail {

// The wait handle of TComPort::Interrupt(): the read end of its pipe on
// POSIX, its event (a HANDLE) on Windows; defined beside the serial port.
std::intptr_t InterruptWaitHandle() noexcept;

// The system's error numbers the network port reports by name.
int ErrTimedOut();       // a connection or an answer that did not come in time
int ErrConnReset();      // the far end closed the connection
int ErrNotSupported();   // the far end refuses what the port needs
int ErrInterrupted();    // a stop signal ended the wait
int ErrInvalid();        // a setting the port cannot express

class NetSocket {
  public:
    NetSocket() = default;
    ~NetSocket() { Close(); }
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    // Finds the host and connects to the first of its addresses that takes
    // the connection, within `timeoutMs` in all. Throws EComPort
    // ("Unable to open com port: ...") naming the host, with the system's
    // error number.
    void Connect(const NetAddress& address, int timeoutMs);
    void Close() noexcept;
    bool IsOpen() const noexcept;

    // What the socket took of `size` bytes (0 when it is full). Throws
    // EComPort(kErrWriteFile) on an error (a reset connection among them).
    std::size_t Send(const char* data, std::size_t size);
    enum class Got { Data, Nothing, Closed };
    // Data: `taken` bytes read; Nothing: none waits; Closed: the far end
    // closed or reset the connection. Throws EComPort(kErrReadFile).
    Got Recv(char* buffer, std::size_t size, std::size_t& taken);

    enum class Wake { Ready, TimeUp, Interrupted };
    // Until data (or the end of the connection) waits, or the socket has
    // room for more, at most `timeoutMs` (negative: without limit).
    Wake WaitReadable(int timeoutMs);
    Wake WaitWritable(int timeoutMs);

    // Bytes the socket was given that the far end has not acknowledged yet;
    // 0 where the system cannot tell. Throws EComPort(kErrWriteFile) when the
    // far end has reset or closed the connection.
    std::size_t Unacknowledged() const;
    // Received bytes waiting in the socket.
    std::size_t Waiting() const;

    // POSIX: the descriptor to watch (an epoll set of the socket and the
    // wake-up below); Windows: 0 (the event of ArmEvent is watched instead).
    int Handle() const noexcept;
    // Makes the watched handle ready (or no longer) by itself: for data the
    // port took in while waiting for an answer, which no longer waits in
    // the socket.
    void SetWakeUp(bool ready) noexcept;
    // Windows: an event set while data or the end of the connection waits;
    // `signal` sets it at once. POSIX: nullptr.
    void* ArmEvent(bool signal);

  private:
    std::intptr_t sock_ = -1;  // the descriptor, or the SOCKET
    void* event_ = nullptr;    // Windows: the event of ArmEvent
    int watch_ = -1;           // POSIX: the epoll set watched
    int wake_ = -1;            // POSIX: the eventfd of Wake
};

}  // namespace brevikon::detail
