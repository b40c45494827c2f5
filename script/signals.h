// SPDX-License-Identifier: GPL-3.0-or-later
// How brevikon-cli meets the signals that end a session: a stop request
// (SIGINT, SIGTERM, SIGHUP where the system has it) interrupts the port's
// waits and writes, so the session closes the port itself and the program ends with
// 128 + the signal's number; a reader that went away is an output failure.
#pragma once

namespace brevikon::script {

// A write to a pipe without a reader fails with an error instead of ending
// the process.
void IgnoreBrokenPipe();

// From here on, a stop request calls TComPort::Interrupt() and is recorded;
// a stop signal that was ignored when the program started stays ignored.
void CatchStopSignals();

// The number of the first stop signal caught, 0 if none.
int StopSignal();

// The number of SIGINT, which ends `monitor` as a normal end.
int InterruptSignal();

}  // namespace brevikon::script
