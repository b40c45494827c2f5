// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli on a port, run as a process against pseudo-terminal boards:
// scripts, monitor, signals and hang-ups.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "link/serial_port.h"
#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// The frames carry address 0F and a trailer that is the low byte of the sum of the characters up
// to and including '*'. For ":0Frn3=42*" that sum is 0x290, hence 90. The script's comment and
// blank line put nothing on the wire and nothing in the transcript.
TEST(CliScript, PassingScriptPrintsTheTranscript) {
    AnsweringBoard board(AnswerOk);
    // Taken before the program starts, because the program makes the line raw; ExpectReleased
    // compares with this copy at the end.
    const termios before = Settings(board.Slave());
    const ProcessRun run = RunScript(board,
                                     "# two frames, each answered\n"
                                     "RNUM 3 42\n"
                                     "expect ^OK\\[0D\\]$\n"
                                     "\n"
                                     "RSTR 2 1 \"T=12:30*5\"\n"
                                     "expect OK within 2000\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // The transcript shows CR as [0D] and ends each line with LF. In the string parameter ':'
    // travels as "#." and '*' as "#+", so "T=12:30*5" becomes "T=12#.30#+5" and its '*' cannot be
    // taken for the start of the trailer.
    EXPECT_EQ(run.out, ":0Frn3=42*90[0D]\nOK[0D]\n:0Frs2=1,T=12#.30#+5*B6[0D]\nOK[0D]\n");
    // The board stores a frame before it answers it, so once the last expect has matched, both
    // frames are in the list.
    EXPECT_EQ(board.Frames(),
              (std::vector<std::string>{":0Frn3=42*90\r", ":0Frs2=1,T=12#.30#+5*B6\r"}));
    ExpectReleased(board.Path(), board.Slave(), before);
}

TEST(CliScript, FailingExpectIsStatus3AndNamesTheLine) {
    AnsweringBoard board(
        [](const std::string&) { return std::vector<std::string>{"ERR CHECKSUM\r"}; });
    const termios before = Settings(board.Slave());
    const ProcessRun run = RunScript(board, "RNUM 3 42\nexpect ^OK within 300\nRST\n");
    EXPECT_EQ(run.status, 3);
    // A failed expect is reported as FILE:LINE without the "brevikon-cli:" prefix that port and
    // usage errors carry.
    EXPECT_EQ(run.err, "FILE:2: expected /^OK/ within 300 ms\n");
    // The line that did not match still belongs in the transcript, so a reader can see what came
    // instead.
    EXPECT_EQ(run.out, ":0Frn3=42*90[0D]\nERR CHECKSUM[0D]\n");
    EXPECT_EQ(board.Frames().size(), 1u) << "the script must stop at the failed expect";
    ExpectReleased(board.Path(), board.Slave(), before);
}

// Lines count from the last frame sent; a matched line is used up.
TEST(CliScript, ExpectSeesOnlyLinesSinceTheLastFrame) {
    // Number frames get an answer and RST gets none, so an OK seen after RST can only be a
    // leftover from the frame before.
    AnsweringBoard board([](const std::string& frame) {
        return frame.starts_with(":0Frn") ? std::vector<std::string>{"OK\r"}
                                          : std::vector<std::string>{};
    });
    ProcessRun run = RunScript(board, "RNUM 1 2\nwait 1000\nRST\nexpect OK within 200\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "FILE:4: expected /OK/ within 200 ms\n");
    run = RunScript(board, "RNUM 1 2\nexpect OK\nexpect OK within 200\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "FILE:3: expected /OK/ within 200 ms\n");
}

TEST(CliScript, ReplyThatArrivedBeforeItsExpectCounts) {
    AnsweringBoard board(AnswerOk);
    // "within 0" leaves no time to receive anything, so this passes only if the line that came
    // during the wait was kept for the expect.
    const ProcessRun run = RunScript(board, "RNUM 1 2\nwait 1000\nexpect ^OK within 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Frn1=2*5A[0D]\nOK[0D]\n");
}

// The board sends the pieces 40 ms apart, so the program has to join "O", "K" and CR into one
// line. CR ends a line, so the LF after it opens the next one, which is why the second expect
// looks for [0A] in front of ERR.
TEST(CliScript, ReplySplitAcrossReads) {
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"O", "K", "\r", "\n", "ERR\r"};
    });
    const ProcessRun run =
        RunScript(board, "RST\nexpect ^OK\\[0D\\]$ within 2000\nexpect ^\\[0A\\]ERR within 2000\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Freboot*65[0D]\nOK[0D]\n[0A]ERR[0D]\n");
}

