// SPDX-License-Identifier: GPL-3.0-or-later
// A bus of boards in one brevikon-board process, and brevikon-cli scan
// finding them: both as processes, over the board's pseudo-terminal.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/commands.h"
#include "protocol/frame.h"
#include "tests/board/board_process.h"
#include "tests/board/board_tool.h"
#include "tests/cli/child_process.h"
#include "tests/link/pty_board.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

// brevikon-board with `args` on a link of its own.
class BusOnALink {
  public:
    // The initialisers run in the order the members are declared: the directory, the link's path
    // in it, then the process that is told to make the link.
    explicit BusOnALink(std::vector<std::string> args)
        : link_(dir_.Path() + "/ttyBus"), board_(WithLink(std::move(args), link_)) {
        EXPECT_TRUE(WaitForPath(link_));
    }
    const std::string& Link() const { return link_; }
    BoardProcess& Board() { return board_; }
    // Once the bus serves its link: its boards' state is printed then (the
    // board without --quiet), the last board's line last ("board 4: " when
    // it is the only one).
    void WaitUntilServing(int boards) {
        // The number is the board's place on the bus, not its address: four boards at 1,3,3,7 are
        // waited for with "(#4): ". A lone board's line has no place in it, hence the other mark.
        const std::string last = boards == 1 ? ": mode " : "(#" + std::to_string(boards) + "): ";
        EXPECT_NE(board_.OutputUntil(last, std::chrono::seconds(30)).find(last), std::string::npos)
            << board_.Out() << board_.Err();
    }

    // brevikon-cli --port LINK ARGS...
    ProcessRun Cli(std::vector<std::string> args) const {
        // The port goes in front, so that a command and its own arguments stay at the end of the
        // line.
        args.insert(args.begin(), {"--port", link_});
        return RunProcess(BREVIKON_CLI_PATH, args);
    }

  private:
    static std::vector<std::string> WithLink(std::vector<std::string> args,
                                             const std::string& link) {
        args.insert(args.begin(), {"--link", link});
        return args;
    }

    // The order matters both ways: link_ is built from dir_ and board_ from link_, and destruction
    // in reverse ends with the directory, after the board that uses it.
    TempDir dir_;
    std::string link_;
    BoardProcess board_;
};

// The bytes of an RNG request with index 0 to one address, in the pvCs8 variant; the tests below
// expect "OK\r" from a board that has that address.
std::string Probe(std::int32_t address) {
    return CompleteFrame(IndexBody(Command::RNG, address, 0), pvCs8).wire;
}

// A newline at the end of the text adds no empty line, so the last element is the last line
// printed, which the scan tests take for the summary.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(BoardBus, EachAddressAnswersOnceAndOnlyWhereABoardIs) {
    // The same list as --addr below, with the range 5-8 written out; the two must be changed
    // together.
    const std::vector<std::int32_t> addresses{1, 2, 5, 6, 7, 8, 15};
    BusOnALink bus({"--addr", "1,2,5-8,15"});
    // Waiting for the seventh and last board's line means that the earlier ones have been printed.
    // The places count from 1 in the order given, so address 5 is #3.
    EXPECT_NE(bus.Board()
                  .OutputUntil("board 15 (#7): mode 0, brightness auto, date and time not set\n")
                  .find("board 1 (#1): mode 0, brightness auto, date and time not set\n"
                        "board 2 (#2): mode 0, brightness auto, date and time not set\n"
                        "board 5 (#3): mode 0, brightness auto, date and time not set\n"),
              std::string::npos)
        << bus.Board().Out();
    Tool tool(bus.Link());
    std::string silent;
    // From 0 to 20 the loop meets addresses before the first board, in the gaps between boards and
    // after the last one.
    for (std::int32_t a = 0; a <= 20; ++a) {
        if (std::find(addresses.begin(), addresses.end(), a) == addresses.end()) {
            // The probes nobody should answer are gathered and sent together after the loop, so
            // that the 14 silent addresses cost one wait rather than 14.
            silent += Probe(a);
            continue;
        }
        SCOPED_TRACE(a);
        // Exactly one reply: what comes within a while after it is nothing.
        EXPECT_EQ(tool.Ask(Probe(a), 300ms), "OK\r");
        EXPECT_EQ(tool.AskSilent(""), "");
    }
    EXPECT_EQ(tool.AskSilent(silent), "");
    EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
    EXPECT_EQ(bus.Board().Err(), "");
}

