// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli writing to a board that reads slowly or not at all: every
// frame reaches a slow reader, a write that runs out of time is a port
// failure, and a stop signal ends a blocked write at once.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "script/settings.h"
#include "script/build_frame.h"
#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// The wire bytes of the I-th frame of ManyFrames.
std::string FrameWire(std::size_t i) {
    script::CliOptions options;
    options.command = Command::RSTR;
    options.fields = {"1", "0", "frame " + std::to_string(i) + " of a long script"};
    return script::BuildFrame(options).wire;
}

// A script of `count` RSTR frames and the wire bytes they make.
struct ManyFrames {
    explicit ManyFrames(int count) {
        for (int i = 0; i < count; ++i) {
            script += "RSTR 1 0 \"frame " + std::to_string(i) + " of a long script\"\n";
            wire += FrameWire(static_cast<std::size_t>(i));
        }
    }
    std::string script;
    std::string wire;
};

// A board that reads in small sips with pauses, far slower than
// brevikon-cli writes: it still gets every frame, in order, and the run
// succeeds.
TEST(CliWrite, SlowReaderGetsEveryFrame) {
    const ManyFrames frames(1500);  // about 60 KiB, several times the terminal's buffer
    PtyBoard board;
    std::string received;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop && received.size() < frames.wire.size()) {
            received += board.Receive(
                std::min<std::size_t>(1024, frames.wire.size() - received.size()), 100ms);
            std::this_thread::sleep_for(5ms);
        }
    });
    ScriptFile script(frames.script);
    const ProcessRun run = RunCli({"--port", board.Path(), "script", script.Path()});
    stop = received.size() >= frames.wire.size();
    const auto deadline = Clock::now() + 20s;
    while (received.size() < frames.wire.size() && Clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    stop = true;
    reader.join();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, NoCheckWarning(script.Path()));
    EXPECT_EQ(Lines(run.out).size(), 1500u);
    EXPECT_EQ(received.size(), frames.wire.size());
    EXPECT_TRUE(received == frames.wire) << "frames lost or out of order";
    EXPECT_EQ(FrameWire(0), Wire({"RSTR", "1", "0", "frame 0 of a long script"}));
}

// A board that has stopped reading: the write that runs out of time says so
// and the status is 1; the frames before it are all still there for the board.
TEST(CliWrite, BoardThatStopsReadingIsAPortFailure) {
    const ManyFrames frames(2000);  // more than the terminal holds
    PtyBoard board;
    const termios before = Settings(board.Slave());
    ScriptFile script(frames.script);
    const auto start = Clock::now();
    const ProcessRun run = RunCli({"--port", board.Path(), "script", script.Path()});
    const auto took = Since(start);
    EXPECT_EQ(run.status, 1);
    std::smatch m;
    std::string warning;
    for (const char c : NoCheckWarning(script.Path())) {
        if (c == '(' || c == ')' || c == '.') warning += '\\';
        warning += c;
    }
    const std::regex message(warning + "brevikon-cli: " + board.Path() +
                             ": the write timed out after (\\d+) ms; the board took (\\d+) of "
                             "(\\d+) bytes\n");
    ASSERT_TRUE(std::regex_match(run.err, m, message)) << run.err;
    const int total = std::stoi(m[3]);
    EXPECT_EQ(std::stoi(m[1]), 1000 + 100 * total);
    EXPECT_LT(std::stoi(m[2]), total);
    // Not much more than one write's time-out and the drain before closing.
    EXPECT_LT(took, std::chrono::milliseconds(1000 + 100 * total) + 1000ms + 5000ms);
    // Every frame shown before the failed one reached the board's input whole.
    const std::vector<std::string> shown = Lines(run.out);
    ASSERT_FALSE(shown.empty());
    std::string expected;
    for (std::size_t i = 0; i + 1 < shown.size(); ++i) expected += FrameWire(i);
    const std::string got = board.Receive(expected.size() + std::stoul(m[2].str()), 5s);
    EXPECT_TRUE(got.starts_with(expected))
        << got.size() << " bytes, " << expected.size() << " expected";
    ExpectReleased(board.Path(), board.Slave(), before);
}

// A stop signal while a write waits for a board that does not read ends the
// run at once: 128 + the signal, the port released.
TEST(CliWrite, StopSignalDuringABlockedWrite) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signal));
        PtyBoard board;
        const termios before = Settings(board.Slave());
        ASSERT_GT(board.StopReading(), 0u);
        ChildProcess child(BREVIKON_CLI_PATH,
                           {"--port", board.Path(), "RSTR", "1", "0", std::string(200, 'x')});
        // The frame is shown just before it is written; the write then waits
        // 21 s for room.
        ASSERT_TRUE(child.WaitForOutput("[0D]\n", 10s));
        ASSERT_TRUE(Asleep(child.Pid())) << "the write never waited";
        const auto start = Clock::now();
        child.Signal(signal);
        const ProcessRun run = child.Wait();
        const auto took = Since(start);
        EXPECT_EQ(run.status, 128 + signal);
        EXPECT_EQ(run.err, "");
        // Not the write's own time-out (21 s) that ended it.
        EXPECT_LT(took, 10s);
        ExpectReleased(board.Path(), board.Slave(), before);
    }
}

}  // namespace
}  // namespace brevikon::test
