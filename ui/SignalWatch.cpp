// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/SignalWatch.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <stdexcept>

namespace brevikon {

namespace {

// [0] read on the GUI thread, [1] written by the handler.
int gPair[2] = {-1, -1};

// Can interrupt the program at almost any point, so it calls only write(), which is
// async-signal-safe, and restores errno for the interrupted code. The socket is non-blocking: a
// full buffer drops the byte instead of hanging the handler.
extern "C" void OnSignal(int number) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t n = ::write(gPair[1], &byte, 1);
    errno = saved;
}

}  // namespace

TSignalWatch::TSignalWatch(std::initializer_list<int> signalNumbers, QObject* parent) : QObject(parent) {
    if (gPair[0] >= 0) throw std::logic_error("one signal watch at a time");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gPair) != 0) {
        gPair[0] = gPair[1] = -1;
        throw std::runtime_error("cannot watch signals: no socket pair");
    }
    notifier_ = new QSocketNotifier(gPair[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TSignalWatch::OnReadable);

    // Handlers go in last, once the pair and the notifier exist, so an early signal's byte waits
    // in the socket.
    for (const int number : signalNumbers) {
        struct sigaction old {};
        if (::sigaction(number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
        struct sigaction act {};
        act.sa_handler = OnSignal;
        sigemptyset(&act.sa_mask);
        act.sa_flags = SA_RESTART | SA_RESETHAND;
        if (::sigaction(number, &act, &old) == 0) saved_.push_back({number, old});
    }
}

TSignalWatch::~TSignalWatch() {
    // The old handlers return before the sockets close, so that a late signal does not make
    // OnSignal write to a closed descriptor.
    for (const Saved& s : saved_) ::sigaction(s.number, &s.action, nullptr);
    delete notifier_;
    ::close(gPair[0]);
    ::close(gPair[1]);
    gPair[0] = gPair[1] = -1;
}

void TSignalWatch::OnReadable() {
    unsigned char numbers[16];
    ssize_t n;
    // Drains the socket until read() finds nothing more. After EINTR n is -1, so the inner loop
    // emits nothing and reading goes on.
    while ((n = ::read(gPair[0], numbers, sizeof numbers)) > 0 || (n < 0 && errno == EINTR)) {
        for (ssize_t i = 0; i < n; ++i) emit Caught(numbers[i]);
    }
}

}  // namespace brevikon
