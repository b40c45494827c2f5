// SPDX-License-Identifier: GPL-3.0-or-later
// The RS-485 option's text read into settings, what Windows' RTS toggle can
// express of them, and the order of port lists. No device needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "link/rs485.h"
#include "link/serial_port.h"

namespace brevikon {
namespace {

// Builds the expected settings by position, with the first member fixed to true. The arguments
// must follow the member order of Rs485Settings: swapping two of the same type would still
// compile.
Rs485Settings On(bool onSend, bool afterSend, int before, int after, bool rx) {
    return {true, onSend, afterSend, before, after, rx};
}

TEST(Rs485Option, WellFormedSettings) {
    // Settings left out of the text take the values of the empty text: RTS 1 while sending, 0
    // after, no delays, no receiving. So "delay-before=5,delay-after=1000" changes the delays
    // alone, and 1000 is still in range. Leading zeros are read as decimal, 007 being 7, and a
    // bare rx-during-tx means 1.
    const std::pair<std::string_view, Rs485Settings> cases[] = {
        {"", On(true, false, 0, 0, false)},
        {"rts-on-send=1,rts-after-send=0", On(true, false, 0, 0, false)},
        {"rts-on-send=0,rts-after-send=1", On(false, true, 0, 0, false)},
        {"delay-before=5,delay-after=1000", On(true, false, 5, 1000, false)},
        {"rx-during-tx", On(true, false, 0, 0, true)},
        {"rx-during-tx=0", On(true, false, 0, 0, false)},
        {"rts-after-send=1,rts-on-send=0,delay-after=007,rx-during-tx",
         On(false, true, 0, 7, true)},
    };
    for (const auto& [text, expected] : cases) {
        Rs485Settings got;
        EXPECT_EQ(ParseRs485Settings(text, got), std::nullopt) << text;
        EXPECT_EQ(got, expected) << text;
        // Written out and read again, the same settings.
        Rs485Settings again;
        // Compares settings, not text, because the written form may differ from the input: 007
        // need not come back with its zeros.
        EXPECT_EQ(ParseRs485Settings(Rs485Text(got), again), std::nullopt) << Rs485Text(got);
        EXPECT_EQ(again, got) << Rs485Text(got);
    }
    // Pins the exact written form: a fixed order of names, and rx-during-tx without a value when
    // it is on.
    EXPECT_EQ(Rs485Text(On(false, true, 3, 40, true)),
              "rts-on-send=0,rts-after-send=1,delay-before=3,delay-after=40,rx-during-tx");
}

TEST(Rs485Option, MalformedSettingsAreRefusedWithTheReason) {
    // Each reason is the start of the message, which may go on after it. Names are case-sensitive,
    // and a repeat is refused even with the same value. A single RTS setting can clash with the
    // other's default: "rts-on-send=0" leaves both at 0, "rts-after-send=1" leaves both at 1.
    // Control characters are shown as question marks, one each.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"rts", "unknown setting \"rts\""},
        {"RTS-ON-SEND=1", "unknown setting \"RTS-ON-SEND\""},
        {"=1", "unknown setting \"\""},
        {"rts-on-send=1,", "an empty setting"},
        {",rts-on-send=1", "an empty setting"},
        {"rts-on-send=1,,delay-after=1", "an empty setting"},
        {"rts-on-send", "rts-on-send must be 0 or 1, not missing"},
        {"rts-after-send=2", "rts-after-send must be 0 or 1, not \"2\""},
        {"rts-on-send=yes", "rts-on-send must be 0 or 1, not \"yes\""},
        {"rx-during-tx=", "rx-during-tx must be 0 or 1, not \"\""},
        {"delay-before",
         "delay-before must be a number of milliseconds from 0 to 1000, not missing"},
        {"delay-before=-1",
         "delay-before must be a number of milliseconds from 0 to 1000, not \"-1\""},
        {"delay-after=1001",
         "delay-after must be a number of milliseconds from 0 to 1000, not \"1001\""},
        {"delay-after=99999999999999999999",
         "delay-after must be a number of milliseconds from 0 to 1000, not "
         "\"99999999999999999999\""},
        {"delay-after=5ms",
         "delay-after must be a number of milliseconds from 0 to 1000, not \"5ms\""},
        {"delay-after= 5",
         "delay-after must be a number of milliseconds from 0 to 1000, not \" 5\""},
        {"delay-after=\x01\n",
         "delay-after must be a number of milliseconds from 0 to 1000, not \"??\""},
        {"delay-before=0,delay-before=7", "delay-before is given twice"},
        {"rx-during-tx=1,rx-during-tx=0", "rx-during-tx is given twice"},
        {"rx-during-tx,rts-on-send=1,rx-during-tx", "rx-during-tx is given twice"},
        {"rts-on-send=0,rts-after-send=1,rts-on-send=0", "rts-on-send is given twice"},
        {"rts-on-send=0", "rts-on-send and rts-after-send must differ"},
        {"rts-after-send=1", "rts-on-send and rts-after-send must differ"},
    };
    for (const auto& [text, reason] : cases) {
        // Starts from values unlike the defaults, so a parser that stored anything before failing
        // would be caught. In "delay-before=0,delay-before=7" the first part is valid, yet the 9
        // must survive.
        Rs485Settings kept = On(false, true, 9, 9, true);
        const Rs485Settings before = kept;
        const std::optional<std::string> wrong = ParseRs485Settings(text, kept);
        // Has to stop the test here, since the lines below dereference the result.
        ASSERT_TRUE(wrong.has_value()) << text;
        EXPECT_TRUE(wrong->starts_with(reason)) << text << ": " << *wrong;
        // The message must fit on one line even when the refused text holds a line break.
        EXPECT_EQ(wrong->find_first_of("\r\n"), std::string::npos) << *wrong;
        EXPECT_EQ(kept, before) << text;
    }
}

// The toggle covers one shape only: RTS 1 while sending, 0 after, and both delays zero. A delay of
// 1 on either side is already too much.
TEST(Rs485Option, WhatTheWindowsRtsToggleCannotExpress) {
    const struct {
        Rs485Settings settings;
        bool expressible;
    } cases[] = {
        {On(true, false, 0, 0, false), true},
        {On(true, false, 0, 0, true), true},  // Windows keeps receiving anyway
        {On(false, true, 0, 0, false), false},
        {On(true, false, 1, 0, false), false},
        {On(true, false, 0, 1, false), false},
    };
    for (const auto& c : cases) {
        // An empty result means the toggle can do it; otherwise it holds the reason as text.
        const auto limit = Rs485ToggleLimits(c.settings);
        EXPECT_EQ(!limit.has_value(), c.expressible) << Rs485Text(c.settings);
    }
    // The reason must name the setting at fault, so each call breaks just one condition: first the
    // delay, then the RTS levels.
    EXPECT_NE(Rs485ToggleLimits(On(true, false, 0, 5, false))->find("delay"), std::string::npos);
    EXPECT_NE(Rs485ToggleLimits(On(false, true, 0, 0, false))->find("rts-on-send=0"),
              std::string::npos);
}

TEST(PortOrder, NumbersByValueLettersWithoutRegardToCase) {
    // Runs of digits compare as numbers, so ttyUSB9 comes before ttyUSB10, and a name that is the
    // start of another comes first, as COM before com1. The last two names have 20 and 21 digits,
    // too many for a 64-bit integer, so the comparison can't rely on converting them.
    const std::vector<std::string> expected = {
        "/dev/serial/by-id/usb-FTDI_1-if00",
        "/dev/serial/by-id/usb-FTDI_2-if00",
        "/dev/serial/by-id/usb-FTDI_10-if00",
        "/dev/ttyACM0",
        "/dev/ttyS2",
        "/dev/ttyS10",
        "/dev/ttyUSB1",
        "/dev/ttyUSB9",
        "/dev/ttyUSB10",
        "/dev/ttyUSB100",
        "CNCA0",  // letters decide where the names differ before a number
        "COM",
        "com1",
        "COM02",  // alike but for a leading zero: in a fixed order
        "COM2",
        "COM3",
        "COM10",
        "COM99999999999999999999",  // past any integer type, still by value
        "COM100000000000000000000",
    };
    const auto less = [](const std::string& a, const std::string& b) { return PortNameLess(a, b); };
    // Any order in, the same order out.
    std::mt19937 rng(5);
    // std::sort may leave equivalent names in either order, so matching every round also shows
    // that COM02 and COM2 are never treated as equal.
    for (int round = 0; round < 20; ++round) {
        std::vector<std::string> shuffled = expected;
        std::shuffle(shuffled.begin(), shuffled.end(), rng);
        std::sort(shuffled.begin(), shuffled.end(), less);
        EXPECT_EQ(shuffled, expected);
    }
    // A strict order: nothing before itself, never both ways.
    for (const std::string& a : expected) {
        // std::sort requires this of its comparison; with one that breaks it, the behaviour is
        // undefined.
        EXPECT_FALSE(PortNameLess(a, a)) << a;
        // Tries each pair, including names far apart in the list that a sort might never compare
        // directly.
        for (const std::string& b : expected)
            EXPECT_FALSE(PortNameLess(a, b) && PortNameLess(b, a)) << a << " " << b;
    }
}

}  // namespace
}  // namespace brevikon