TEST(CliScript, WaitKeepsListening) {
    // The answer comes a while after the frame: only a script that keeps
    // listening prints it before its next frame.
    AnsweringBoard board([](const std::string&) {
        // This sleeps on the board's own thread. 150 ms is long enough for the answer to miss the
        // sending of the frame and well within the script's wait of 1000 ms.
        std::this_thread::sleep_for(150ms);
        return std::vector<std::string>{"HELLO\r"};
    });
    const ProcessRun run = RunScript(board, "RST\nwait 1000\nRNG 1\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // RNG is the last command and nothing waits after it, so its own HELLO, another 150 ms later,
    // is not in the transcript.
    EXPECT_EQ(run.out, ":0Freboot*65[0D]\nHELLO[0D]\n:0Frng1*52[0D]\n");
}

// The options given on the command line hold for the first frame, and each addr, proto or bright
// command changes the frames after it. An empty addr and a protocol name in lower case are
// accepted too.
TEST(CliScript, SettingsChangedMidScript) {
    AnsweringBoard board(AnswerOk);
    const ProcessRun run = RunScript(board,
                                     "RNUM 1 2\n"
                                     "expect OK\n"
                                     "addr 3\n"
                                     "proto ZARVO_CRC16\n"
                                     "RNUM 1 2\n"
                                     "expect OK\n"
                                     "proto NONE\n"
                                     "bright 50\n"
                                     "Bright\n"
                                     "expect OK\n"
                                     "addr \"\"\n"
                                     "bright 101\n"
                                     "proto zarvo_cs8\n"
                                     "Bright\n"
                                     "expect OK\n",
                                     {"--addr", "7", "--proto", "ZARVO_NO_CS"});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> expected{
        Wire({"--addr", "7", "--proto", "ZARVO_NO_CS", "RNUM", "1", "2"}),
        Wire({"--addr", "3", "--proto", "ZARVO_CRC16", "RNUM", "1", "2"}),
        Wire({"--addr", "3", "--proto", "NONE", "--bright", "50", "Bright"}),
        Wire({"--addr", "", "--proto", "ZARVO_CS8", "--bright", "101", "Bright"}),
    };
    // Frames keep their closing CR, so this compares whole frames, byte for byte, with what --wire
    // prints for the same settings.
    EXPECT_EQ(board.Frames(), expected);
    const std::string ok = "OK[0D]\n";
    // The transcript is compared with the log form, not the wire form. The first frame goes out as
    // ZARVO_NO_CS but is logged as it would be under NONE, and the last one, with brightness 101
    // and ZARVO_CS8, is logged as it would be with the defaults.
    EXPECT_EQ(run.out, LogLine({"--addr", "7", "--proto", "NONE", "RNUM", "1", "2"}) + ok +
                           LogLine({"--addr", "3", "--proto", "ZARVO_CRC16", "RNUM", "1", "2"}) +
                           ok +
                           LogLine({"--addr", "3", "--proto", "NONE", "--bright", "50", "Bright"}) +
                           ok + LogLine({"--addr", "", "Bright"}) + ok);
}

// The hang-up comes during "wait 5000" and ends the script there with status 1. The expect before
// it has already matched, so this is a port failure and not a failed check, which would be status
// 3.
TEST(CliScript, PortThatHangsUpMidScriptIsStatus1) {
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"OK\rhalf", kHangUp};
    });
    const ProcessRun run = RunScript(board, "RNUM 1 2\nexpect OK\nwait 5000\nRST\n");
    EXPECT_EQ(run.status, 1);
    // "half" had no CR when the port went away. It is still printed, ended by LF but without [0D],
    // so the reader can tell it is incomplete.
    EXPECT_EQ(run.out, ":0Frn1=2*5A[0D]\nOK[0D]\nhalf\n");
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": the port hung up; nothing more can be received\n");
    EXPECT_EQ(board.Frames().size(), 1u);
}

