// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli and brevikon-board on ports behind the network, as they are
// used: ser2net from Debian (the test's own child, its own configuration)
// or socat as the gateway, brevikon-board's pseudo-terminal as the line.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/board/board_process.h"
#include "tests/cli/child_process.h"
#include "tests/link/pty_board.h"
#include "tests/link/ser2net_gateway.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// brevikon-board on a pseudo-terminal linked at DIR/ttyBoard, and ser2net
// serving it.
struct GatewayedBus {
    explicit GatewayedBus(const std::string& addresses) : board({"--addr", addresses, "--link", Link()}) {
        EXPECT_TRUE(WaitForPath(Link()));
        gateway = std::make_unique<Ser2netGateway>(Link());
    }
    std::string Link() const { return dir.Path() + "/ttyBoard"; }
    TempDir dir;
    BoardProcess board;
    std::unique_ptr<Ser2netGateway> gateway;
};

std::string JunitFacts(const std::string& report) {
    const ProcessRun read = RunProcess(
        "/usr/bin/python3", {std::string(BREVIKON_SOURCE_DIR) + "/tests/script/junit_summary.py", report});
    EXPECT_EQ(read.status, 0) << read.err;
    return read.out;
}

TEST(ToolsThroughSer2net, FrameWithYaReachesTheBoardOverBothAccepters) {
    for (const bool rfc2217 : {true, false}) {
        SCOPED_TRACE(rfc2217 ? "rfc2217" : "tcp");
        GatewayedBus bus("15");
        const std::string port = rfc2217 ? bus.gateway->Rfc2217() : bus.gateway->Tcp();
        const ProcessRun run =
            RunProcess(BREVIKON_CLI_PATH, {"--port", port, "RSTR", "1", "0", "Привет, я \xd1\x8f\xd1\x8f"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.out.find("OK[0D]"), std::string::npos) << run.out;
        EXPECT_NE(bus.board.OutputUntil("Привет, я яя").find("RSTR 1 = \"Привет, я яя\""), std::string::npos)
            << bus.board.Out();
    }
}

// A short range with a wait that neither a busy machine nor the gateway
// outlasts: boards on both sides of an empty address, empty ones at the ends.
TEST(ToolsThroughSer2net, ScanFindsExactlyTheBusBehindTheGateway) {
    GatewayedBus bus("15,17");
    const ProcessRun run = RunProcess(BREVIKON_CLI_PATH, {"--port", bus.gateway->Rfc2217(), "--from", "14",
                                                          "--to", "18", "--within", "500", "scan"});
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> found;
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);)
        if (line.size() > 2 && line[2] == ' ' && line.find(" OK") != std::string::npos) found.push_back(line.substr(0, 2));
    EXPECT_EQ(found, (std::vector<std::string>{"0F", "11"})) << run.out;
    EXPECT_NE(run.out.find("5 addresses tried, 2 answered, 2 boards confirmed, 0 unexpected, 0 collisions, 0 late or stray"), std::string::npos) << run.out;
}

