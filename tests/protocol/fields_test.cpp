// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/fields.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace brevikon {
namespace {

// Pins down how field text is read, built and escaped, and how dates become numbers, mostly
// through tables of inputs and expected results. Each row goes straight to the function under
// test, and a failed check prints its input so the row can be found. The day count is also
// compared with std::chrono over long date ranges, because a table can only sample it. The last
// test reads the real clock, so its fixture sets the process time zone first and restores it
// afterwards.
struct IntCase {
    std::string_view text;
    std::int32_t value;
};

TEST(FieldToInt, ReadsLikeAnEditBox) {
    // Reading skips leading blanks, takes at most one sign, then digits up to the first other
    // byte, and gives 0 when no digit was found. Too many digits wrap instead of saturating:
    // 99999999999 less 23 times 2^32 is 1215752191. Literals such as "\xA0" "5" are split because
    // a hex escape would otherwise swallow the following 5.
    const IntCase cases[] = {
        {"15", 15},
        {"  -7x", -7},
        {"+12", 12},
        {"0x1F", 0},
        {"1 000", 1},
        {"", 0},
        {"- 5", 0},
        {"2147483647", 2147483647},
        {"2147483648", INT32_MIN},
        {"4294967297", 1},
        {"-2147483648", INT32_MIN},
        // Every blank the reader skips, and bytes it does not.
        {"\t\n\v\f\r 5", 5},
        {"\xA0"
         "5",
         0},
        {"\x08"
         "5",
         0},
        {"-", 0},
        {"+", 0},
        {"--5", 0},
        {"+-5", 0},
        {"-0", 0},
        {"007", 7},
        {"12-3", 12},
        // Wraps modulo 2^32, also when negated.
        {"4294967296", 0},
        {"4294967295", -1},
        {"-4294967295", 1},
        {"-2147483649", 2147483647},
        {"99999999999", 1215752191},
        {"000000000000000000000000000042", 42},
    };
    for (const auto& c : cases) EXPECT_EQ(FieldToInt(c.text), c.value) << '"' << c.text << '"';
}

TEST(FieldToInt, EmbeddedNulEndsTheDigits) {
    // The length 4 is passed explicitly because a view built from the bare pointer would end at
    // the NUL. The literal is split so that \0 and 3 do not merge into one octal escape.
    EXPECT_EQ(FieldToInt(std::string_view("12\0"
                                          "3",
                                          4)),
              12);
}

struct RenderCase {
    std::string_view tmpl;
    std::int32_t value;
    std::string_view text;
};

TEST(RenderTemplate, NumberPlaceholders) {
    // The width is a minimum, so 256 under %02X grows to "100" and is not cut. Hex shows negative
    // values as their 32-bit two's complement: -15 is 2^32 - 15, or FFFFFFF1.
    const RenderCase cases[] = {
        {"%02X", 0, "00"},
        {"%02X", 15, "0F"},
        {"%02X", 255, "FF"},
        {"%02X", 256, "100"},
        {"%02X", 300, "12C"},
        {"%02X", -1, "FFFFFFFF"},
        {"%02X", -15, "FFFFFFF1"},
        {"%02X", INT32_MIN, "80000000"},
        {"%02X", 0xABCDE, "ABCDE"},
        {"%08X", 255, "000000FF"},
        {"%08X", 0, "00000000"},
        {"%08X", -1, "FFFFFFFF"},
        {"%08X", INT32_MIN, "80000000"},
        {"%08X", 0x2D86FCF0, "2D86FCF0"},
        {"%d", 42, "42"},
        {"%d", -5, "-5"},
        {"%d", 0, "0"},
        {"%d", INT32_MAX, "2147483647"},
        {"%d", INT32_MIN, "-2147483648"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(RenderTemplate(c.tmpl, {c.value}), c.text) << c.tmpl << " of " << c.value;
}

TEST(RenderTemplate, FillsLeftToRight) {
    EXPECT_EQ(RenderTemplate(":%02Xrn%d=%d", {15, 3, 42}), ":0Frn3=42");
    EXPECT_EQ(RenderTemplate(":%02Xcfg=%02X%02X", {15, 256, -1}), ":0Fcfg=100FFFFFFFF");
    // The text is already in the form EscapeText gives for "T=12:30*5"; rendering does no escaping
    // of its own.
    EXPECT_EQ(RenderTemplate(":%02Xrs%d=%d,%s", {15, 2, 1, std::string_view("T=12#.30#+5")}),
              ":0Frs2=1,T=12#.30#+5");
    EXPECT_EQ(RenderTemplate(":%02Xreboot", {-1}), ":FFFFFFFFreboot");
}

TEST(RenderTemplate, TextIsCopiedUnchanged) {
    // Percent signs inside the text are not placeholders; bytes from 0x80 and NUL pass.
    static constexpr char kText[] = "%d%s%02X \xC0\xFF\0#";
    // The size less one drops the terminating NUL but keeps the one inside the text.
    const std::string_view text(kText, sizeof kText - 1);
    EXPECT_EQ(RenderTemplate("<%s>", {text}), "<" + std::string(text) + ">");
    EXPECT_EQ(RenderTemplate("%s,", {std::string_view()}), ",");
}

// Too few arguments, too many, the wrong kind, an unsupported placeholder and a lone trailing
// percent sign all throw std::invalid_argument, so a mismatch never yields partial text.
TEST(RenderTemplate, MismatchedArgumentsAreRejected) {
    EXPECT_THROW(RenderTemplate(":%02Xrn%d=%d", {15, 3}), std::invalid_argument);
    EXPECT_THROW(RenderTemplate(":%02Xreboot", {15, 3}), std::invalid_argument);
    EXPECT_THROW(RenderTemplate("%d", {std::string_view("x")}), std::invalid_argument);
    EXPECT_THROW(RenderTemplate("%s", {1}), std::invalid_argument);
    EXPECT_THROW(RenderTemplate("%x", {1}), std::invalid_argument);
    EXPECT_THROW(RenderTemplate("%5d", {1}), std::invalid_argument);
    EXPECT_THROW(RenderTemplate("100%", {}), std::invalid_argument);
}

TEST(EscapeText, KeepsFrameMarksOutOfText) {
    // A colon becomes "#." and an asterisk "#+", so text can double in length. A # already present
    // stays as it is, which means escaping "#+#." again changes nothing.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"T=12:30*5", "T=12#.30#+5"},
        {"", ""},
        {"*", "#+"},
        {":", "#."},
        {"**::", "#+#+#.#."},
        {"#+#.", "#+#."},
        {"a%d, =b", "a%d, =b"},
        {"\xCF\xF0\xE8\xE2\xE5\xF2:\xFF", "\xCF\xF0\xE8\xE2\xE5\xF2#.\xFF"},
        {std::string_view("a\0*", 3), std::string_view("a\0#+", 4)},
    };
    for (const auto& c : cases) EXPECT_EQ(EscapeText(c.in), c.out) << '"' << c.in << '"';
}

struct DayCase {
    int year, month, day;
    std::int32_t days;
};

TEST(DaysSince2000, SampleValues) {
    // Day 0 is 2000-01-01. The formula counts every fourth year as a leap year, so 2100-02-28 and
    // 2100-03-01 are two apart. The same rule puts 1601-01-01 three days below the calendar's
    // -145731, for 1700, 1800 and 1900.
    const DayCase cases[] = {
        {2000, 1, 1, 0},      {1999, 12, 31, -1},    {2000, 2, 29, 59},       {2000, 3, 1, 60},
        {2024, 3, 15, 8840},  {2068, 1, 19, 24855},  {2100, 2, 28, 36583},    {2100, 3, 1, 36585},
        {1900, 3, 1, -36465}, {1601, 1, 1, -145734}, {9999, 12, 31, 2921999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DaysSince2000(c.year, c.month, c.day), c.days)
            << c.year << '-' << c.month << '-' << c.day;
}

TEST(DaysSince2000, AgreesWithTheCalendarFrom1900MarchTo2100February) {
    using namespace std::chrono;
    const sys_days epoch = year{2000} / January / 1;
    const sys_days last = year{2100} / February / 28;
    // The range starts in March because the formula also gives 1900 a February 29, which shifts
    // earlier dates by one day. ASSERT stops at the first wrong day instead of reporting
    // thousands.
    for (sys_days d = year{1900} / March / 1; d <= last; d += days{1}) {
        const year_month_day ymd{d};
        const int expected = static_cast<int>((d - epoch).count());
        ASSERT_EQ(
            DaysSince2000(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))),
            expected)
            << int(ymd.year()) << '-' << unsigned(ymd.month()) << '-' << unsigned(ymd.day());
    }
    // From 2100-03-01 on, the formula's leap year 2100 puts it one day ahead.
    for (sys_days d = year{2100} / March / 1; d <= sys_days{year{2104} / December / 31};
         d += days{1}) {
        const year_month_day ymd{d};
        ASSERT_EQ(
            DaysSince2000(int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))),
            (d - epoch).count() + 1);
    }
}

