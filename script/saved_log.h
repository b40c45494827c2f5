// SPDX-License-Identifier: GPL-3.0-or-later
// A command log as the window saves it, read back a line at a time: each
// line's text, whether a port wrote it, and when.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brevikon::script {

// One line of a log.
struct LogLine {
    // Logged: a frame sent or a line received. Other: what no port wrote
    // there (the operator's typing, a heading of a session file).
    enum class Kind { Logged, Other };
    Kind kind = Kind::Logged;
    std::string text;                // UTF-8, as the log shows it
    std::optional<std::int64_t> ms;  // when it was logged; only differences count
    int number = 0;                  // its line in the source, for messages; 0: none
};

// The lines of a log saved by the window: "Save As..." with or without
// the times, or a session file ("Log to File..."), a line at a time, each
// handed to `each` as a LogLine. A line begins with its time as
// "HH:MM:SS.mmm " (or "YYYY-MM-DD HH:MM:SS.mmm ") when the log has times,
// which its first kFirstLines lines tell (or as many of them as kFirstBytes
// hold, so that a log of long lines is read in a bounded memory): when at
// least half of them begin
// so, a line without a time was not logged from the port (a heading, a
// date, the operator's typing); else every line is what was logged, also
// one that happens to begin like a time. Lines that are not UTF-8 are read
// as Windows-1251; blank lines are left out; a byte-order mark is skipped.
class SavedLogReader {
  public:
    static constexpr std::size_t kFirstLines = 1000;
    static constexpr std::size_t kFirstBytes = 4u << 20;

    explicit SavedLogReader(std::function<void(const LogLine&)> each);
    // One line, without its line feed.
    void Line(std::string_view line);
    // After the last line.
    void End();

  private:
    void Decide();
    void Hand(int number, std::string_view line);

    std::function<void(const LogLine&)> each_;
    int number_ = 0;
    std::vector<std::pair<int, std::string>> first_;  // until it is decided
    std::size_t firstBytes_ = 0;
    std::size_t timed_ = 0;
    std::optional<bool> withTimes_;
    std::optional<std::int64_t> last_;
    std::int64_t days_ = 0;  // added to times of day: the days passed
    LogLine out_;
};

// A whole saved log, a line at a time.
void ReadSavedLog(std::string_view text, const std::function<void(const LogLine&)>& each);

}  // namespace brevikon::script
