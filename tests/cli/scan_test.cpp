// SPDX-License-Identifier: GPL-3.0-or-later
// scan's plain parts: the wait at an address, how an address is written,
// which replies are expected, and its lines and JSON objects.
#include "cli/scan.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace brevikon::cli {
namespace {

using std::chrono::microseconds;

// The expected times are cut down to whole microseconds, not rounded: 430 bits at 9600 take
// 44791.67 us and the table wants 44791. At 110 the 440 bits of a 12-byte probe and its allowance
// take a full 4 s. A probe of 0 bytes still leaves the 32 bytes of allowance, 320 bits or 1250 us
// at 256000.
TEST(ScanWindow, FollowsTheRateOfTheLine) {
    const struct {
        std::size_t probeBytes;
        int rate;
        microseconds window, quiet;
    } cases[] = {
        // (11 + 32) bytes of 10 bits, and 25 ms to turn round; 4 bytes and 5 ms.
        {11, 9600, microseconds(44791 + 25000), microseconds(4166 + 5000)},
        {11, 115200, microseconds(3732 + 25000), microseconds(347 + 5000)},
        {12, 110, microseconds(4000000 + 25000), microseconds(363636 + 5000)},
        {0, 256000, microseconds(1250 + 25000), microseconds(156 + 5000)},
    };
    // Each row checks both times from one rate, and the quiet time does not depend on the probe's
    // length. The trace names the rate, since a failure would otherwise point at the same line for
    // each row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(ScanWindow(c.probeBytes, c.rate), c.window);
        EXPECT_EQ(ScanQuiet(c.rate), c.quiet);
    }
}

// Two digits are a minimum, not a width: 15 is padded to "0F", while 256 grows to "100". The last
// row is the largest value an int32_t holds, so all its eight digits must come out. Letters are
// upper case.
TEST(ScanAddress, TwoHexDigitsOrMoreAsTheFrameWritesThem) {
    const struct {
        std::int32_t address;
        std::string text;
    } cases[] = {{0, "00"}, {15, "0F"}, {255, "FF"}, {256, "100"}, {2147483647, "7FFFFFFF"}};
    for (const auto& c : cases) EXPECT_EQ(ScanAddress(c.address), c.text);
}

// One options object is changed step by step, so each expectation depends on the settings left by
// those before it.
TEST(ScanWait, IsWithinWhenGivenElseFromTheRateAndTheRoundTrip) {
    CliOptions options;
    options.baud = br115200;
    EXPECT_EQ(ScanWait(options, 11), ScanWindow(11, 115200));
    options.baud = br9600;
    EXPECT_EQ(ScanWait(options, 11), ScanWindow(11, 9600));
    // A gateway's round trip lengthens the wait taken from the rate ...
    EXPECT_EQ(ScanWait(options, 11, 40), ScanWindow(11, 9600) + std::chrono::milliseconds(40));
    // RS-485 direction control delays the probe and keeps the line after
    // it: a board at the far end of the turnaround is heard all the same.
    options.rs485 = {.enabled = true, .delayBeforeMs = 40, .delayAfterMs = 7};
    // Both delays are added, 40 ms before and 7 ms after, which makes 47000 us on top of the
    // window for the rate.
    EXPECT_EQ(ScanWait(options, 11), ScanWindow(11, 9600) + microseconds(47000));
    // The two delays keep their values here, so this shows that the enabled flag alone decides
    // whether they count.
    options.rs485.enabled = false;
    EXPECT_EQ(ScanWait(options, 11), ScanWindow(11, 9600));
    // Direction control goes back on before withinMs is set. The 300000 us expected next therefore
    // also proves that the 47 ms are not added to a wait given outright.
    options.rs485.enabled = true;
    options.withinMs = 300;
    EXPECT_EQ(ScanWait(options, 11), microseconds(300000));
    // ... but not the one the operator gave.
    EXPECT_EQ(ScanWait(options, 11, 40), microseconds(300000));
}

// Builds what one probe received, in order of arrival, by way of the same Add that judges each
// line against the pattern. A carriage return is written as the text "[0D]", so with the default
// pattern "OK" alone does not match. An empty list stands for silence, and cut applies to each
// line of the call.
ScanReplies Replies(std::vector<std::string> lines, const std::string& expect = R"(^OK\[0D\]$)",
                    bool cut = false) {
    const LinePattern pattern(expect);
    ScanReplies r;
    for (std::string& line : lines) r.Add(std::move(line), cut, pattern);
    return r;
}