TEST(CliScript, FromStandardInputWithTimestamps) {
    AnsweringBoard board(AnswerOk);
    const ProcessRun run = RunCli({"--timestamps", "--port", board.Path(), "script", "-"},
                                  "RST\nexpect OK\nexpect NEVER within 100\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "(standard input):3: expected /NEVER/ within 100 ms\n");
    // A received line also shows the time since the frame was sent.
    const std::vector<std::string> lines = WithoutTimestamps(Lines(run.out));
    // The lines are indexed below, so a wrong count has to end the test here.
    ASSERT_EQ(lines.size(), 2u);
    // WithoutTimestamps puts "(no time) " before a line that has no stamp, so this equality also
    // proves that the stamp was there.
    EXPECT_EQ(lines[0], ":0Freboot*65[0D]");
    EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(OK\[0D\]  \+\d+ ms)"))) << lines[1];
}

// A script with a syntax error never opens the port.
TEST(CliScript, SyntaxErrorIsAUsageErrorBeforeThePortOpens) {
    AnsweringBoard board(AnswerOk);
    const ProcessRun run = RunScript(board, "RST\nexpect OK\n\nwait soon\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brevikon-cli: FILE:4: wait needs a number of milliseconds, not \"soon\"\n");
    EXPECT_TRUE(board.Frames().empty());
    // A script that cannot be read is a usage error like a syntax error: status 2, not the 1 of a
    // port failure.
    const ProcessRun missing = RunCli({"--port", board.Path(), "script", "/nonexistent/x.script"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "brevikon-cli: /nonexistent/x.script: cannot read the script: No such file or "
              "directory\n");
}

// Started with a standard stream closed, brevikon-cli fails on that stream
// as on a closed one, and nothing it opens takes its place: the transcript
// never goes into the port, standard input never reads its own pipe.
TEST(CliScript, ClosedStandardStreamsFailAsClosed) {
    AnsweringBoard board(AnswerOk);
    ScriptFile script("RST\nexpect OK\n");
    // In the commands $1 is the program, $2 the board's path and $3 the script file; "<&-" closes
    // standard input and ">&-" standard output.
    const struct {
        std::string command;
        std::string out;  // "status N" and what came on standard error
    } cases[] = {
        {"\"$1\" decode <&-",
         "brevikon-cli: cannot read standard input: Bad file descriptor\nstatus 1\n"},
        {"\"$1\" --port \"$2\" script - <&-",
         "brevikon-cli: standard input: cannot read the script: Bad file descriptor\nstatus 2\n"},
        {"\"$1\" RST >&-",
         "brevikon-cli: cannot write to standard output: Bad file descriptor\nstatus 1\n"},
        {"\"$1\" --port \"$2\" script \"$3\" >&-",
         "brevikon-cli: cannot write to standard output: Bad file descriptor\nstatus 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        // The word "bash" after the command text becomes $0, so the paths start at $1. The group's
        // 2>&1 sends standard error to the pipe the test reads, and ">&-" inside the group closes
        // standard output for the program alone, so its message and the echoed status still
        // arrive.
        const ProcessRun run =
            RunProcess("/bin/bash", {"-c", "{ " + c.command + "; } 2>&1; echo \"status $?\"",
                                     "bash", BREVIKON_CLI_PATH, board.Path(), script.Path()});
        EXPECT_EQ(run.out, c.out);
    }
    // The board read frames only, never a line of the transcript.
    for (const std::string& frame : board.Frames()) EXPECT_EQ(frame, ":0Freboot*65\r");
}

// SIGINT, SIGTERM and SIGHUP while the port is open: the port is closed
// properly and the status is 128 + the signal's number (monitor: SIGINT is
// its normal end, status 0).
TEST(CliSignals, StopSignalsCloseThePort) {
    // The 30 seconds here and in --listen keep the program running far beyond the moment of the
    // signal, so that the signal is what ends it.
    ScriptFile script("RST\nwait 30000\n");
    const struct {
        std::vector<std::string> args;
        std::string printedFirst;  // printed once the port is open and the frame sent
    } uses[] = {
        {{"--listen", "30000", "RST"}, ":0Freboot*65[0D]\n"},
        {{"script", script.Path()}, ":0Freboot*65[0D]\n"},
        {{"monitor"}, ""},
    };
    for (const auto& use : uses) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(use.args[0] + " " + strsignal(signal));
            // A fresh, silent board for each signal: whatever the program receives is what the
            // test sends below.
            AnsweringBoard board(Silent);
            const termios before = Settings(board.Slave());
            std::vector<std::string> args{"--port", board.Path()};
            args.insert(args.end(), use.args.begin(), use.args.end());
            ChildProcess child(BREVIKON_CLI_PATH, args);
            ASSERT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
            if (!use.printedFirst.empty()) {
                ASSERT_TRUE(child.WaitForOutput(use.printedFirst, 10s));
            }
            // Counted before the send: a count taken later might already hold the new bytes, and
            // WaitUntilRead would then wait for ten more that never come. It counts reads from any
            // descriptor, so start-up has to be over, which WaitUntilHeld ensures by waiting until
            // the threads sleep.
            const std::uint64_t read = BytesRead(child.Pid());
            board.Send("unfinished");
            // 10 is the length of "unfinished". A signal sent earlier could stop the program
            // before it had read the text.
            ASSERT_TRUE(WaitUntilRead(child.Pid(), read, 10, board.Slave()));
            child.Signal(signal);
            const ProcessRun run = child.Wait();
            const bool monitor = use.args[0] == "monitor";
            // SIGHUP (1) gives 129, SIGINT (2) 130 and SIGTERM (15) 143; a monitor stopped by
            // SIGINT gives 0.
            EXPECT_EQ(run.status, monitor && signal == SIGINT ? 0 : 128 + signal);
            EXPECT_EQ(run.err, use.args[0] == "script" ? NoCheckWarning(script.Path()) : "");
            // The text had no CR, so the program still held it as an open line; on a signal it
            // prints what it holds, without [0D].
            EXPECT_EQ(run.out, use.printedFirst + "unfinished\n");
            ExpectReleased(board.Path(), board.Slave(), before);
        }
    }
}

// The hang-up cuts the 10 seconds of listening short, and the open line "par" is printed before
// the program ends.
TEST(CliPortEnd, HangUpDuringListenIsStatus1) {
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"OK\r", "par", kHangUp};
    });
    const ProcessRun run = RunCli({"--port", board.Path(), "--listen", "10000", "RST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, ":0Freboot*65[0D]\nOK[0D]\npar\n");
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": the port hung up; nothing more can be received\n");
}

