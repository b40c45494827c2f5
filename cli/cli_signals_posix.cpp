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
    // Restarted calls: the handler only asks the receive loop to end, and the
    // loop's wait returns early through TComPort::Interrupt().
    action.sa_flags = SA_RESTART;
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
