// SPDX-License-Identifier: GPL-3.0-or-later
// Windows has no SIGPIPE or SIGHUP; Ctrl+C and Ctrl+Break arrive through the
// C runtime's SIGINT and SIGBREAK.
#include <csignal>

#include "script/signals.h"
#include "link/serial_port.h"

namespace brevikon::script {

namespace {

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStop(int signal) {
    if (gStopSignal == 0) gStopSignal = signal;
    TComPort::Interrupt();
    std::signal(signal, OnStop);
}

}  // namespace

void IgnoreBrokenPipe() {}

void CatchStopSignals() {
    for (int signal : {SIGINT, SIGTERM, SIGBREAK}) {
        // A signal ignored when the program started stays ignored.
        if (std::signal(signal, OnStop) == SIG_IGN) std::signal(signal, SIG_IGN);
    }
}

int StopSignal() {
    return gStopSignal;
}

int InterruptSignal() {
    return SIGINT;
}

}  // namespace brevikon::script
