// SPDX-License-Identifier: GPL-3.0-or-later
// A script's expect against what the board sends: patterns that would make a
// backtracking matcher run for ever, replies that came before the session,
// late replies dropped by drain, and a script that starts with a byte-order
// mark.
#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;
// `size` letters a and b, drawn at random.
std::string RandomAb(std::size_t size) {
    std::mt19937 random(1);
    std::string text(size, 'a');
    for (char& c : text) c = "ab"[random() & 1];
    return text;
}

// Patterns on which a backtracking matcher takes seconds to ages on these
// replies, or RE2 seconds on a long one; each expect must end when its time
// is up (status 3), or at once when it matches.
TEST(CliExpect, CatastrophicPatternsEndWithinTheirTime) {
    const struct {
        std::string pattern;
        std::string reply;
        int status;
    } cases[] = {
        {"(a+)+b", std::string(30, 'a'), 3},
        {"^(a?){1000}a{1000}$", std::string(5000, 'a'), 3},
        {"^(a?){1000}a{1000}", std::string(5000, 'a'), 0},
        {"(x+x+)+y", std::string(200000, 'x'), 3},
        {"(.*a){20}$", std::string(100000, 'a') + "b", 3},
        // Linear, but with a large pattern: RE2 takes some 20 s on this.
        {"(?:[ab]{0,100}a){10}c", RandomAb(1000000), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        const std::string reply = c.reply;
        AnsweringBoard board(
            [reply](const std::string&) { return std::vector<std::string>{reply + "\r"}; });
        const termios before = Settings(board.Slave());
        const auto start = Clock::now();
        const ProcessRun run =
            RunScript(board, "RNUM 1 2\nexpect \"" + c.pattern + "\" within 1000\n");
        const auto took = Since(start);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 3) {
            EXPECT_EQ(run.err, "FILE:2: expected /" + c.pattern + "/ within 1000 ms\n");
            EXPECT_GE(took, 1000ms);
        }
        // Far from what a backtracking matcher takes on these (minutes),
        // also on a machine whose cores are busy with other work.
        EXPECT_LT(took, 1000ms + 29000ms);
        EXPECT_EQ(Lines(run.out).size(), 2u);
        ExpectReleased(board.Path(), board.Slave(), before);
    }
}

// A refute passes only on lines it has told apart: a line it cannot tell
// within a second (RE2 takes some 20 s on this one) fails the run, as a
// forbid's does, where it once counted as not found and passed.
TEST(CliExpect, ARefuteThatCannotTellALineFails) {
    const std::string reply = RandomAb(1000000);
    AnsweringBoard board(
        [reply](const std::string&) { return std::vector<std::string>{reply + "\r"}; });
    const std::string pattern = "(?:[ab]{0,100}a){10}c";
    const ProcessRun run = RunScript(board, "RNUM 1 2\nrefute \"" + pattern + "\" within 3000\n");
    EXPECT_EQ(run.status, 3) << run.err;
    EXPECT_TRUE(run.err.starts_with("FILE:2: a line could not be told from /" + pattern +
                                    "/ within 1000 ms: \"" + reply.substr(0, 100)))
        << run.err;
}

// Heavy patterns, compiled as the run comes to them, check as any other:
// an expect and a refute after each frame, a forbid from its line on.
TEST(CliExpect, HeavyPatternsCheckAsTheRunComesToThem) {
    const std::string script =
        "forbid ^\\pL{20}9\nRST\nexpect ^\\pL{20}[79]\\[0D\\]$\nrefute \\pL{20}8\n"
        "RST\nexpect ^\\pL{20}[79]\\[0D\\]$\nrefute \\pL{21}\n";
    const struct {
        char last;
        int status;
        std::string err;
    } cases[] = {
        {'7', 0, ""},
        {'9', 3, "FILE:1: a line matching /^\\pL{20}9/ came: abcdefghijklmnopqrst9[0D]\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.last);
        const std::string reply = std::string("abcdefghijklmnopqrst") + c.last + "\r";
        AnsweringBoard board([reply](const std::string&) { return std::vector<std::string>{reply}; });
        const ProcessRun run = RunScript(board, script);
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, c.err);
    }
}