struct ClockCase {
    LocalTime time;
    std::uint32_t value;
};

TEST(ClockValue, SecondsSince2000WrapModulo2To32) {
    // The value is days times 86400 plus the seconds of the day, kept to 32 bits. For 2068-01-19
    // 03:14:07 that is 24855 * 86400 + 11647 = 0x7FFFFFFF, and one second before the epoch wraps
    // to 0xFFFFFFFF.
    const ClockCase cases[] = {
        {{2000, 1, 1, 0, 0, 0}, 0x00000000u},    {{2000, 1, 1, 0, 0, 1}, 0x00000001u},
        {{2024, 3, 15, 12, 34, 56}, 763821296u}, {{2068, 1, 19, 3, 14, 7}, 0x7FFFFFFFu},
        {{2068, 1, 19, 3, 14, 8}, 0x80000000u},  {{2100, 2, 28, 23, 59, 59}, 0xBC66DBFFu},
        {{2100, 3, 1, 0, 0, 0}, 0xBC682D80u},    {{1999, 12, 31, 23, 59, 59}, 0xFFFFFFFFu},
        {{1601, 1, 1, 0, 0, 0}, 0x117E3700u},    {{9999, 12, 31, 23, 59, 59}, 0xC7D617FFu},
    };
    for (const auto& c : cases) {
        const LocalTime& t = c.time;
        EXPECT_EQ(ClockValue(t), c.value) << t.year << '-' << t.month << '-' << t.day << ' '
                                          << t.hour << ':' << t.minute << ':' << t.second;
    }
}