// What monitor prints for a few received lines, each after its local time.
std::vector<std::string> Monitor(const std::vector<std::string>& options, int& status) {
    AnsweringBoard board(Silent);
    const termios before = Settings(board.Slave());
    std::vector<std::string> args{"--port", board.Path(), "--timestamps"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("monitor");
    ChildProcess child(BREVIKON_CLI_PATH, args);
    // EXPECT and not ASSERT in this helper: a failing ASSERT returns without a value, which a
    // function returning a vector cannot do.
    EXPECT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
    // Five lines: a frame with a right sum, plain text, a frame with a four-digit CRC, the first
    // frame again with its sum off by one (91 for 90), and a line of a quote, a backslash and a
    // control byte to try the escaping.
    board.Send(":0Frn3=42*90\rOK\r:0Frs2=1,T=12#.30#+5*B3C9\r:0Frn3=42*91\r\"\\\x01\r");
    EXPECT_TRUE(child.WaitForOutput("01", 10s));
    // Once the lines are out, the program reads only the port.
    const std::uint64_t read = BytesRead(child.Pid());
    // No CR follows, so this stays an open line until SIGINT makes the monitor print it as the
    // sixth.
    board.Send("AB");
    EXPECT_TRUE(WaitUntilRead(child.Pid(), read, 2, board.Slave()));
    child.Signal(SIGINT);
    const ProcessRun run = child.Wait();
    status = run.status;
    EXPECT_EQ(run.err, "");
    ExpectReleased(board.Path(), board.Slave(), before);
    return Lines(run.out);
}

TEST(CliMonitor, PrintsLinesWithTheirDecodingUntilSigint) {
    int status = -1;
    const std::vector<std::string> lines = Monitor({}, status);
    EXPECT_EQ(status, 0);
    // Address 0F is shown as board 15, and "#." and "#+" are turned back into ':' and '*'. Text
    // that is not a frame is printed without a decoding.
    EXPECT_EQ(WithoutTimestamps(lines),
              (std::vector<std::string>{
                  ":0Frn3=42*90[0D]  board 15: RNUM 3 = 42 (sum ok)",
                  "OK[0D]",
                  ":0Frs2=1,T=12#.30#+5*B3C9[0D]  board 15: RSTR 2 = \"T=12:30*5\", "
                  "profile 1 (crc ok)",
                  ":0Frn3=42*91[0D]  board 15: RNUM 3 = 42 (sum wrong, expected 90)",
                  "\"\\[01][0D]",
                  "AB",
              }));
}

TEST(CliMonitor, JsonPrintsDecodesObjects) {
    int status = -1;
    const std::vector<std::string> lines = Monitor({"--json"}, status);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(lines.size(), 6u);
    // The time differs in each run, so its form is checked here and the rest of the object is
    // captured for exact comparison.
    const std::regex time(R"(\{"time": "\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}", (.*))");
    std::vector<std::string> rest;
    for (const std::string& line : lines) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, time)) << line;
        rest.push_back(m[1]);
    }
    EXPECT_EQ(
        rest[0],
        R"("line": ":0Frn3=42*90[0D]", "addr": 15, "command": "RNUM", "fields": ["3", "42"], )"
        R"("trailer": "cs8", "valid": true})");
    EXPECT_EQ(
        rest[3],
        R"("line": ":0Frn3=42*91[0D]", "addr": 15, "command": "RNUM", "fields": ["3", "42"], )"
        R"("trailer": "cs8", "valid": false})");
    // JSON escapes the quote and the backslash, while the control byte is already [01] as in the
    // plain output. The comparison stops at "error", which leaves the wording of the message free.
    EXPECT_TRUE(rest[4].starts_with(R"("line": "\"\\[01][0D]", "error": )")) << rest[4];
    EXPECT_TRUE(rest[5].starts_with(R"("line": "AB", "error": )")) << rest[5];
}

