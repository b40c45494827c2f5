// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/output.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "script/console.h"
#include "link/rx_line.h"
#include "protocol/cp1251.h"

namespace brevikon::script {

namespace {

std::string OutputFailureText(int osError) {
    // WriteStream returns ETIMEDOUT itself when its grace after a stop signal runs out, so the
    // message names that wait, not the system's general text.
    if (osError == ETIMEDOUT)
        return "cannot write to standard output: it took nothing for " +
               std::to_string(kStopGraceMs) + " ms after the stop";
    return std::string("cannot write to standard output: ") + std::strerror(osError);
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

}  // namespace

// The error number is turned into text for what(), so EPIPE is noted separately for callers to ask
// about.
OutputFailure::OutputFailure(int osError)
    : std::runtime_error(OutputFailureText(osError)), readerGone_(osError == EPIPE) {}

void WriteStdout(std::string_view bytes, bool /*flush*/) {
    // Written straight, never held in a buffer: a line printed is out.
    if (const int error = WriteStandardOutput(bytes)) throw OutputFailure(error);
}

std::string LogTextToBytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The bound keeps the closing bracket inside the text, so a cut "[0D" at the end is copied
        // as it stands.
        if (text[i] == '[' && i + 3 < text.size() && text[i + 3] == ']') {
            const int high = HexDigit(text[i + 1]), low = HexDigit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                // Three here and one from the loop pass all four characters: "[0D]" becomes the
                // single byte 0 * 16 + 13 = 13.
                i += 3;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

std::string ShownUtf8(std::string_view utf8) {
    return BracketControls(utf8);
}

std::string ShownLogLine(std::string_view logLine) {
    return Cp1251ToShown(logLine);
}

std::string ReplyTimeNote(std::chrono::steady_clock::duration sinceSent) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceSent).count();
    return "  +" + std::to_string(ms < 0 ? 0 : ms) + " ms";
}

std::string TimestampNow() {
    using namespace std::chrono;
    // One reading gives both the seconds and the milliseconds; two readings could fall on either
    // side of a full second.
    const system_clock::time_point now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    // The process has one thread; std::localtime's shared result is safe here.
    const std::tm* tm = std::localtime(&seconds);
    char buf[64];
    // A time that cannot be converted or formatted becomes "?", so the line it stands before is
    // still written.
    if (!tm || std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", tm) == 0) return "?";
    char out[80];
    std::snprintf(out, sizeof out, "%s.%03d", buf, static_cast<int>(ms < 0 ? ms + 1000 : ms));
    return out;
}

void Transcript::Line(std::string_view logLine, std::string_view suffix) {
    // Only the log line is converted; the suffix is UTF-8 already and would be garbled by a second
    // conversion.
    Text(ShownLogLine(logLine) + std::string(suffix));
}

void Transcript::Text(std::string_view utf8) {
    std::string out;
    if (timestamps_) out = TimestampNow() + " ";
    out.append(utf8);
    // The copy comes before the line end is added and before the write that may throw, so it has
    // the line even when standard output fails or printing is off.
    if (copy_) copy_(out);
    out += '\n';
    if (printed_) WriteStdout(out);
}

}  // namespace brevikon::script
