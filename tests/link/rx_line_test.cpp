// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/rx_line.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/link/rx_examples.h"

namespace brevikon {
namespace {

using test::kRxExamples;
using test::RxExample;

// Checks how AssembleRx turns received bytes into lines: a CR completes a line and stays in it as
// [0D], other bytes below 0x20 become bracketed hex, and the rest pass unchanged. Feed replays an
// example's rows against one pending buffer, so the same table serves whole rows and random
// splits. The other tests cover single byte values and lines already in the list.
struct Assembled {
    std::vector<std::string> lines;
    std::string rxLine;
};

// Feeds each row's bytes in turn, split at the given cut points.
Assembled Feed(const RxExample& ex, std::mt19937* rng) {
    Assembled out;
    out.rxLine = ex.before;
    for (const std::string& bytes : ex.received) {
        std::size_t pos = 0;
        while (pos < bytes.size()) {
            std::size_t n = bytes.size() - pos;
            // The lower bound of 1 makes each pass advance, so the loop ends; a 4-byte row may go
            // in as 1 + 3.
            if (rng != nullptr) n = std::uniform_int_distribution<std::size_t>(1, n)(*rng);
            AssembleRx(out.rxLine, std::string_view(bytes).substr(pos, n), out.lines);
            pos += n;
        }
    }
    return out;
}

TEST(AssembleRx, WorkedExamples) {
    for (const RxExample& ex : kRxExamples) {
        SCOPED_TRACE(ex.name);
        const Assembled got = Feed(ex, nullptr);
        EXPECT_EQ(got.lines, ex.lines);
        EXPECT_EQ(got.rxLine, ex.after);
    }
}

TEST(AssembleRx, AnySplitGivesTheSameLines) {
    // A fixed seed repeats the same cuts, so a failing round can be run again.
    std::mt19937 rng(20240601);
    for (const RxExample& ex : kRxExamples) {
        for (int round = 0; round < 50; ++round) {
            SCOPED_TRACE(ex.name + " round " + std::to_string(round));
            const Assembled got = Feed(ex, &rng);
            ASSERT_EQ(got.lines, ex.lines);
            ASSERT_EQ(got.rxLine, ex.after);
        }
    }
}

// Every byte value by the rule that applies to it, one byte at a time.
TEST(AssembleRx, EveryByteValue) {
    for (int b = 0; b < 256; ++b) {
        SCOPED_TRACE(b);
        // Pending text at the start shows that the byte is added to it, not put in its place.
        std::string rxLine = "x";
        std::vector<std::string> lines;
        const char byte = static_cast<char>(b);
        // The explicit length of 1 lets 0x00 through as data.
        AssembleRx(rxLine, std::string_view(&byte, 1), lines);
        if (b == 0x0D) {
            EXPECT_EQ(lines, std::vector<std::string>{"x[0D]"});
            EXPECT_EQ(rxLine, "");
        } else if (b < 0x20) {
            static constexpr char kHex[] = "0123456789ABCDEF";
            EXPECT_TRUE(lines.empty());
            // For 0x1B the digits are kHex[1] and kHex[11], giving "x[1B]".
            EXPECT_EQ(rxLine, std::string("x[") + kHex[b >> 4] + kHex[b & 15] + "]");
        } else {
            EXPECT_TRUE(lines.empty());
            EXPECT_EQ(rxLine, std::string("x") + byte);
        }
    }
}

TEST(AssembleRx, LinesAreAppendedAfterExistingOnes) {
    std::string rxLine;
    std::vector<std::string> lines{"earlier"};
    AssembleRx(rxLine, "A\rB\r\rC", lines);
    EXPECT_EQ(lines, (std::vector<std::string>{"earlier", "A[0D]", "B[0D]", "[0D]"}));
    EXPECT_EQ(rxLine, "C");
}

// Holds only if tests run earlier in the same process put RxLine back.
TEST(AssembleRx, ProgramWideBufferStartsEmpty) { EXPECT_TRUE(RxLine.empty()); }

}  // namespace
}  // namespace brevikon
