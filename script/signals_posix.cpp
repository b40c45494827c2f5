// SPDX-License-Identifier: GPL-3.0-or-later
#include <signal.h>

#include "script/signals.h"
#include "link/serial_port.h"

namespace brevikon::script {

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
    // A file-size limit makes a write fail with EFBIG instead of ending the
    // program with a core: the report says what happened.
    sigaction(SIGXFSZ, &action, nullptr);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStop;
    sigemptyset(&action.sa_mask);
    // No restarted calls: a call that blocks (a write to standard output
    // nobody reads, the open of a FIFO) ends with EINTR, and the run ends.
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

}  // namespace brevikon::script