TEST(BoardBus, SetCfgMovesOneBoardAndTheOldAddressFallsSilent) {
    BusOnALink bus({"--addr", "4-6"});
    bus.Board().OutputUntil("board 6 (#3)");
    struct Step {
        std::vector<std::string> args;
        std::string out;
    };
    // The order matters, since the first step moves the board that the next two look for.
    // Addresses are decimal in the arguments and hex on the wire: 40 is 28, and "cfg=2801" carries
    // the new address and mode 1. Each output begins with the frame sent, so a line without "OK"
    // after it is an address that stayed silent. The last two steps show that the neighbours did
    // not move.
    const Step steps[] = {
        {{"--addr", "5", "SetCfg", "40", "1"}, ":05cfg=2801*01[0D]\nOK[0D]\n"},
        {{"--addr", "5", "RNG", "0"}, ":05rng0*40[0D]\n"},
        {{"--addr", "40", "RNG", "0"}, ":28rng0*45[0D]\nOK[0D]\n"},
        {{"--addr", "4", "RNG", "0"}, ":04rng0*3F[0D]\nOK[0D]\n"},
        {{"--addr", "6", "RNG", "0"}, ":06rng0*41[0D]\nOK[0D]\n"},
    };
    // Each step is a new brevikon-cli process, so what carries over from one to the next is the
    // state of the boards.
    for (const Step& step : steps) {
        std::vector<std::string> args{"--listen", "300"};
        args.insert(args.end(), step.args.begin(), step.args.end());
        const ProcessRun run = bus.Cli(args);
        // Silence is no failure here: the step that asks the old address ends with status 0 as
        // well.
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, step.out);
    }
    // The state names the board that moved by its place on the bus.
    EXPECT_NE(bus.Board().OutputUntil("board 40 (#2): mode 1").find("board 40 (#2): mode 1"),
              std::string::npos)
        << bus.Board().Out();
    EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
}

