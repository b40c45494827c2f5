// SPDX-License-Identifier: GPL-3.0-or-later
// Reading edit boxes and rendering command templates.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace brevikon {

// The value of a numeric edit box: leading blanks (space, 0x09..0x0D) skipped,
// one optional sign, then decimal digits up to the first other byte, computed
// modulo 2^32 as a signed 32-bit integer. No digits give 0.
std::int32_t FieldToInt(std::string_view text);

// One value for a template placeholder: a number for "%02X", "%08X" and "%d",
// a byte string for "%s".
using TemplateArg = std::variant<std::int32_t, std::string_view>;

// Fills "%02X", "%08X", "%d" and "%s" from left to right. Hexadecimal is
// uppercase over the 32-bit two's-complement pattern; widths are minimums.
// Throws std::invalid_argument when the arguments do not match the template
// (a programming error, never an operator's).
std::string RenderTemplate(std::string_view tmpl, std::initializer_list<TemplateArg> args);

// Keeps the frame marks out of free text: '*' becomes "#+", ':' becomes "#.",
// every other byte is copied.
std::string EscapeText(std::string_view text);

// Days since 2000-01-01 by the board's formula (every fourth year a leap year).
std::int32_t DaysSince2000(int year, int month, int day);

// Local wall-clock time as the DT command reads it.
struct LocalTime {
    int year = 2000;
    int month = 1;   // 1..12
    int day = 1;     // 1..31
    int hour = 0;    // 0..23
    int minute = 0;  // 0..59
    int second = 0;  // 0..59
    bool operator==(const LocalTime&) const = default;
};

// Seconds since 2000-01-01 00:00:00 as the board counts them, modulo 2^32.
std::uint32_t ClockValue(const LocalTime& t);

// The computer's local date and time now.
LocalTime LocalTimeNow();

}  // namespace brevikon
