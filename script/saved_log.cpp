// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/saved_log.h"

#include <chrono>

#include "script/date_time.h"
#include "script/output.h"
#include "script/text.h"
#include "protocol/cp1251.h"

namespace brevikon::script {

namespace {

// The time of day, in ms, when `text` starts with "HH:MM:SS.mmm ".
// A second of 60 (a leap second) is taken, as a clock may log one.
std::optional<std::int64_t> TimeOfDay(std::string_view text) {
    if (!BeginsWithShape(text, "dd:dd:dd.ddd ")) return std::nullopt;
    const std::optional<int> seconds = TimeOfDayAtStart(text, 60);
    if (!seconds) return std::nullopt;
    return std::int64_t{*seconds} * 1000 + DigitsAt(text, 9, 3);
}

// A line's time: "HH:MM:SS.mmm " or "YYYY-MM-DD HH:MM:SS.mmm " in front;
// with the date, the ms since 1970-01-01 of that local date and time, else
// the time of day. How many bytes it takes.
struct LineTime {
    std::int64_t ms = 0;
    bool dated = false;
    std::size_t length = 0;
};

std::optional<LineTime> ReadLineTime(std::string_view text) {
    if (auto t = TimeOfDay(text)) return LineTime{*t, false, 13};
    static constexpr std::string_view kDate = "dddd-dd-dd ";
    if (!BeginsWithShape(text, kDate)) return std::nullopt;
    const auto t = TimeOfDay(text.substr(kDate.size()));
    if (!t) return std::nullopt;
    const auto date = DateAtStart(text);
    if (!date) return std::nullopt;
    const std::int64_t days = std::chrono::sys_days(*date).time_since_epoch().count();
    return LineTime{days * 86400000 + *t, true, kDate.size() + 13};
}

}  // namespace

SavedLogReader::SavedLogReader(std::function<void(const LogLine&)> each) : each_(std::move(each)) {}

void SavedLogReader::Line(std::string_view line) {
    ++number_;
    if (number_ == 1 && line.starts_with("\xEF\xBB\xBF")) line.remove_prefix(3);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (line.find_first_not_of(" \t") == std::string_view::npos) return;
    if (withTimes_) return Hand(number_, line);
    // Whether the log has times is told by its first lines.
    if (ReadLineTime(line)) ++timed_;
    first_.emplace_back(number_, std::string(line));
    firstBytes_ += line.size();
    if (first_.size() == kFirstLines || firstBytes_ >= kFirstBytes) Decide();
}

void SavedLogReader::End() {
    if (!withTimes_) Decide();
}

void SavedLogReader::Decide() {
    withTimes_ = timed_ > 0 && timed_ * 2 >= first_.size();
    for (const auto& [number, text] : first_) Hand(number, text);
    first_.clear();
    first_.shrink_to_fit();
}

void SavedLogReader::Hand(int number, std::string_view line) {
    out_.number = number;
    out_.kind = LogLine::Kind::Logged;
    out_.ms.reset();
    const std::optional<LineTime> time = *withTimes_ ? ReadLineTime(line) : std::nullopt;
    if (*withTimes_ && !time) {
        out_.kind = LogLine::Kind::Other;
    } else if (time) {
        line.remove_prefix(time->length);
        // A time of day that goes back by more than half a day is the next
        // day's; a small step back (the clock set back) leaves no time to
        // count from.
        std::int64_t t = time->ms;
        if (time->dated) {
            days_ = t - t % 86400000;
        } else {
            t += days_;
            if (last_ && t < *last_ - 43200000) {
                days_ += 86400000;
                t += 86400000;
            }
        }
        out_.ms = t;
        last_ = t;
    }
    out_.text = IsUtf8(line) ? std::string(line) : ShownLogLine(line);
    each_(out_);
}

void ReadSavedLog(std::string_view text, const std::function<void(const LogLine&)>& each) {
    SavedLogReader reader(each);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        reader.Line(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    reader.End();
}

}  // namespace brevikon::script
