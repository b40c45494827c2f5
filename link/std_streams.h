// SPDX-License-Identifier: GPL-3.0-or-later
// The standard streams of a program that opens ports (POSIX).
#pragma once

namespace brevikon {

// A standard stream that was closed gets /dev/null opened the other way
// round, so that no port or file opened later takes its number (a
// transcript or a state written into the line) and using it still fails as
// on a closed descriptor: reading standard input or writing output is an
// error (EBADF), not an empty input or a lost output.
void FillClosedStandardStreams();

}  // namespace brevikon