// The replies to the first probe and to the second make the verdict.
TEST(JudgeScan, OneReplyRepeatedIsABoardAnythingElseIsNot) {
    // Both probes count. One reply that comes back the same is Board or Unexpected, depending on
    // the match. One reply followed by silence is NotRepeated, but two replies followed by silence
    // are still a Collision, because the first probe alone has shown more than one. A different
    // reply the second time is a Collision too.
    const struct {
        std::string name;
        ScanReplies first, again;
        ScanVerdict verdict;
    } cases[] = {
        {"a board", Replies({"OK[0D]"}), Replies({"OK[0D]"}), ScanVerdict::Board},
        {"another variant", Replies({"ERR CHECKSUM[0D]"}), Replies({"ERR CHECKSUM[0D]"}),
         ScanVerdict::Unexpected},
        {"a reply no carriage return closed", Replies({"OK"}), Replies({"OK"}),
         ScanVerdict::Unexpected},
        {"a line cut at its limit", Replies({"OK"}, "", true), Replies({"OK"}, "", true),
         ScanVerdict::Unexpected},
        {"late: the second probe gets nothing", Replies({"OK[0D]"}), Replies({}),
         ScanVerdict::NotRepeated},
        {"two replies, repeated", Replies({"OK[0D]", "OK[0D]"}), Replies({"OK[0D]", "OK[0D]"}),
         ScanVerdict::Collision},
        {"two replies, then none", Replies({"OK[0D]", "OK[0D]"}), Replies({}),
         ScanVerdict::Collision},
        {"one reply, then two", Replies({"OK[0D]"}), Replies({"OK[0D]", "OK[0D]"}),
         ScanVerdict::Collision},
        {"another reply the second time", Replies({"OK[0D]"}), Replies({"OOKK[0D]"}),
         ScanVerdict::Collision},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(JudgeScan(c.first, c.again), c.verdict);
    }
}

// Text and JSON are kept beside the one hit they both come from, so a change to either form has to
// be made with the other in view.
struct HitCase {
    ScanHit hit;
    std::string text, json;
};

// The verdict is given by the caller and not worked out with JudgeScan, so the wording is tested
// apart from the judging. Address 15 shows the two ways of writing it: "0F" in text, the plain
// number 15 in JSON. Leaving out again means that the second probe got nothing.
ScanHit Hit(ScanVerdict verdict, ScanReplies replies, ScanReplies again = {}) {
    ScanHit hit;
    hit.verdict = verdict;
    hit.address = 15;
    hit.replies = std::move(replies);
    hit.again = std::move(again);
    return hit;
}

// The address stays at the 15 set by Hit, yet "--" and null are expected, so a stray's address
// must be ignored when it is written. An empty after means that the lines came before the first
// probe.
ScanHit Stray(std::optional<std::int32_t> after, ScanReplies lines) {
    ScanHit hit = Hit(ScanVerdict::Stray, std::move(lines));
    hit.after = after;
    return hit;
}

// Here again is empty because there is no second result to show, not because the board was silent.
// The JSON expected for it therefore has "why" and no "again".
ScanHit NotConfirmed(std::string why) {
    ScanHit hit = Hit(ScanVerdict::NotConfirmed, Replies({"OK[0D]"}));
    hit.why = std::move(why);
    return hit;
}

