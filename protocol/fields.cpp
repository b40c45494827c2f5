// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/fields.h"

#include <charconv>
#include <ctime>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace brevikon {

// Reading never fails. It skips white space, takes one optional sign and stops at the first
// character that is not a digit: " -5x" gives -5, and text without digits gives 0.
std::int32_t FieldToInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    // Only one sign is taken, so "--5" stops at the second one and gives 0.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Unsigned arithmetic wraps modulo 2^32 as the edit boxes are read, without
    // the undefined behaviour of signed overflow.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    // The 32 bits are reinterpreted as signed: "4294967295" gives -1.
    return static_cast<std::int32_t>(value);
}

namespace {

// Going through unsigned writes a negative number as its bit pattern, so -1 becomes FFFFFFFF. The
// digit count is a minimum: with 2, the value 5 gives "05" and 0x1A3 gives "1A3".
void AppendHex(std::string& out, std::int32_t value, std::size_t minDigits) {
    char buf[8];
    auto res = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint32_t>(value), 16);
    std::size_t digits = static_cast<std::size_t>(res.ptr - buf);
    if (digits < minDigits) out.append(minDigits - digits, '0');
    // to_chars writes lower-case letters, while the decoder reads only upper-case ones as
    // hexadecimal digits.
    for (const char* p = buf; p != res.ptr; ++p)
        out.push_back(*p >= 'a' ? static_cast<char>(*p - 'a' + 'A') : *p);
}

void AppendDecimal(std::string& out, std::int32_t value) {
    // Eleven characters hold the longest value, -2147483648; to_chars adds no terminating zero.
    char buf[11];
    auto res = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, res.ptr);
}

}  // namespace

// The template is copied character by character, and each placeholder takes the next argument in
// order. A mismatch in number or type throws, so no partly filled text is returned.
std::string RenderTemplate(std::string_view tmpl, std::initializer_list<TemplateArg> args) {
    std::string out;
    out.reserve(tmpl.size() + 16);
    auto arg = args.begin();
    auto nextNumber = [&]() {
        if (arg == args.end())
            throw std::invalid_argument("template has more placeholders than arguments");
        const auto* n = std::get_if<std::int32_t>(&*arg++);
        if (n == nullptr) throw std::invalid_argument("numeric placeholder given a text");
        return *n;
    };
    for (std::size_t i = 0; i < tmpl.size(); ++i) {
        if (tmpl[i] != '%') {
            out.push_back(tmpl[i]);
            continue;
        }
        std::string_view rest = tmpl.substr(i);
        if (rest.starts_with("%02X")) {
            AppendHex(out, nextNumber(), 2);
            // Three more characters are skipped here and the loop adds the fourth.
            i += 3;
        } else if (rest.starts_with("%08X")) {
            AppendHex(out, nextNumber(), 8);
            i += 3;
        } else if (rest.starts_with("%d")) {
            AppendDecimal(out, nextNumber());
            i += 1;
        } else if (rest.starts_with("%s")) {
            if (arg == args.end())
                throw std::invalid_argument("template has more placeholders than arguments");
            const auto* s = std::get_if<std::string_view>(&*arg++);
            if (s == nullptr) throw std::invalid_argument("text placeholder given a number");
            // The text goes in as it is. A '%' in it is not read as a placeholder, and escaping
            // has to be done beforehand.
            out.append(*s);
            i += 1;
        } else {
            throw std::invalid_argument("unknown placeholder in template");
        }
    }
    if (arg != args.end())
        throw std::invalid_argument("template has fewer placeholders than arguments");
    return out;
}

// A raw '*' would be read back as the start of the trailer. "a*b:c" becomes "a#+b#.c"; a '#' is
// not escaped itself.
std::string EscapeText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '*')
            out += "#+";
        else if (c == ':')
            out += "#.";
        else
            out.push_back(c);
    }
    return out;
}

std::int32_t DaysSince2000(int year, int month, int day) {
    // The counting year starts on 1 March, so the leap day is its last day.
    std::int64_t y = year;
    std::int64_t m = month;
    if (m < 3) {
        m += 12;
        y -= 1;
    }
    // For 2000-01-01 the month is 13 and the year 1999: 398 + 730134 + 1 - 730533 = 0.
    std::int64_t days = (306 * m + 7) / 10 + (1461 * y) / 4 + day - 730533;
    return static_cast<std::int32_t>(days);
}

std::uint32_t ClockValue(const LocalTime& t) {
    // 32-bit wrap-around, as the board counts: unsigned arithmetic throughout.
    auto d = static_cast<std::uint32_t>(DaysSince2000(t.year, t.month, t.day));
    // A date before 2000 has a negative day count and wraps: midnight on 1999-12-31 gives
    // 4294880896, which is 2^32 - 86400.
    return d * 86400u + static_cast<std::uint32_t>(t.hour) * 3600u +
           static_cast<std::uint32_t>(t.minute) * 60u + static_cast<std::uint32_t>(t.second);
}

LocalTime LocalTimeNow() {
#ifdef _WIN32
    SYSTEMTIME st;
    GetLocalTime(&st);
    return LocalTime{st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
#else
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // std::tm counts years from 1900 and months from 0, unlike the Windows structure, so both are
    // shifted here.
    return LocalTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour,        tm.tm_min,     tm.tm_sec};
#endif
}

}  // namespace brevikon