TEST(CliMonitor, HangUpIsStatus1) {
    AnsweringBoard board(Silent);
    ChildProcess child(BREVIKON_CLI_PATH, {"--port", board.Path(), "monitor"});
    ASSERT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
    board.Send("OK\r");
    // Waits until the line is printed, so the hang-up that follows cannot overtake it.
    ASSERT_TRUE(child.WaitForOutput("OK[0D]\n", 10s));
    board.HangUp();
    const ProcessRun run = child.Wait();
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "OK[0D]\n");
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": the port hung up; nothing more can be received\n");
}

// A port failure keeps the port's own text and adds the device and the
// system's reason.
TEST(CliPortEnd, PortInUseNamesTheDeviceAndTheReason) {
    // The test itself holds the port through a TComPort, so the program's open fails with EBUSY,
    // which is 16 on Linux. Standard output stays empty: a frame that could not be sent is not
    // logged.
    PtyBoard board;
    TComPort holder;
    holder.SetPort(board.Path());
    holder.Open();
    const ProcessRun run = RunCli({"--port", board.Path(), "RST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": Unable to open com port (win error code: 16): Device or resource "
                           "busy\n");
}

// ports lists what the setup dialog lists, virtual ports linked under /dev
// among them, each on a line of its own with its control bytes bracketed.
TEST(CliPorts, ListsALinkedPseudoTerminal) {
    PtyBoard board;
    // The process number keeps test runs at the same time from using the same link name.
    const std::string base = "/dev/ttyBrevikonCliTest" + std::to_string(getpid());
    const struct {
        std::string link;
        std::string shown;
    } cases[] = {
        {base, base},
        {base + "\nB\x1b[2J\x07\x7f", base + "[0A]B[1B][2J[07][7F]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        // Linking under /dev usually needs root, so without that right the test is skipped and
        // does not fail.
        if (symlink(board.Path().c_str(), c.link.c_str()) != 0)
            GTEST_SKIP() << "cannot link in /dev";
        const ProcessRun run = RunCli({"ports"});
        // Removed before the checks, so that no failing check can leave the link behind in /dev.
        unlink(c.link.c_str());
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.err, "");
        const std::vector<std::string> lines = Lines(run.out);
        // Lines drops whatever follows the last LF, so an unended last line has to be looked for
        // here.
        EXPECT_TRUE(run.out.ends_with("\n"));
        EXPECT_NE(std::find(lines.begin(), lines.end(), c.shown), lines.end()) << run.out;
        EXPECT_EQ(std::find(lines.begin(), lines.end(), ""), lines.end()) << run.out;
        // Searches the whole output, so a raw escape byte is found even if the bracketed line is
        // there as well.
        EXPECT_EQ(run.out.find('\x1b'), std::string::npos) << run.out;
    }
}

}  // namespace
}  // namespace brevikon::test
