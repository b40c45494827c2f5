// SPDX-License-Identifier: GPL-3.0-or-later
// scan's plain parts: the wait at an address, how an address is written,
// which replies are expected, and its lines and JSON objects.
#include "cli/cli_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace brevikon::cli {
namespace {

using std::chrono::microseconds;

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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        EXPECT_EQ(ScanWindow(c.probeBytes, c.rate), c.window);
        EXPECT_EQ(ScanQuiet(c.rate), c.quiet);
    }
}

TEST(ScanAddress, TwoHexDigitsOrMoreAsTheFrameWritesThem) {
    const struct {
        std::int32_t address;
        std::string text;
    } cases[] = {{0, "00"}, {15, "0F"}, {255, "FF"}, {256, "100"}, {2147483647, "7FFFFFFF"}};
    for (const auto& c : cases) EXPECT_EQ(ScanAddress(c.address), c.text);
}

struct HitCase {
    std::string expect;
    std::vector<std::string> replies;
    bool cut;
    std::string text, json;
};

TEST(ScanHit, MarksWhatDoesNotMatchAsUnexpected) {
    const HitCase cases[] = {
        {R"(^OK\[0D\]$)",
         {"OK[0D]"},
         false,
         "0F OK[0D]",
         R"({"addr": 15, "replies": ["OK[0D]"], "expected": true})"},
        // Two boards at one address: their bytes in turn.
        {R"(^OK\[0D\]$)",
         {"OOKK[0D]", "[0D]"},
         false,
         "0F OOKK[0D]  [0D]  (unexpected)",
         R"({"addr": 15, "replies": ["OOKK[0D]", "[0D]"], "expected": false})"},
        // One right reply does not excuse another.
        {R"(^OK\[0D\]$)",
         {"OK[0D]", "ERR CHECKSUM[0D]"},
         false,
         "0F OK[0D]  ERR CHECKSUM[0D]  (unexpected)",
         R"({"addr": 15, "replies": ["OK[0D]", "ERR CHECKSUM[0D]"], "expected": false})"},
        // A reply no carriage return closed.
        {R"(^OK\[0D\]$)",
         {"OK"},
         false,
         "0F OK  (unexpected)",
         R"({"addr": 15, "replies": ["OK"], "expected": false})"},
        {"^ERR",
         {"ERR CHECKSUM[0D]"},
         false,
         "0F ERR CHECKSUM[0D]",
         R"({"addr": 15, "replies": ["ERR CHECKSUM[0D]"], "expected": true})"},
        // A line cut at its limit is never what was expected.
        {"",
         {"OK"},
         true,
         "0F OK  (unexpected)",
         R"({"addr": 15, "replies": ["OK"], "expected": false})"},
        // What JSON must escape, and Cyrillic as it is.
        {"",
         {R"(say "\" Привет)"},
         false,
         R"(0F say "\" Привет)",
         R"({"addr": 15, "replies": ["say \"\\\" Привет"], "expected": true})"},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.text);
        const LinePattern expect(c.expect);
        ScanHit hit;
        hit.address = 15;
        for (const std::string& reply : c.replies) hit.Add(reply, c.cut, expect);
        EXPECT_EQ(ScanHitText(hit), c.text);
        EXPECT_EQ(ScanHitJson(hit), c.json);
    }
}

// A device that keeps talking fills no memory: past the limit, replies are
// counted, not kept.
TEST(ScanHit, KeepsAtMostItsLimitOfReplies) {
    const LinePattern expect("OK");
    ScanHit hit;
    hit.address = 1;
    for (std::size_t i = 0; i < ScanHit::kMaxReplies + 3; ++i) hit.Add("OK[0D]", false, expect);
    EXPECT_EQ(hit.replies.size(), ScanHit::kMaxReplies);
    EXPECT_TRUE(ScanHitText(hit).ends_with("OK[0D]  (3 more replies)")) << ScanHitText(hit);
    EXPECT_TRUE(ScanHitJson(hit).ends_with(R"("OK[0D]"], "more": 3, "expected": true})"));
}

TEST(ScanSummary, SaysWhatWasTriedFoundAndHowLongItTook) {
    ScanSummary s;
    s.from = 0;
    s.to = 255;
    s.tried = 256;
    s.found = 8;
    s.unexpected = 1;
    s.took = std::chrono::milliseconds(7412);
    EXPECT_EQ(ScanSummaryText(s),
              "scan 00 to FF: 256 addresses tried, 8 boards found, 1 unexpected, 7.41 s");
    EXPECT_EQ(ScanSummaryJson(s), R"({"from": 0, "to": 255, "tried": 256, "found": 8, )"
                                  R"("unexpected": 1, "ms": 7412, "interrupted": false})");
    s.to = 300;
    s.tried = 1;
    s.found = 1;
    s.unexpected = 0;
    s.took = std::chrono::milliseconds(5);
    s.interrupted = true;
    EXPECT_EQ(ScanSummaryText(s),
              "scan 00 to 12C: 1 address tried, 1 board found, 0 unexpected, 0.01 s (interrupted)");
}

}  // namespace
}  // namespace brevikon::cli