// SIGINT while a script waits for a pattern among a stream of long lines:
// the run ends at once with 130 and the port is released.
TEST(CliExpect, SigintDuringAnExpectEndsTheRun) {
    // Few enough that what brevikon-cli leaves unread fits the terminal's
    // buffer once it has gone, raw as it was before.
    const std::string line = std::string(5000, 'a') + "\r";
    AnsweringBoard board([&](const std::string&) { return std::vector<std::string>(3, line); });
    termios raw = Settings(board.Slave());
    cfmakeraw(&raw);
    ASSERT_EQ(tcsetattr(board.Slave(), TCSANOW, &raw), 0);
    const termios before = Settings(board.Slave());
    ScriptFile script("RNUM 1 2\nexpect (a+)+b within 60000\n");
    ChildProcess child(BREVIKON_CLI_PATH, {"--port", board.Path(), "script", script.Path()});
    ASSERT_TRUE(child.WaitForOutput("aaaa[0D]\n", 10s));
    const auto start = Clock::now();
    child.Signal(SIGINT);
    const ProcessRun run = child.Wait();
    const auto took = Since(start);
    EXPECT_EQ(run.status, 130);
    EXPECT_EQ(run.err, "");
    EXPECT_LT(took, 20s) << "not at once: the expect's own 60 s ended it";
    ExpectReleased(board.Path(), board.Slave(), before);
}

// Replies that waited in the port before brevikon-cli opened it belong to an
// earlier session: they are neither printed nor matched.
TEST(CliExpect, InputWaitingBeforeOpeningIsDiscarded) {
    ScriptFile script("RST\nexpect OK within 300\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
    } uses[] = {
        {{"--listen", "300", "RNUM", "1", "2"}, 0, ":0Frn1=2*5A[0D]\n"},
        {{"script", script.Path()}, 3, ":0Freboot*65[0D]\n"},
        {{"--addr", "99", "--listen", "300", "RNUM", "1", "2"}, 0, ":63rn1=2*4D[0D]\n"},
    };
    for (const auto& use : uses) {
        SCOPED_TRACE(use.args.back());
        AnsweringBoard board(Silent);
        // Raw, as the port left it: the leftovers wait as bytes, not as a
        // terminal's cooked lines.
        termios raw = Settings(board.Slave());
        cfmakeraw(&raw);
        ASSERT_EQ(tcsetattr(board.Slave(), TCSANOW, &raw), 0);
        std::string leftovers;
        for (int i = 0; i < 200; ++i) leftovers += "OK\r";
        board.Send(leftovers);
        std::vector<std::string> args{"--port", board.Path()};
        args.insert(args.end(), use.args.begin(), use.args.end());
        const ProcessRun run = RunCli(args);
        EXPECT_EQ(run.status, use.status) << run.err;
        EXPECT_EQ(run.out, use.out);
    }
}

// A board that answers late: without drain the late OK of one frame passes
// the expect of the next; drain waits until the line is quiet and drops what
// came, showing it.
TEST(CliExpect, DrainWaitsForQuietAndDropsWhatCame) {
    const auto lateOk = [](const std::string& frame) {
        if (!frame.starts_with(":0F")) return std::vector<std::string>{};
        std::this_thread::sleep_for(150ms);
        return std::vector<std::string>{"LATE\r", "OK\r"};
    };
    {
        AnsweringBoard board(lateOk);
        const ProcessRun run =
            RunScript(board, "RNUM 1 2\naddr 99\nRNUM 1 2\nexpect OK within 1000\n");
        EXPECT_EQ(run.status, 0) << "matched by time: the late OK of the first frame counts";
    }
    {
        AnsweringBoard board(lateOk);
        const ProcessRun run =
            RunScript(board, "RNUM 1 2\naddr 99\ndrain 300\nRNUM 1 2\nexpect OK within 500\n");
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "FILE:5: expected /OK/ within 500 ms\n");
        EXPECT_EQ(run.out, ":0Frn1=2*5A[0D]\nLATE[0D]\nOK[0D]\n:63rn1=2*4D[0D]\n");
    }
    {
        // The line stays busy longer than the quiet time: drain waits it out,
        // a line begun and not ended included. The board's pauses (40 ms)
        // are a small part of the quiet time, also on a busy machine.
        std::vector<std::string> pieces;
        std::string shown = ":0Freboot*65[0D]\n";
        for (char c = 'A'; c <= 'T'; ++c) {
            pieces.push_back(std::string(1, c) + "\r");
            shown += std::string(1, c) + "[0D]\n";
        }
        pieces.push_back("half");
        shown += "half\n";
        AnsweringBoard board([&](const std::string&) { return pieces; });
        const auto start = Clock::now();
        const ProcessRun run = RunScript(board, "RST\ndrain 500\nexpect . within 0\n");
        EXPECT_GE(Since(start), 20 * 40ms);
        EXPECT_EQ(run.status, 3);
        EXPECT_EQ(run.err, "FILE:3: expected /./ within 0 ms\n");
        EXPECT_EQ(run.out, shown) << "every piece came within the drain";
    }
}

// A script saved with a byte-order mark runs as without one.
TEST(CliExpect, ScriptWithAByteOrderMark) {
    AnsweringBoard board(AnswerOk);
    const ProcessRun run = RunScript(board, "\xEF\xBB\xBFRNUM 3 42\r\nexpect ^OK\r\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Frn3=42*90[0D]\nOK[0D]\n");
}

}  // namespace
}  // namespace brevikon::test
