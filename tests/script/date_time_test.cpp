// SPDX-License-Identifier: GPL-3.0-or-later
// Dates and times of day as --time and the saved logs write them.
#include "script/date_time.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace brevikon::script {
namespace {

// Fields have fixed widths of four, two and two digits with '-' between them, and the day must
// exist in that month. 2000 is a leap year as a multiple of 400, while 2100, a multiple of 100 but
// not of 400, is not. Year 0 is accepted.
TEST(DateAtStart, TakesOnlyRealDatesOfTheCalendar) {
    using std::chrono::year, std::chrono::month, std::chrono::day;
    const struct {
        std::string text;
        std::optional<std::chrono::year_month_day> date;
    } cases[] = {
        {"2024-02-29", year{2024} / month{2} / day{29}},
        {"2000-02-29 12:00:00", year{2000} / month{2} / day{29}},  // what follows is not read
        {"2023-02-29", std::nullopt},
        {"2100-02-29", std::nullopt},
        {"2024-04-31", std::nullopt},
        {"2024-13-01", std::nullopt},
        {"2024-00-10", std::nullopt},
        {"2024-01-00", std::nullopt},
        {"0000-01-01", year{0} / month{1} / day{1}},
        {"2024-1-01", std::nullopt},
        {"2024/01/01", std::nullopt},
        {"2024-01-0", std::nullopt},
        {"", std::nullopt},
        {"２024-01-01", std::nullopt},  // a full-width digit is no digit
    };
    for (const auto& c : cases) EXPECT_EQ(DateAtStart(c.text), c.date) << c.text;
}

TEST(TimeOfDayAtStart, TakesHoursMinutesAndSecondsWithinTheirLimits) {
    const struct {
        std::string text;
        // The highest second accepted, inclusive: "23:59:60" fails with 59 and passes with 60.
        int maxSecond;
        // Seconds since midnight: 12:34:56 is 12 * 3600 + 34 * 60 + 56 = 45296, and the fraction
        // after it is left out. With a leap second the result reaches 86400, one past the last
        // ordinary second of the day.
        std::optional<int> seconds;
    } cases[] = {
        {"00:00:00", 59, 0},
        {"23:59:59", 59, 86399},
        {"12:34:56.789 rest", 59, 45296},
        {"23:59:60", 59, std::nullopt},
        {"23:59:60", 60, 86400},  // a leap second, as a log may hold one
        {"23:59:61", 60, std::nullopt},
        {"24:00:00", 60, std::nullopt},
        {"12:60:00", 60, std::nullopt},
        {"1:02:03", 59, std::nullopt},
        {"12:34", 59, std::nullopt},
        {"12-34-56", 59, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TimeOfDayAtStart(c.text, c.maxSecond), c.seconds) << c.text << " " << c.maxSecond;
}

// A 'd' in the shape stands for one digit and other characters for themselves. Text beyond the
// shape is ignored, so the empty shape fits anything.
TEST(BeginsWithShape, DigitsWhereTheShapeHasThemAndTheRestAsItStands) {
    EXPECT_TRUE(BeginsWithShape("12:34:56.789 x", "dd:dd:dd.ddd "));
    EXPECT_TRUE(BeginsWithShape("anything", ""));
    EXPECT_FALSE(BeginsWithShape("12:34:56.789", "dd:dd:dd.ddd "));  // shorter than the shape
    EXPECT_FALSE(BeginsWithShape("12:34:56,789 ", "dd:dd:dd.ddd "));
    EXPECT_FALSE(BeginsWithShape("1a:34", "dd:dd"));
    // Reads four characters from index 1, "0042", as a decimal number; the leading zeros do not
    // make it octal.
    EXPECT_EQ(DigitsAt("x0042y", 1, 4), 42);
}

}  // namespace
}  // namespace brevikon::script
