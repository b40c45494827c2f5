// SPDX-License-Identifier: GPL-3.0-or-later
// scan against a pseudo-terminal board that answers as a test tells it: replies
// in pieces, without a carriage return, and a port that hangs up mid-scan.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

// The address a probe was sent to: the hexadecimal digits after its ':'.
int AddressOf(const std::string& frame) {
    return static_cast<int>(std::stoul(frame.substr(1, frame.find('r') - 1), nullptr, 16));
}

TEST(CliScan, RepliesAsTheyComeAndAHangUpThatEndsIt) {
    AnsweringBoard board([](const std::string& frame) -> std::vector<std::string> {
        switch (AddressOf(frame)) {
            case 2:
                return {"OK\r"};
            case 3:
                return {"O", "K\r"};  // 40 ms apart: one reply
            case 5:
                return {"\x01OK"};  // never closed by a carriage return
            case 0x0C:
                return {kHangUp};
            default:
                return {};
        }
    });
    const ProcessRun run = RunCli(
        {"--port", board.Path(), "--baud", "115200", "--to", "20", "--within", "200", "scan"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "02 OK[0D]");
    EXPECT_EQ(lines[1], "03 OK[0D]");
    EXPECT_EQ(lines[2], "05 [01]OK  (unexpected)");
    // What was found stays on record: the summary, before the failure is told.
    EXPECT_TRUE(
        lines[3].starts_with("scan 00 to 14: 13 addresses tried, 3 boards found, "
                             "1 unexpected, "))
        << lines[3];
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": the port hung up; nothing more can be received\n");
    // Every probe once, in order, the last at the address that hung up.
    const std::vector<std::string> frames = board.Frames();
    ASSERT_EQ(frames.size(), 13u);
    for (int a = 0; a < 13; ++a) EXPECT_EQ(AddressOf(frames[static_cast<std::size_t>(a)]), a);
}

}  // namespace
}  // namespace brevikon::test
