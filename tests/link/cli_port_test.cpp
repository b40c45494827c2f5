// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli --port as a process, against a pseudo-terminal board.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/link/pty_board.h"
#include "tests/support/run_process.h"

namespace brevikon {
namespace {

using namespace std::chrono_literals;
using test::PtyBoard;

using CliRun = test::ProcessRun;

// Runs the built program as a child process with these arguments. They are taken by value so that
// the vector can be moved on to RunProcess.
CliRun RunCli(std::vector<std::string> args) {
    return test::RunProcess(BREVIKON_CLI_PATH, std::move(args));
}

// Plays both ends of the line: a thread acts as the board while the program runs in the
// foreground. Each row checks four things: the frame on the wire, the bit rate on the line, the
// printed text and the exit status.
TEST(CliPort, SendsTheFrameAndPrintsTheReplies) {
    struct Case {
        std::vector<std::string> options;
        unsigned rate;
        std::vector<std::string> answer;  // sent in pieces, a little apart
        std::string out;
    };
    // The second row splits one reply over two pieces, and the program must still print it as one
    // line. The LF after its CR belongs to the next line, so it shows up as [0A] in front of ERR.
    // The third row ends without a CR; that rest is still printed, just with no [0D].
    const Case cases[] = {
        {{}, 9600, {"OK\r"}, ":0Freboot*65[0D]\nOK[0D]\n"},
        {{"--baud", "256000"}, 256000, {"O", "K\r\n", "ERR\r"}, ":0Freboot*65[0D]\nOK[0D]\n[0A]ERR[0D]\n"},
        {{"--baud=14400", "--listen", "1500"}, 14400, {"\xC0\xC1\x01\r", "no CR"}, ":0Freboot*65[0D]\n\xD0\x90\xD0\x91[01][0D]\nno CR\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.out);
        PtyBoard board;
        std::string received;
        unsigned rate = 0;
        // RunCli blocks until the program ends, so the board has to answer from its own thread.
        // The thread writes `received` and `rate` without a lock, which holds only because they
        // are read after the join.
        std::thread boardThread([&] {
            // 13 is the length of ":0Freboot*65\r": 3 + 6 + 3 characters and the CR.
            received = board.Receive(13, 10s);
            // Probed once the frame has come, when the program must have set its line, and before
            // any answer goes out.
            rate = test::ProbeOutputRate(board.Master());
            for (const std::string& piece : c.answer) {
                board.Send(piece);
                std::this_thread::sleep_for(30ms);
            }
        });
        std::vector<std::string> args{"--port", board.Path()};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // The command goes last, after the row's options.
        args.push_back("RST");
        const CliRun run = RunCli(args);
        boardThread.join();
        EXPECT_EQ(received, ":0Freboot*65\r");
        EXPECT_EQ(rate, c.rate);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(run.status, 0);
    }
}

// The frame is not printed when the port cannot be opened: standard output stays empty and the
// status is 1, unlike the 2 of a usage error.
TEST(CliPort, PortFailure) {
    const CliRun run = RunCli({"--port", "/dev/brevikon-no-such-port", "RST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err,
              "brevikon-cli: /dev/brevikon-no-such-port: Unable to open com port (win error code: "
              "2): No such file or directory\n");
}

// A pseudo-terminal has no RS-485 mode: a port failure that says what to do,
// and nothing reaches the line.
TEST(CliPort, RS485ModeThePortRefuses) {
    // Sending a command and monitoring must both fail in the same way, with the same text.
    for (const char* mode : {"RST", "monitor"}) {
        SCOPED_TRACE(mode);
        PtyBoard board;
        std::vector<std::string> args{"--port", board.Path(), "--rs485=delay-after=2"};
        args.push_back(mode);
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                               ": Unable to set RS-485 mode (win error code: 25): Inappropriate "
                               "ioctl for device; this port has no RS-485 mode of its own (a "
                               "pseudo-terminal, or an adapter that switches direction by itself, "
                               "as most USB-RS485 adapters do): run without --rs485\n");
        // Silence is the expected result here, so the wait is kept to 200 ms.
        EXPECT_EQ(board.Receive(1, 200ms), "");
    }
}

// Every row is a usage error: status 2, nothing on standard output and a pointer to --help. Among
// them are values out of range, an empty port name, and line options given without a port.
TEST(CliPort, BadOptions) {
    const std::vector<std::string> cases[] = {
        {"--port", "/dev/null", "--baud", "1000", "RST"},
        {"--port", "/dev/null", "--baud", "Custom", "RST"},
        {"--port", "/dev/null", "--listen", "-1", "RST"},
        {"--port", "", "RST"},
        {"--baud", "9600", "RST"},
        {"--listen", "10", "RST"},
        {"--port", "/dev/null", "--wire", "RST"},
        {"--rs485", "RST"},
        {"--port", "/dev/null", "--rs485", "rts-on-send=1", "RST"},  // no value but after "="
        {"--port", "/dev/null", "--rs485=rts-on-send=0", "RST"},
        {"--port", "/dev/null", "--rs485=delay-before=5000", "RST"},
        {"--port", "/dev/null", "--rs485=nonsense", "monitor"},
    };
    for (const auto& args : cases) {
        std::string named;
        // The rows have no names, so the joined arguments identify the one that failed.
        for (const std::string& arg : args) named += arg + " ";
        SCOPED_TRACE(named);
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err.find("(try --help)"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace brevikon
