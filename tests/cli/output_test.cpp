// SPDX-License-Identifier: GPL-3.0-or-later
// What brevikon-cli prints, whatever comes: a line without end is cut at
// 1 MiB, control bytes are shown as bracketed hex and read back by decode, a
// reader that goes away ends monitor and decode quietly, and a hang-up that
// nohup asked to ignore stays ignored.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/cli/session_support.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// The text of a 1 MiB cut, as monitor and a script show it.
const std::string kCut = "  (cut: longer than 1048576 bytes; the rest of the line is left out)";

TEST(CliOutput, LineWithoutEndIsCutAt1MiB) {
    AnsweringBoard board(Silent);
    const termios before = Settings(board.Slave());
    ChildProcess child(BREVIKON_CLI_PATH, {"--port", board.Path(), "monitor"});
    ASSERT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
    board.Send(std::string(3u << 19, 'a') + "\rOK\r");  // 1.5 MiB, then a line
    ASSERT_TRUE(child.WaitForOutput("OK[0D]\n", 20s));
    child.Signal(SIGINT);
    const ProcessRun run = child.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string(1u << 20, 'a') + kCut);
    EXPECT_EQ(lines[1], "OK[0D]");
    ExpectReleased(board.Path(), board.Slave(), before);
}

// Threads that keep every core busy while they last.
class BusyCores {
  public:
    BusyCores() {
        for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i)
            threads_.emplace_back([this] {
                while (!stop_.load(std::memory_order_relaxed)) {
                }
            });
    }
    ~BusyCores() {
        stop_ = true;
        for (std::thread& t : threads_) t.join();
    }

  private:
    std::atomic<bool> stop_{false};
    std::vector<std::thread> threads_;
};

// The cut counts received bytes, not the text that shows them: a line of
// control bytes, each shown as four characters, is cut after 1 MiB of them.
TEST(CliOutput, CutCountsReceivedBytes) {
    const struct {
        std::string line;  // sent, then a carriage return and "OK\r"
        std::string shown;
    } cases[] = {
        {std::string(1u << 20, '\x01'),
         [] {
             std::string shown;
             for (std::size_t i = 0; i < (1u << 20); ++i) shown += "[01]";
             return shown + "[0D]";
         }()},
        {std::string((1u << 20) + 1, '\x01'),
         [] {
             std::string shown;
             for (std::size_t i = 0; i < (1u << 20); ++i) shown += "[01]";
             return shown + kCut;
         }()},
        {std::string((1u << 20) - 1, 'a') + "\x1b", std::string((1u << 20) - 1, 'a') + "[1B][0D]"},
    };
    // Both cores kept busy meanwhile: the monitor loses no byte under load.
    const BusyCores busy;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line.size());
        AnsweringBoard board(Silent);
        ChildProcess child(BREVIKON_CLI_PATH, {"--port", board.Path(), "monitor"});
        ASSERT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
        board.Send(c.line + "\rOK\r");
        ASSERT_TRUE(child.WaitForOutput("OK[0D]\n", 30s));
        child.Signal(SIGINT);
        const ProcessRun run = child.Wait();
        EXPECT_EQ(run.status, 0);
        const std::vector<std::string> lines = Lines(run.out);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].size(), c.shown.size());
        EXPECT_TRUE(lines[0] == c.shown);
        EXPECT_EQ(lines[1], "OK[0D]");
    }
}

