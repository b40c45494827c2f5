// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and times of day as the command line (--time) and the saved logs
// (their line times) write them, read one way for both.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

namespace brevikon::script {

// Whether `text` begins with `shape`: 'd' stands for a decimal digit, any
// other character for itself.
bool BeginsWithShape(std::string_view text, std::string_view shape);

// The number the `length` digits at `at` write; BeginsWithShape has found
// digits there.
int DigitsAt(std::string_view text, std::size_t at, std::size_t length);

// "YYYY-MM-DD" at the start of `text`, a real date of the calendar; none
// for anything else.
std::optional<std::chrono::year_month_day> DateAtStart(std::string_view text);

// "HH:MM:SS" at the start of `text`: the seconds since midnight, for hours
// 0 to 23, minutes 0 to 59 and seconds 0 to `maxSecond`; none for anything
// else.
std::optional<int> TimeOfDayAtStart(std::string_view text, int maxSecond);

}  // namespace brevikon::script
