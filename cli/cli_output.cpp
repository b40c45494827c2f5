// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/cli_output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "cli/cli_console.h"
#include "link/rx_line.h"
#include "protocol/cp1251.h"

namespace brevikon::cli {

namespace {

// ETIMEDOUT gets its own text, which names the wait after a stop; other errors use the system's
// wording.
std::string OutputFailureText(int osError) {
    if (osError == ETIMEDOUT)
        return "cannot write to standard output: it took nothing for " +
               std::to_string(kStopGraceMs) + " ms after the stop";
    return std::string("cannot write to standard output: ") + std::strerror(osError);
}

}  // namespace

// Only EPIPE sets readerGone_, which keeps a reader that closed the pipe apart from other write
// failures.
OutputFailure::OutputFailure(int osError)
    : std::runtime_error(OutputFailureText(osError)), readerGone_(osError == EPIPE) {}

void WriteStdout(std::string_view bytes, bool /*flush*/) {
    // Written straight, never held in a buffer: a line printed is out.
    if (const int error = WriteStandardOutput(bytes)) throw OutputFailure(error);
}

std::string ShownUtf8(std::string_view utf8) {
    return BracketControls(utf8);
}

std::string ShownLogLine(std::string_view logLine) {
    return Cp1251ToShown(logLine);
}

// Whole milliseconds, cut and not rounded: 1999 microseconds give "  +1 ms". A negative duration
// shows as 0.
std::string ReplyTimeNote(std::chrono::steady_clock::duration sinceSent) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSent).count();
    return "  +" + std::to_string(ms < 0 ? 0 : ms) + " ms";
}

std::string TimestampNow() {
    using namespace std::chrono;
    // Seconds and milliseconds come from one reading of the clock, so they belong to the same
    // moment.
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // The process has one thread; std::localtime's shared result is safe here.
    const std::tm* tm = std::localtime(&seconds);
    char buf[64];
    if (!tm || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm) == 0) return "?";
    char out[80];
    // % keeps the sign, so a clock before 1970 can give -250, shown as 750.
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return out;
}

// Only the log line is converted; the suffix must already be UTF-8 fit to show.
void Transcript::Line(std::string_view logLine, std::string_view suffix) {
    Text(ShownLogLine(logLine) + std::string(suffix));
}

// The copy gets the line with its timestamp but no newline, and before the write, so it has the
// line even if WriteStdout throws.
void Transcript::Text(std::string_view utf8) {
    std::string out;
    if (timestamps_) out = TimestampNow() + " ";
    out.append(utf8);
    if (copy_) copy_(out);
    out += '\n';
    if (printed_) WriteStdout(out);
}

}  // namespace brevikon::cli