TEST(ScanHit, SaysWhatTheRepliesMakeOfTheAddress) {
    // "expected" is true only with the verdict Board. A NotRepeated hit shows its silent second
    // probe as an empty "again" in JSON, while a confirmed reply is written once.
    const HitCase cases[] = {
        {Hit(ScanVerdict::Board, Replies({"OK[0D]"}), Replies({"OK[0D]"})), "0F OK[0D]",
         R"({"addr": 15, "status": "board", "replies": ["OK[0D]"], "expected": true})"},
        {Hit(ScanVerdict::Unexpected, Replies({"ERR CHECKSUM[0D]"}),
             Replies({"ERR CHECKSUM[0D]"})),
         "0F ERR CHECKSUM[0D]  (unexpected)",
         R"({"addr": 15, "status": "unexpected", "replies": ["ERR CHECKSUM[0D]"], )"
         R"("expected": false})"},
        // Two boards at one address: their bytes in turn, the same both times.
        {Hit(ScanVerdict::Collision, Replies({"OOKK[0D]", "[0D]"}), Replies({"OOKK[0D]", "[0D]"})),
         "0F OOKK[0D]  [0D]  (collision)",
         R"({"addr": 15, "status": "collision", "replies": ["OOKK[0D]", "[0D]"], )"
         R"("expected": false})"},
        // What the second probe got is shown where it differs.
        {Hit(ScanVerdict::Collision, Replies({"OK[0D]"}), Replies({"OOKK[0D]", "[0D]"})),
         "0F OK[0D]  (collision; probed again: OOKK[0D]  [0D])",
         R"({"addr": 15, "status": "collision", "replies": ["OK[0D]"], )"
         R"("again": ["OOKK[0D]", "[0D]"], "expected": false})"},
        {Hit(ScanVerdict::Collision, Replies({"OK[0D]", "OK[0D]"})),
         "0F OK[0D]  OK[0D]  (collision; probed again: nothing)",
         R"({"addr": 15, "status": "collision", "replies": ["OK[0D]", "OK[0D]"], "again": [], )"
         R"("expected": false})"},
        {Hit(ScanVerdict::NotRepeated, Replies({"OK[0D]"})), "0F OK[0D]  (late or stray: not repeated)",
         R"({"addr": 15, "status": "late or stray", "replies": ["OK[0D]"], "again": [], )"
         R"("expected": false})"},
        {NotConfirmed("the port failed"), "0F OK[0D]  (not confirmed: the port failed)",
         R"({"addr": 15, "status": "not confirmed", "replies": ["OK[0D]"], )"
         R"("why": "the port failed", "expected": false})"},
        {Stray(5, Replies({"OK[0D]", "[01]x"})), "-- OK[0D]  [01]x  (late or stray: after the wait at 05)",
         R"({"addr": null, "after": 5, "status": "late or stray", "replies": ["OK[0D]", "[01]x"], )"
         R"("expected": false})"},
        {Stray(std::nullopt, Replies({"OK[0D]"})), "-- OK[0D]  (late or stray: before the first probe)",
         R"({"addr": null, "after": null, "status": "late or stray", "replies": ["OK[0D]"], )"
         R"("expected": false})"},
        // What JSON must escape, and Cyrillic as it is.
        {Hit(ScanVerdict::Board, Replies({R"(say "\" Привет)"}, "")), R"(0F say "\" Привет)",
         R"({"addr": 15, "status": "board", "replies": ["say \"\\\" Привет"], "expected": true})"},
    };
    // The expected text doubles as the trace, so a failure in the JSON also tells which row it
    // belongs to.
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ScanHitText(c.hit), c.text);
        EXPECT_EQ(ScanHitJson(c.hit), c.json);
    }
}

// A device that keeps talking fills no memory: past the limit, replies are
// counted, not kept.
TEST(ScanHit, KeepsAtMostItsLimitOfReplies) {
    const LinePattern expect("OK");
    ScanHit hit;
    hit.verdict = ScanVerdict::Collision;
    hit.address = 1;
    // Going three past the limit makes the number left over known, whatever the limit is.
    for (std::size_t i = 0; i < ScanReplies::kMaxReplies + 3; ++i)
        hit.replies.Add("OK[0D]", false, expect);
    // Equal replies both times keep the "probed again" part out of the text and "again" out of the
    // JSON, so the endings below hold only the overflow count and the verdict.
    hit.again = hit.replies;
    EXPECT_EQ(hit.replies.shown.size(), ScanReplies::kMaxReplies);
    // Count() includes the replies that were dropped; shown.size() does not.
    EXPECT_EQ(hit.replies.Count(), ScanReplies::kMaxReplies + 3);
    EXPECT_TRUE(ScanHitText(hit).ends_with("OK[0D]  (3 more replies)  (collision)"))
        << ScanHitText(hit);
    EXPECT_TRUE(ScanHitJson(hit).ends_with(R"("OK[0D]"], "replies_more": 3, "expected": false})"));
}

