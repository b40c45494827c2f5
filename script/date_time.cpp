// SPDX-License-Identifier: GPL-3.0-or-later
#include "script/date_time.h"

namespace brevikon::script {

bool BeginsWithShape(std::string_view text, std::string_view shape) {
    // Tested first, so that every text[i] below stays inside the view. Longer text passes, and
    // what follows the shape is not looked at.
    if (text.size() < shape.size()) return false;
    for (std::size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i]) return false;
    }
    return true;
}

int DigitsAt(std::string_view text, std::size_t at, std::size_t length) {
    int value = 0;
    // Nothing is checked here: another character or a range past the end would give a wrong number
    // or a bad read. "2024" builds up as 2, 20, 202, 2024.
    for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (text[i] - '0');
    return value;
}

std::optional<std::chrono::year_month_day> DateAtStart(std::string_view text) {
    if (!BeginsWithShape(text, "dddd-dd-dd")) return std::nullopt;
    const std::chrono::year_month_day date{
        std::chrono::year{DigitsAt(text, 0, 4)},
        std::chrono::month{static_cast<unsigned>(DigitsAt(text, 5, 2))},
        std::chrono::day{static_cast<unsigned>(DigitsAt(text, 8, 2))}};
    // The shape lets through dates such as 2023-02-29 or month 13; ok() refuses them.
    if (!date.ok()) return std::nullopt;
    return date;
}

std::optional<int> TimeOfDayAtStart(std::string_view text, int maxSecond) {
    if (!BeginsWithShape(text, "dd:dd:dd")) return std::nullopt;
    const int h = DigitsAt(text, 0, 2), m = DigitsAt(text, 3, 2), s = DigitsAt(text, 6, 2);
    if (h > 23 || m > 59 || s > maxSecond) return std::nullopt;
    // With maxSecond 60, "23:59:60" gives 86400, one more than the last ordinary second.
    return (h * 60 + m) * 60 + s;
}

}  // namespace brevikon::script
