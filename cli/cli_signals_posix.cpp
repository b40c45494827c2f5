// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>

#include "cli/cli_signals.h"
#include "link/serial_port.h"

namespace brevikon::cli {

namespace {

volatile sig_atomic_t gStopSignal = 0;

void OnStop(int signal) {
    if (gStopSignal == 0) gStopSignal = signal;
    TComPort::Interrupt();
}

}  // namespace

void IgnoreBrokenPipe() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    // No restarted calls: the receive loop's wait returns early through
    // TComPort::Interrupt(), and a write blocked on a standard output nobody
    // reads (a full pipe) ends with EINTR, so the stop is not held up by it.
    action.sa_flags = 0;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        // A signal ignored when the program started (nohup, a background
        // job) stays ignored, as the caller asked.
        struct sigaction before {};
        if (sigaction(signal, nullptr, &before) == 0 && before.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

int StopSignal() {
    return gStopSignal;
}

int InterruptSignal() {
    return SIGINT;
}

}  // namespace brevikon::cli