TEST(ToolsThroughSer2net, StationScriptPassesOverRfc2217) {
    GatewayedBus bus("15");
    const std::string report = bus.dir.Path() + "/station.xml";
    const ProcessRun run =
        RunProcess(BREVIKON_CLI_PATH, {"--port", bus.gateway->Rfc2217(), "--junit", report, "script",
                                       std::string(BREVIKON_SOURCE_DIR) + "/examples/station.script"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    const std::string facts = JunitFacts(report);
    EXPECT_NE(facts.find("\t19\t0\t0\t0\t"), std::string::npos) << facts;
}

TEST(ToolsThroughSer2net, KilledGatewayIsAHangUpAndAJunitError) {
    GatewayedBus bus("15");
    const std::string script = bus.dir.Path() + "/wait.script";
    std::ofstream(script) << "Mode 1\nexpect OK\nMode 2\nexpect NEVER within 30000\n";
    const std::string report = bus.dir.Path() + "/wait.xml";
    ChildProcess cli(BREVIKON_CLI_PATH, {"--port", bus.gateway->Rfc2217(), "--junit", report, "script", script});
    ASSERT_TRUE(cli.WaitForOutput(":0Fmode=2", 20s)) << cli.Output();
    bus.gateway->Kill();
    const ProcessRun run = cli.Wait();
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("the port hung up"), std::string::npos) << run.err;
    const std::string facts = JunitFacts(report);
    EXPECT_NE(facts.find("\terror\t"), std::string::npos) << facts;
}

TEST(ToolsThroughSer2net, BoardBehindAGatewayAnswersTheLine) {
    PtyBoard line;
    Ser2netGateway gateway(line.Path());
    BoardProcess board({"--addr", "15", "--port", gateway.Rfc2217()});
    ASSERT_NE(board.OutputUntil("board 15").find("board 15"), std::string::npos) << board.Err();
    // Until ser2net has made the line raw: a cooked line would turn CR to LF.
    for (int i = 0; i < 10000; ++i) {
        termios t{};
        if (tcgetattr(line.Master(), &t) == 0 && !(t.c_iflag & ICRNL)) break;
        std::this_thread::sleep_for(1ms);
    }
    line.Send(":0Fmode=1*ED\r");
    EXPECT_EQ(line.Receive(3, 10000ms), "OK\r");
    EXPECT_EQ(board.Stop(SIGTERM), 0) << board.Err();
}

TEST(ToolsThroughSer2net, UsageErrorsOfNetworkPorts) {
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--port", "rfc2217://127.0.0.1:7000", "--rs485", "Mode", "1"},
             {"--port", "tcp://127.0.0.1", "Mode", "1"},
             {"--port", "tcp://[::1]:99999", "monitor"}}) {
        const ProcessRun run = RunProcess(BREVIKON_CLI_PATH, args);
        EXPECT_EQ(run.status, 2) << run.err;
    }
    const ProcessRun board = RunProcess(BREVIKON_BOARD_PATH, {"--port", "tcp://127.0.0.1:7000", "--rs485"});
    EXPECT_EQ(board.status, 2) << board.err;
}

// brevikon-board on a gateway that accepts and never negotiates: a stop
// signal while it waits ends it cleanly, as at any other time.
TEST(ToolsOnASilentGateway, BoardStoppedWhileItNegotiatesEndsCleanly) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::uint16_t listening = 0;
        const int listener = ListenOnLoopback(listening);
        BoardProcess board({"--addr", "15", "--port", "rfc2217://127.0.0.1:" + std::to_string(listening)});
        // The board has connected and sent its negotiation.
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(conn, 0);
        char hello[64];
        ASSERT_GT(::recv(conn, hello, sizeof hello, 0), 0);
        EXPECT_EQ(board.Stop(signal), 0) << board.Err();
        EXPECT_EQ(board.Err(), "");
        ::close(conn);
        ::close(listener);
    }
}

// brevikon-cli on a gateway that accepts and never negotiates: a stop
// signal while it waits ends the run as a stop, not as a port failure.
TEST(ToolsOnASilentGateway, CliStoppedWhileItNegotiatesEndsAsAStop) {
    struct Case {
        std::vector<std::string> args;
        int signal;
        int status;
    };
    const Case cases[] = {
        {{"monitor"}, SIGINT, 0},
        {{"monitor"}, SIGTERM, 128 + SIGTERM},
        {{"Mode", "1"}, SIGINT, 128 + SIGINT},
        {{"Mode", "1"}, SIGHUP, 128 + SIGHUP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + strsignal(c.signal));
        std::uint16_t listening = 0;
        const int listener = ListenOnLoopback(listening);
        std::vector<std::string> args = {"--port", "rfc2217://127.0.0.1:" + std::to_string(listening)};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildProcess cli(BREVIKON_CLI_PATH, args);
        // The tool has connected and sent its negotiation.
        const int conn = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        ASSERT_GE(conn, 0);
        char hello[64];
        ASSERT_GT(::recv(conn, hello, sizeof hello, 0), 0);
        cli.Signal(c.signal);
        const ProcessRun run = cli.Wait();
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_EQ(run.err, "");
        ::close(conn);
        ::close(listener);
    }
}

// socat as a raw TCP gateway of the board's line.
TEST(ToolsThroughSocat, RawTcpGateway) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    BoardProcess board({"--addr", "15", "--link", link});
    ASSERT_TRUE(WaitForPath(link));
    const std::uint16_t port = FreeLoopbackPort();
    ChildProcess socat("/usr/bin/socat", {"TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr",
                                          "FILE:" + link + ",raw,echo=0"});
    ASSERT_TRUE(WaitUntilListening(port));
    const ProcessRun run = RunProcess(BREVIKON_CLI_PATH, {"--port", "tcp://127.0.0.1:" + std::to_string(port),
                                                          "--baud", "115200", "Mode", "1"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("OK[0D]"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace brevikon::test