TEST(BoardBus, TwoBoardsAtOneAddressGiveAnInterleavedReply) {
    BusOnALink bus({"--addr", "3,3,9", "--quiet"});
    const ProcessRun run = bus.Cli({"--listen", "300", "--addr", "3", "RNG", "0"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Both boards at 3 send "OK\r" at once and their bytes alternate: O O K K CR CR. The output
    // breaks after each CR, so the second one stands on a line of its own. The board at 9 adds
    // nothing.
    EXPECT_EQ(run.out, ":03rng0*3E[0D]\nOOKK[0D]\n[0D]\n");
    EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
}

// Here the board opens an existing device with --port instead of making a link, so BusOnALink does
// not fit, and the test itself holds the other end of the line.
TEST(BoardBus, ServesASerialDeviceAtTheRateGiven) {
    PtyBoard line;
    BoardProcess board({"--port", line.Path(), "--baud", "115200", "--addr", "1,2"});
    board.OutputUntil("board 2 (#2)");  // the port is open
    EXPECT_EQ(ProbeOutputRate(line.Master()), 115200u);
    // Three requests go out back to back, the middle one to an address without a board. Six bytes
    // are thus two whole replies, and the silent address must not hold up the one after it.
    line.Send(Probe(2) + Probe(3) + Probe(1));
    EXPECT_EQ(line.Receive(6, 3s), "OK\rOK\r");
    // The other tests of this file stop the board with SIGTERM; SIGINT must end it with status 0
    // too.
    EXPECT_EQ(board.Stop(SIGINT), 0);
}

// One bus and one scan of it. The addresses in `board` and `scan` are decimal, those in `found`
// and `summary` hex.
struct ScanCase {
    std::string name;
    std::vector<std::string> board;
    // Boards that share an address count one by one, so "3,3,9" makes 3; WaitUntilServing looks
    // for the last place by this number.
    int boards;  // how many boards the bus has
    // The options alone; the loop below adds the word "scan" after them.
    std::vector<std::string> scan;
    std::vector<std::string> found;
    std::string summary;  // how the last line begins
    // In these cases 3 goes with a collision or an unexpected reply, and 0 with everything else, a
    // scan that finds nothing included.
    int status;
    std::string err;  // what standard error says; empty: nothing
};

// Only a small range is scanned, with a wait per address that no busy
// machine outlasts: a slow reply must not look like the next address's.
TEST(Scan, FindsExactlyTheBoardsOfABusAndMarksWhatIsUnexpected) {
    const std::vector<std::string> within{"--within", "400"};
    // Both ends are scanned: 4 to 16 is 13 addresses, shown as 04 to 10.
    const auto range = [&](const char* from, const char* to) {
        std::vector<std::string> args{"--from", from, "--to", to};
        args.insert(args.end(), within.begin(), within.end());
        return args;
    };
    // The three ZARVO_CRC16 cases that follow the collision belong together. A plain probe to such
    // a board gets "ERR CHECKSUM", which confirms a board but is unexpected, hence status 3. The
    // same board passes with status 0 once the scan speaks its variant, or once --expect matches
    // the error. An address with a collision counts as answered but not as confirmed. Boards
    // outside the range, such as 1, 2 and 200 in the first case, must not show up.
    const ScanCase cases[] = {
        {"a bus",
         {"--addr", "1,2,5-8,15,200"},
         8,
         range("4", "16"),
         {"05 OK[0D]", "06 OK[0D]", "07 OK[0D]", "08 OK[0D]", "0F OK[0D]"},
         "scan 04 to 10: 13 addresses tried, 5 answered, 5 boards confirmed, 0 unexpected, 0 "
         "collisions, 0 late or stray, ",
         0, ""},
        {"two boards at one address",
         {"--addr", "3,3,9"},
         3,
         range("2", "10"),
         {"03 OOKK[0D]  [0D]  (collision)", "09 OK[0D]"},
         "scan 02 to 0A: 9 addresses tried, 2 answered, 1 board confirmed, 0 unexpected, 1 "
         "collision, 0 late or stray, ",
         3, "brevikon-cli: scan: 1 collision (two or more boards at one address"},
        {"another variant",
         {"--addr", "4", "--proto", "ZARVO_CRC16"},
         1,
         range("3", "5"),
         {"04 ERR CHECKSUM[0D]  (unexpected)"},
         "scan 03 to 05: 3 addresses tried, 1 answered, 1 board confirmed, 1 unexpected, 0 "
         "collisions, 0 late or stray, ",
         3, "brevikon-cli: scan: 1 address answered with a reply not matching /^OK\\[0D\\]$/"},
        {"the variant of the bus",
         {"--addr", "4", "--proto", "ZARVO_CRC16"},
         1,
         {"--from", "3", "--to", "5", "--within", "400", "--proto", "ZARVO_CRC16"},
         {"04 OK[0D]"},
         "scan 03 to 05: 3 addresses tried, 1 answered, 1 board confirmed, 0 unexpected, 0 "
         "collisions, 0 late or stray, ",
         0, ""},
        {"a pattern of one's own",
         {"--addr", "4", "--proto", "ZARVO_CRC16"},
         1,
         {"--from", "4", "--to", "4", "--within", "400", "--expect", "^ERR CHECKSUM"},
         {"04 ERR CHECKSUM[0D]"},
         "scan 04 to 04: 1 address tried, 1 answered, 1 board confirmed, 0 unexpected, 0 "
         "collisions, 0 late or stray, ",
         0, ""},
        {"a probe that writes, past FF",
         {"--addr", "2,300"},
         2,
         {"--from", "298", "--to", "301", "--within", "400", "--probe", "Mode 1"},
         {"12C OK[0D]"},
         "scan 12A to 12D: 4 addresses tried, 1 answered, 1 board confirmed, 0 unexpected, 0 "
         "collisions, 0 late or stray, ",
         0, "brevikon-cli: warning: --probe \"Mode 1\" writes to every board that answers"},
        {"nothing there",
         {"--addr", "30"},
         1,
         {"--from", "0", "--to", "3", "--within", "400"},
         {},
         "scan 00 to 03: 4 addresses tried, 0 answered, 0 boards confirmed, 0 unexpected, 0 "
         "collisions, 0 late or stray, ",
         0, ""},
    };
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> board = c.board;
        // Each case has a bus of its own, since a probe such as "Mode 1" changes the boards it
        // reaches.
        BusOnALink bus(board);
        // A scan begun before the boards serve the link could pass the first addresses unanswered.
        bus.WaitUntilServing(c.boards);
        std::vector<std::string> args = c.scan;
        args.push_back("scan");
        const ProcessRun run = bus.Cli(args);
        EXPECT_EQ(run.status, c.status) << run.err;
        std::vector<std::string> lines = Lines(run.out);
        // Fatal, because back() and pop_back() below need at least one line.
        ASSERT_FALSE(lines.empty());
        // Only the beginning is compared, as the line goes on with the time taken, which differs
        // from run to run.
        EXPECT_TRUE(lines.back().starts_with(c.summary)) << lines.back();
        // With the summary gone, the rest must equal the expected lines exactly, so an address too
        // many fails as well as one too few.
        lines.pop_back();
        EXPECT_EQ(lines, c.found);
        if (c.err.empty()) {
            EXPECT_EQ(run.err, "");
        } else {
            EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
        }
        EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
    }
}

// The probe is sent as given: its command takes effect on every board found.
TEST(Scan, SendsTheProbeGiven) {
    // Two boards, so that the test shows the command reaching each address rather than the first
    // one alone.
    BusOnALink bus({"--addr", "2,3"});
    bus.Board().OutputUntil("board 3 (#2)");
    // The inner quotes keep "a b" one argument of RSTR. The 4 is the number the state shows and
    // the 1 before the text its profile.
    const ProcessRun run = bus.Cli({"--from", "2", "--to", "3", "--within", "400", "--probe",
                                    "RSTR 4 1 \"a b\"", "--proto", "ZARVO_CRC16", "scan"});
    EXPECT_EQ(run.status, 0) << run.err;
    // Addresses are probed upwards, so once board 3 reports its RSTR, board 2's state has been
    // printed before it.
    const std::string& out = bus.Board().OutputUntil(
        "board 3 (#2): mode 0, brightness auto, "
        "date and time not set\n  RSTR 4");
    EXPECT_NE(out.find("board 2 (#1): mode 0, brightness auto, date and time not set\n"
                       "  RSTR 4 = \"a b\" (profile 1)\n"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("board 3 (#2): mode 0, brightness auto, date and time not set\n"
                       "  RSTR 4 = \"a b\" (profile 1)\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
}

// The objects are read back by Python's JSON parser, one a line.
TEST(Scan, JsonIsOneObjectPerAddressThenTheSummary) {
    // Four boards at three addresses: the pair at 3 gives one collision, which leaves 3 answered
    // and 2 confirmed of the 9 addresses from 0 to 8.
    BusOnALink bus({"--addr", "1,3,3,7"});
    bus.WaitUntilServing(4);
    const ProcessRun run =
        bus.Cli({"--from", "0", "--to", "8", "--within", "400", "--json", "scan"});
    // The collision alone makes the status 3; the objects are printed in full all the same.
    EXPECT_EQ(run.status, 3) << run.err;
    // The script checks that each address line has exactly the four keys, then takes "ms" out of
    // the summary, since the time varies, and prints the rest sorted so that the order of the keys
    // does not matter. A failed assertion or a line that is not JSON ends it with a status other
    // than 0.
    const std::string reader = R"(
import json, sys
lines = sys.argv[1].splitlines()
for line in lines[:-1]:
    o = json.loads(line)
    assert sorted(o) == ["addr", "expected", "replies", "status"], o
    print(o["addr"], o["status"], o["replies"], o["expected"])
s = json.loads(lines[-1])
assert isinstance(s.pop("ms"), int)
print(sorted(s.items()))
)";
    const ProcessRun parsed = RunProcess("/usr/bin/python3", {"-c", reader, run.out});
    EXPECT_EQ(parsed.status, 0) << parsed.err << run.out;
    EXPECT_EQ(parsed.out,
              "1 board ['OK[0D]'] True\n"
              "3 collision ['OOKK[0D]', '[0D]'] False\n"
              "7 board ['OK[0D]'] True\n"
              "[('answered', 3), ('collisions', 1), ('confirmed', 2), ('from', 0), "
              "('interrupted', False), ('late_or_stray', 0), ('port_failed', False), ('to', 8), "
              "('tried', 9), ('unexpected', 0)]\n");
    EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
}

// No range is given, so the scan covers 00 to FF. After address 2 it has 197 silent addresses at
// 400 ms each, over a minute, before the board at 200, which leaves ample time for the signal to
// land in between.
TEST(Scan, SigintEndsItWithWhatWasFoundAndStatus130) {
    for (const bool json : {false, true}) {
        SCOPED_TRACE(json);
        BusOnALink bus({"--addr", "1,2,200"});
        bus.WaitUntilServing(3);
        std::vector<std::string> args{"--port", bus.Link(), "--within", "400"};
        if (json) args.push_back("--json");
        args.push_back("scan");
        // Started as a child rather than through Cli, which returns only when the run is over,
        // while this one must be signalled midway; the port is therefore among the arguments
        // above.
        ChildProcess scan(BREVIKON_CLI_PATH, args);
        // The second board's line is the cue: by then both boards to be found have been reported.
        const std::string second = json ? "{\"addr\": 2," : "02 OK[0D]\n";
        ASSERT_TRUE(scan.WaitForOutput(second, 10s)) << scan.Output();
        scan.Signal(SIGINT);
        const ProcessRun run = scan.Wait();
        // 130 is the shell's convention for a program ended by a signal, 128 plus SIGINT's 2.
        EXPECT_EQ(run.status, 130) << run.err;
        const std::vector<std::string> lines = Lines(run.out);
        // Two boards and the summary; fatal, because the lines are indexed below.
        ASSERT_EQ(lines.size(), 3u) << run.out;
        if (json) {
            EXPECT_EQ(lines[0],
                      R"({"addr": 1, "status": "board", "replies": ["OK[0D]"], "expected": true})");
            // The comparison starts at "answered", as the number of addresses tried depends on
            // when the signal arrived.
            EXPECT_NE(lines[2].find(R"("answered": 2, "confirmed": 2, "unexpected": 0)"),
                      std::string::npos);
            EXPECT_TRUE(lines[2].ends_with(R"("interrupted": true, "port_failed": false})"))
                << lines[2];
        } else {
            EXPECT_EQ(lines[0], "01 OK[0D]");
            // The summary still names the whole range asked for, not the part that was reached.
            EXPECT_TRUE(lines[2].starts_with("scan 00 to FF: ")) << lines[2];
            EXPECT_NE(lines[2].find(" tried, 2 answered, 2 boards confirmed, 0 unexpected, "),
                      std::string::npos);
            EXPECT_TRUE(lines[2].ends_with(" s (interrupted)")) << lines[2];
        }
        // Being interrupted is told in the summary and the status, with nothing on standard error.
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(bus.Board().Stop(SIGTERM), 0);
    }
}

}  // namespace
}  // namespace brevikon::test
