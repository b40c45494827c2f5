// SPDX-License-Identifier: GPL-3.0-or-later
// Standard output: what brevikon-cli prints, and the transcript of a session
// as the log shows lines (Windows-1251 shown as UTF-8).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace brevikon::cli {

// Standard output could not take the text; what() is the one-line message.
class OutputFailure : public std::runtime_error {
  public:
    explicit OutputFailure(int osError);
};

// Writes `bytes` to standard output, and flushes if asked. Throws OutputFailure.
void WriteStdout(std::string_view bytes, bool flush = true);

// The local time now, to the millisecond: "YYYY-MM-DD HH:MM:SS.mmm".
std::string TimestampNow();

// The lines of a session, each flushed as it comes.
class Transcript {
  public:
    explicit Transcript(bool timestamps) : timestamps_(timestamps) {}
    // A log line (Windows-1251 bytes), shown as UTF-8, with what follows it on
    // the line (UTF-8). Throws OutputFailure.
    void Line(std::string_view logLine, std::string_view suffix = {});
    // A line of UTF-8 text as it stands.
    void Text(std::string_view utf8);

  private:
    bool timestamps_;
};

}  // namespace brevikon::cli
