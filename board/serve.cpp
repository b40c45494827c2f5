// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/serve.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "board/link_registry.h"
#include "board/pty_link.h"
#include "link/rs485.h"
#include "link/serial_port.h"

namespace brevikon::board {

namespace {

volatile sig_atomic_t gStop = 0;

void OnStopSignal(int) {
    gStop = 1;
    TComPort::Interrupt();
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

// How long a board that is ending waits for its last changes to be printed;
// a reader that has stopped does not keep it from ending.
constexpr std::chrono::milliseconds kLastWords{500};

// One line on standard error; a path in it may hold any byte.
void Complain(const std::string& text) {
    std::fprintf(stderr, "brevikon-board: %s\n", Bracketed(text).c_str());
}

class Fd {
  public:
    Fd() = default;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int* Out() { return &fd_; }
    int Get() const { return fd_; }

  private:
    int fd_ = -1;
};

// Hands the replies to the pseudo-terminal. Whatever the line cannot take
// now (the far side not reading) is lost, as on a real line.
bool WriteReplies(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            return n < 0 && errno == EAGAIN;
        }
    }
    return true;
}

}  // namespace

void InstallStopHandlers() {
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;  // no restart: a blocking call returns with EINTR
    for (int sig : kStopSignals) {
        struct sigaction old {};
        if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(sig, &sa, nullptr);
    }
}

int ServePty(VirtualBus& board, const BoardOptions& options, StateOutput& out) {
    // The stop signals are let through only inside ppoll, so none is missed
    // between testing gStop and waiting.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    for (int sig : kStopSignals) sigaddset(&stopSignals, sig);
    ::sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    for (int sig : kStopSignals) sigdelset(&waitMask, sig);

    // Raw 8-bit at 9600 8N1: no echo and no CR/LF translation, whatever
    // opens the far side and whatever it leaves behind when it closes.
    termios raw{};
    ::cfmakeraw(&raw);
    raw.c_cflag |= CLOCAL | CREAD;
    ::cfsetispeed(&raw, B9600);
    ::cfsetospeed(&raw, B9600);
    Fd master, slave;
    if (::openpty(master.Out(), slave.Out(), nullptr, &raw, nullptr) != 0) {
        Complain(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
        return 1;
    }
    char name[PATH_MAX];
    if (::ptsname_r(master.Get(), name, sizeof name) != 0) {
        Complain(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
        return 1;
    }
    // The board keeps its own descriptor of the far side open, so the master
    // never sees a hang-up while programs open and close it.
    ::fcntl(master.Get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(slave.Get(), F_SETFD, FD_CLOEXEC);
    ::fcntl(master.Get(), F_SETFL, ::fcntl(master.Get(), F_GETFL) | O_NONBLOCK);

    PtyLink link;
    if (!options.link.empty()) {
        std::string error;
        if (!link.Create(options.link, name, error)) {
            Complain(error);
            return 1;
        }
        if (!options.quiet)
            out.Essential(Bracketed(options.link) + " -> " + Bracketed(name) + "\n");
    } else {
        out.Essential(Bracketed(name) + "\n");
    }
    // The window's port list offers the link (or the bare pseudo-terminal)
    // while the board runs.
    LinkRegistration registration;
    {
        std::string error;
        if (!registration.Register(options.link.empty() ? std::string(name) : options.link, error) &&
            !options.quiet)
            Complain(error);
    }
    out.State(board);

    int stateDue = out.Update(board);  // ms until the output wants another look
    while (!gStop && !out.Failed()) {
        pollfd p{master.Get(), POLLIN, 0};
        const timespec due{stateDue / 1000, (stateDue % 1000) * 1000000L};
        const int n = ::ppoll(&p, 1, stateDue < 0 ? nullptr : &due, &waitMask);
        if (n < 0 && errno != EINTR) {
            Complain(std::string("waiting for input failed: ") + std::strerror(errno));
            return 1;
        }
        if (n > 0 && !(p.revents & POLLIN)) {
            Complain("the pseudo-terminal failed");
            return 1;
        }
        if (n > 0) {
            // One piece at a time, answered before the next is read.
            char buf[4096];
            const ssize_t got = ::read(master.Get(), buf, sizeof buf);
            if (got < 0 && errno != EINTR && errno != EAGAIN) {
                Complain(std::string("reading the pseudo-terminal failed: ") +
                         std::strerror(errno));
                return 1;
            }
            if (got > 0 && !WriteReplies(master.Get(), board.Feed(std::string_view(
                                                           buf, static_cast<std::size_t>(got))))) {
                Complain(std::string("writing the pseudo-terminal failed: ") +
                         std::strerror(errno));
                return 1;
            }
        }
        stateDue = out.Update(board);
    }
    out.Finish(board, kLastWords);
    return out.Failed() ? out.ReportFailure() : 0;
}

int ServePort(VirtualBus& board, const BoardOptions& options, StateOutput& out) {
    TComPort port;
    std::string replies;
    try {
        port.SetPort(options.port);
        port.SetBaudRate(options.baud);
        port.SetDataBits(dbEight);
        port.SetParity(prNone);
        port.SetStopBits(sbOneStopBit);
        port.SetFlowControl(TComFlowControl{});
        port.SetRs485(options.rs485);
        port.SetOnRxChar([&](TComPort& sender, int count) {
            std::string buf(static_cast<std::size_t>(count), '\0');
            buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
            replies += board.Feed(buf);
        });
        port.Open();
        out.State(board);
        int stateDue = out.Update(board);  // ms until the output wants another look
        while (!TComPort::Interrupted() && !out.Failed()) {
            const bool receiving = port.WaitEvents(stateDue);
            // Written here rather than in the handler: a failing write must
            // end the board, not silently stop reception.
            if (!replies.empty()) port.WriteStr(replies);
            replies.clear();
            stateDue = out.Update(board);
            if (!receiving && !TComPort::Interrupted()) {
                out.Finish(board, kLastWords);
                Complain(options.port + ": the port stopped receiving (hung up or failed)");
                return 1;
            }
        }
        out.Finish(board, kLastWords);
        port.Close();
    } catch (const EComPort& e) {
        // A stop signal that ended a long opening (a gateway that is slow to
        // connect or to negotiate) is the clean end it asks for.
        if (gStop) return out.Failed() ? out.ReportFailure() : 0;
        // The port's own text, the system's reason for its number, and what
        // to do when the driver refused RS-485.
        Complain(options.port + ": " + e.what() +
                 (e.ErrorCode() != 0 ? ": " + OsErrorText(e.ErrorCode()) : std::string()) +
                 (e.Text() == kErrRs485 ? "; " + std::string(kRs485Advice) : std::string()));
        return 1;
    }
    return out.Failed() ? out.ReportFailure() : 0;
}

}  // namespace brevikon::board
