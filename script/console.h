// SPDX-License-Identifier: GPL-3.0-or-later
// The command line and the standard streams as brevikon-cli expects them on
// every system: arguments in UTF-8, output written byte for byte.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace brevikon::script {

// The arguments after the program name, in UTF-8. On Windows they are taken
// from the wide command line, so text beyond the ANSI code page (Cyrillic on
// a Western system) arrives intact.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Standard output and error pass bytes unchanged (no CR added before LF on
// Windows, so --wire writes exactly the wire bytes); a Windows console shows
// them as UTF-8.
void PrepareStandardStreams();

// Writes all of `bytes` to standard output; 0, or the system's error number.
// Once a stop signal has come, output that takes nothing is given up within
// kStopGraceMs of it (ETIMEDOUT), so a reader that stalls cannot hold the
// program past its stop.
int WriteStandardOutput(std::string_view bytes);
inline constexpr int kStopGraceMs = 500;

// Writes all of `bytes` to the stream open as `fd` (a FIFO, a device, a
// descriptor of the C runtime on Windows) as WriteStandardOutput writes
// standard output: a stop signal gives up a stream that takes nothing.
int WriteStream(int fd, std::string_view bytes);

// The file named `path` (UTF-8), opened to be read by ReadStream; nullptr
// with errno on failure. A FIFO no writer has opened yet does not hold the
// open: the wait for its writer is ReadStream's, where a stop signal ends
// it (one that came before a blocking open would leave it waiting for good).
std::FILE* OpenStream(const std::string& path);

// Reads at most `size` bytes of the file `in` (not read through the C
// library's buffer before) into `buf`, waiting until some are there; `*got`
// is 0 at its end. Returns 0, or the system's error number: EINTR once a
// stop signal has come, also one that came just before the wait (a plain
// blocking read would miss it and wait on for a writer that may never come).
int ReadStream(std::FILE* in, char* buf, std::size_t size, std::size_t* got);

// Whether standard error is a terminal (a person watching, not a file).
bool StderrIsTerminal();

// Whether standard output is a pipe whose reader has gone (`scan | head -1`
// after head has its line): asked without writing, so that a program with
// nothing to print yet can end at once. False when it cannot tell.
bool StdoutReaderGone();

}  // namespace brevikon::script