// No byte below 0x20, nor DEL, reaches the terminal raw, in either
// direction; decode reads the brackets back into the bytes.
TEST(CliOutput, ControlBytesAreShownAsBracketedHex) {
    const ProcessRun printed = RunCli({"RSTR", "1", "1", "a\x1b[31mRED\x7f"});
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, ":0Frs1=1,a[1B][31mRED[7F]*8C[0D]\n");
    const ProcessRun decoded = RunCli({"decode"}, printed.out);
    EXPECT_EQ(decoded.status, 0) << decoded.out;
    EXPECT_NE(
        decoded.out.find(
            R"("fields": ["1", "1", "a\u001B[31mRED\u007F"], "trailer": "cs8", "valid": true})"),
        std::string::npos)
        << decoded.out;
    // Raw bytes on decode's input are shown bracketed too.
    const ProcessRun raw = RunCli({"decode"}, ":0Frs1=1,a\x1b\x7f\n");
    EXPECT_TRUE(raw.out.starts_with(R"({"line": ":0Frs1=1,a[1B][7F]", )")) << raw.out;

    AnsweringBoard board(
        [](const std::string&) { return std::vector<std::string>{"X\x7FY\x1B[2J\r"}; });
    const ProcessRun run = RunScript(board, "RSTR 1 1 \"a\x01" "b\"\nexpect ^X\\[7F\\]Y\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Frs1=1,a[01]b*4E[0D]\nX[7F]Y[1B][2J[0D]\n");
    ASSERT_EQ(board.Frames().size(), 1u);
    EXPECT_EQ(board.Frames()[0], ":0Frs1=1,a\x01" "b*4E\r") << "the wire keeps the bytes";
    // A NUL is no text: refused at its line, never sent as 0x00.
    const ProcessRun nul = RunScript(board, "RSTR 1 1 \"a" + std::string(1, '\0') + "b\"\n");
    EXPECT_EQ(nul.status, 2);
    EXPECT_EQ(nul.err, "brevikon-cli: FILE:1: a line cannot hold a NUL byte (at byte 12)\n");
    EXPECT_EQ(board.Frames().size(), 1u);
    // A device name from the command line is echoed in a message escaped.
    const ProcessRun missing = RunCli({"--port", "/dev/brevikon-none\x1b[2J", "RST"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_TRUE(missing.err.starts_with(
        "brevikon-cli: /dev/brevikon-none\\x1B[2J: Unable to open com port"))
        << missing.err;
    for (char c : run.out + decoded.out + raw.out + missing.err)
        EXPECT_FALSE((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F)
            << "raw byte " << static_cast<int>(c);
}

// `monitor | head -1` and `decode | head -1`: once the reader has what it
// wanted and goes, the program ends quietly; decode with the status of the
// lines it read until then (3 after a line that is no right frame).
TEST(CliOutput, ReaderThatGoesAwayEndsMonitorAndDecodeQuietly) {
    const struct {
        std::string first;  // the line before 200000 right frames
        std::string status;
    } cases[] = {
        {":0Frn3=42*90[0D]", "status 0\n"},
        {"OK[0D]", "status 3\n"},
        {":0Frn3=42*91[0D]", "status 3\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const ProcessRun decode = RunProcess(
            "/bin/bash",
            {"-c",
             "{ echo \"$2\"; yes ':0Frn3=42*90[0D]' | head -n 200000; } | \"$1\" decode | "
             "head -n 1 >/dev/null; echo \"status ${PIPESTATUS[1]}\"",
             "bash", BREVIKON_CLI_PATH, c.first});
        EXPECT_EQ(decode.out, c.status);
        EXPECT_EQ(decode.err, "");
    }

    AnsweringBoard board(Silent);
    ChildProcess monitor("/bin/bash", {"-c",
                                       "\"$1\" --port \"$2\" monitor | head -n 1 >/dev/null; "
                                       "echo \"status ${PIPESTATUS[0]}\"",
                                       "bash", BREVIKON_CLI_PATH, board.Path()});
    ASSERT_TRUE(WaitUntilHeld(board.Slave()));
    // Lines until monitor has met the closed pipe (a minute bounds a failure).
    for (int i = 0; i < 6000 && !monitor.WaitForOutput("status", 10ms); ++i) board.Send("OK\r");
    const ProcessRun run = monitor.Wait();
    EXPECT_EQ(run.out, "status 0\n");
    EXPECT_EQ(run.err, "");
}

// nohup sets SIGHUP to be ignored before it starts the program: a hang-up
// does not end monitor; SIGINT still does.
TEST(CliOutput, SignalIgnoredAtStartStaysIgnored) {
    AnsweringBoard board(Silent);
    const termios before = Settings(board.Slave());
    ChildProcess child("/usr/bin/nohup", {BREVIKON_CLI_PATH, "--port", board.Path(), "monitor"});
    ASSERT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
    // A signal is pending from the moment it is sent: were SIGHUP not
    // ignored, it would end monitor before the line below is read.
    child.Signal(SIGHUP);
    board.Send("OK\r");
    ASSERT_TRUE(child.WaitForOutput("OK[0D]\n", 10s)) << "monitor ended on SIGHUP";
    child.Signal(SIGINT);
    const ProcessRun run = child.Wait();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "OK[0D]\n");
    ExpectReleased(board.Path(), board.Slave(), before);
}

}  // namespace
}  // namespace brevikon::test