// Under TZ=UTC the local clock must agree with the system clock.
class LocalTimeInUtc : public ::testing::Test {
  protected:
    void SetUp() override {
        // The value is copied because the pointer from getenv may become invalid once setenv
        // changes the variable.
        if (const char* tz = std::getenv("TZ")) saved_ = tz;
        setenv("TZ", "UTC0", 1);
        // Makes the C library take up the new TZ before local time is converted.
        tzset();
    }
    void TearDown() override {
        if (saved_)
            setenv("TZ", saved_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    // Empty means TZ was not set at all, which TearDown restores differently from a TZ set to an
    // empty string.
    std::optional<std::string> saved_;
};

TEST_F(LocalTimeInUtc, AgreesWithTheSystemClock) {
    using namespace std::chrono;
    const sys_seconds epoch = sys_days{year{2000} / January / 1};
    // Readings before and after the call bracket it, so the test holds even if a second ticks over
    // in between. Both are floored to whole seconds, the resolution of LocalTime.
    const auto before = floor<seconds>(system_clock::now()) - epoch;
    const LocalTime t = LocalTimeNow();
    const auto after = floor<seconds>(system_clock::now()) - epoch;
    const auto value = static_cast<std::int64_t>(ClockValue(t));
    // The formula is exact until 2100-02-28, so the clock value is plain seconds.
    EXPECT_GE(value, static_cast<std::int64_t>(static_cast<std::uint32_t>(before.count())));
    // The count passes through uint32_t so that it wraps just as ClockValue does, then widens to
    // match the signed type of value.
    EXPECT_LE(value, static_cast<std::int64_t>(static_cast<std::uint32_t>(after.count())));
}

}  // namespace
}  // namespace brevikon