// Each line counts for what it says; a stray counts its lines.
TEST(ScanSummary, CountsEachVerdict) {
    // One hit of each verdict, with two lines in the collision and in the stray to tell hits from
    // lines.
    ScanSummary s;
    s.Count(Hit(ScanVerdict::Board, Replies({"OK[0D]"})));
    s.Count(Hit(ScanVerdict::Unexpected, Replies({"ERR[0D]"})));
    s.Count(Hit(ScanVerdict::Collision, Replies({"OK[0D]", "OK[0D]"})));
    s.Count(Hit(ScanVerdict::NotRepeated, Replies({"OK[0D]"})));
    s.Count(NotConfirmed("interrupted"));
    s.Count(Stray(3, Replies({"OK[0D]", "OK[0D]"})));
    // Six hits give 5 answered: the stray belongs to no address and adds nothing here.
    EXPECT_EQ(s.answered, 5);
    // An unexpected reply that was repeated is a confirmed board as well, so Board and Unexpected
    // make 2.
    EXPECT_EQ(s.confirmed, 2);
    EXPECT_EQ(s.unexpected, 1);
    EXPECT_EQ(s.collisions, 1);
    // One for the reply that was not repeated and two for the lines of the stray.
    EXPECT_EQ(s.lateOrStray, 3);
    EXPECT_EQ(s.notConfirmed, 1);
}

TEST(ScanSummary, SaysWhatWasTriedFoundAndHowLongItTook) {
    ScanSummary s;
    s.from = 0;
    s.to = 255;
    s.tried = 256;
    s.answered = 10;
    s.confirmed = 8;
    s.unexpected = 1;
    s.collisions = 1;
    s.lateOrStray = 1;
    s.took = std::chrono::milliseconds(7412);
    // The text gives seconds to two places, 7412 ms as 7.41 s, while the JSON keeps the
    // milliseconds. Nouns follow their number: "1 collision" here, "0 collisions" below.
    EXPECT_EQ(ScanSummaryText(s),
              "scan 00 to FF: 256 addresses tried, 10 answered, 8 boards confirmed, 1 unexpected, "
              "1 collision, 1 late or stray, 7.41 s");
    EXPECT_EQ(ScanSummaryJson(s),
              R"({"from": 0, "to": 255, "tried": 256, "answered": 10, "confirmed": 8, )"
              R"("unexpected": 1, "collisions": 1, "late_or_stray": 1, "ms": 7412, )"
              R"("interrupted": false, "port_failed": false})");
    // Starting from a fresh summary clears the earlier counts and puts from back to 0, which is
    // why the range still begins at 00. The 5 ms set below are rounded up to 0.01 s.
    s = {};
    s.to = 300;
    s.tried = 1;
    s.answered = 1;
    s.confirmed = 1;
    s.took = std::chrono::milliseconds(5);
    s.interrupted = true;
    EXPECT_EQ(ScanSummaryText(s),
              "scan 00 to 12C: 1 address tried, 1 answered, 1 board confirmed, 0 unexpected, "
              "0 collisions, 0 late or stray, 0.01 s (interrupted)");
    // The flags are set one at a time, so each ending is tied to a single cause.
    s.interrupted = false;
    s.portFailed = true;
    EXPECT_TRUE(ScanSummaryText(s).ends_with(" 0.01 s (port failed)")) << ScanSummaryText(s);
    EXPECT_TRUE(ScanSummaryJson(s).ends_with(R"("interrupted": false, "port_failed": true})"));
}

// Status 3 comes with the reasons on one line; an ended scan has none.
TEST(ScanFaults, NameEachKindOfFaultAndTheWait) {
    ScanSummary s;
    // The message gives this wait in whole milliseconds, rounded: 69792 us reads as 70 ms. A wait
    // by itself is no fault, so the first call returns no text.
    s.wait = microseconds(69792);
    EXPECT_EQ(ScanFaults(s, "^OK"), "");
    s.collisions = 2;
    s.lateOrStray = 1;
    s.unexpected = 1;
    s.notConfirmed = 3;
    // The order of the reasons is fixed by ScanFaults and not by the order of assignment:
    // unconfirmed addresses come before unexpected replies. The pattern is quoted between slashes,
    // as it was passed in.
    EXPECT_EQ(ScanFaults(s, "^OK"),
              "scan: 2 collisions (two or more boards at one address, or replies that differ "
              "when probed again); 1 late or stray reply (a board slower than the wait of 70 ms "
              "at an address, or noise: try a longer --within); 3 addresses not confirmed (the "
              "line was never quiet before the second probe); 1 address answered with a reply "
              "not matching /^OK/");
    // The counts above are still set, so the interruption alone silences the reasons. The port
    // failure is then checked in the same way, with the first flag cleared.
    s.interrupted = true;
    EXPECT_EQ(ScanFaults(s, "^OK"), "");
    s.interrupted = false;
    s.portFailed = true;
    EXPECT_EQ(ScanFaults(s, "^OK"), "");
}

}  // namespace
}  // namespace brevikon::cli
