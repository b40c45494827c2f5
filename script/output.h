// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output: what brevikon-cli prints, and the transcript of a session
// as the log shows lines (Windows-1251 shown as UTF-8).
#pragma once

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevikon::script {

// Standard output could not take the text; what() is the one-line message.
class OutputFailure : public std::runtime_error {
  public:
    explicit OutputFailure(int osError);
    // The reader of a pipe went away (EPIPE).
    bool ReaderGone() const { return readerGone_; }

  private:
    bool readerGone_;
};

// Writes `bytes` to standard output, and flushes if asked. Throws OutputFailure.
void WriteStdout(std::string_view bytes, bool flush = true);

// A log line (Windows-1251) as brevikon-cli shows it, and as the window's
// log writes it (Copy, Save As): Cp1251ToShown.
std::string ShownLogLine(std::string_view logLine);

// Log text back to bytes: "[XX]" (two hexadecimal digits) is the byte XX,
// everything else stands as it is.
std::string LogTextToBytes(std::string_view text);

// The same for UTF-8 text: its bytes below 0x20 and 0x7F as "[XX]".
std::string ShownUtf8(std::string_view utf8);

// What follows a received line cut at its limit.
inline constexpr std::string_view kCutNote =
    "  (cut: longer than 1048576 bytes; the rest of the line is left out)";

// What follows a received line with --timestamps: the time since the last
// frame was sent, "  +12 ms" (a negative time counts as 0).
std::string ReplyTimeNote(std::chrono::steady_clock::duration sinceSent);

// The local time now, to the millisecond: "YYYY-MM-DD HH:MM:SS.mmm".
std::string TimestampNow();

// The lines of a session, each flushed as it comes.
class Transcript {
  public:
    // `printed`: written to standard output (not when a report takes its place).
    explicit Transcript(bool timestamps, bool printed = true)
        : timestamps_(timestamps), printed_(printed) {}
    bool Timestamps() const { return timestamps_; }
    // Each line also goes to `copy` (UTF-8, without its line end).
    void CopyTo(std::function<void(std::string_view)> copy) { copy_ = std::move(copy); }
    // A log line (Windows-1251 bytes) as ShownLogLine shows it, with what
    // follows it on the line (UTF-8). Throws OutputFailure.
    void Line(std::string_view logLine, std::string_view suffix = {});
    // A line of UTF-8 text as it stands.
    void Text(std::string_view utf8);

  private:
    bool timestamps_;
    bool printed_;
    std::function<void(std::string_view)> copy_;
};

}  // namespace brevikon::script
