// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-board as a process, against the real thing: the tool's own port
// layer and brevikon-cli talk to it over pseudo-terminals.
#include "tests/board/board_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "protocol/commands.h"
#include "protocol/frame.h"
#include "tests/board/board_tool.h"
#include "tests/link/pty_board.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the real board program and checks it from outside: the replies on its serial line, the
// state it prints, the link it makes, its error text and its exit status. Most tests follow one
// path: start the board, wait for the link or the first state line as the sign that it is ready,
// exchange frames, then stop it and look at what is left. Tests of bad arguments and failed starts
// run it to its end in one call instead. Output is compared after the stop or after waiting for a
// known text, since printing runs apart from the replies.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// What a reader of the board's output knows in the end: for the board and
// for each variable, the last line printed about it.
std::map<std::string, std::string> LastLines(const std::string& out) {
    // The text before " = " is the key, so "  RNUM 3 = 42" is kept under "  RNUM 3" and a later "
    // RNUM 3 = 1" replaces it. An indented line without " = " becomes its own key, as substr then
    // takes the whole line.
    std::map<std::string, std::string> last;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("board "))
            last["board"] = line;
        else if (line.starts_with("  "))
            last[line.substr(0, line.find(" = "))] = line;
    }
    return last;
}

// The search goes on one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(BoardProcess, AnswersOverItsLinkKeepsStateAndEndsCleanly) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    BoardProcess board({"--link", link});
    ASSERT_TRUE(WaitForPath(link));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::read_symlink(link).string().starts_with("/dev/pts/"));
    // The needle ends with the newline, so the first state line is complete when it is compared.
    EXPECT_NE(board.OutputUntil("date and time not set\n")
                  .find("board 15: mode 0, brightness auto, date and time not set\n"),
              std::string::npos);
    {
        Tool tool(link);
        EXPECT_EQ(tool.Ask(Wire(":0Frn3=42")), "OK\r");
        // The right sum for this text is 90, as the brevikon-cli test further down shows, so 91 is
        // off by one.
        EXPECT_EQ(tool.Ask(":0Frn3=42*91\r"), "ERR CHECKSUM\r");
        // The address is in hex: 10 is 16, while this board is 0F, 15. A frame for another address
        // gets no reply, not even an error.
        EXPECT_EQ(tool.AskSilent(Wire(":10rn3=42")), "");
        EXPECT_EQ(tool.Ask(Wire(":0Fxx3=42")), "ERR COMMAND\r");
        // The bytes are "Привет" in Windows-1251 and "#." comes out as a colon, so the state shows
        // "Привет:" in UTF-8. The 1 before the comma is the profile.
        EXPECT_EQ(tool.Ask(Wire(":0Frs2=1,\xCF\xF0\xE8\xE2\xE5\xF2#.", pvCrc16)), "OK\r");
        // The first two digits are the new address, 7. From the next frame on, 0F gets silence and
        // 07 gets the replies, so the order of these lines matters.
        EXPECT_EQ(tool.Ask(Wire(":0Fcfg=0702")), "OK\r");
        EXPECT_EQ(tool.AskSilent(Wire(":0Frn3=1")), "");
        EXPECT_EQ(tool.Ask(Wire(":07rn3=1", pvNone)), "OK\r");
        EXPECT_EQ(tool.Ask(Wire(":07reboot")), "OK\r");
        // Two frames in one write, answered in order.
        EXPECT_EQ(tool.Ask(Wire(":07mode=1") + Wire(":07mode=x"), 300ms), "OK\rERR COMMAND\r");
    }
    // The rejected frames leave no trace here: mode stays 1 after "mode=x", and RNUM 3 holds the 1
    // sent to address 7, not the earlier 42.
    const std::map<std::string, std::string> want = {
        {"board", "board 7: mode 1, brightness auto, date and time not set"},
        {"  RNUM 3", "  RNUM 3 = 1"},
        {"  RSTR 2", "  RSTR 2 = \"Привет:\" (profile 1)"},
    };
    // How many changes share one print depends on timing, so the last line about each thing is
    // compared and not the whole output.
    EXPECT_EQ(LastLines(board.OutputUntil("board 7: mode 1")), want) << board.Out();

    EXPECT_EQ(board.Stop(SIGTERM), 0);
    // Exists uses lstat, which looks at the link itself: a link left dangling after its
    // pseudo-terminal has gone would still be found.
    EXPECT_FALSE(Exists(link));
    EXPECT_EQ(board.Err(), "");
}

// The scripts shipped in examples/ run as their header says: each names the
// board it is written for in a comment line "#   brevikon-board ... &".
TEST(BoardProcess, ExampleScriptsPassAgainstTheBoard) {
    const std::filesystem::path examples = std::filesystem::path(BREVIKON_SOURCE_DIR) / "examples";
    std::vector<std::filesystem::path> scripts;
    for (const auto& entry : std::filesystem::directory_iterator(examples))
        if (entry.path().extension() == ".script") scripts.push_back(entry.path());
    ASSERT_FALSE(scripts.empty());
    for (const auto& script : scripts) {
        SCOPED_TRACE(script.filename().string());
        std::ifstream in(script);
        std::string line;
        std::vector<std::string> boardArgs;
        // The first line with the mark gives the arguments, split at spaces and without the "&".
        // "#   brevikon-board --link /tmp/b --addr 3 &" becomes --link, /tmp/b, --addr, 3.
        while (std::getline(in, line)) {
            const std::string mark = "#   brevikon-board ";
            if (!line.starts_with(mark)) continue;
            std::istringstream words(line.substr(mark.size()));
            for (std::string word; words >> word;)
                if (word != "&") boardArgs.push_back(word);
            break;
        }
        ASSERT_FALSE(boardArgs.empty()) << "no board named in the script's header";
        TempDir dir;
        const std::string link = dir.Path() + "/ttyBoard";
        const auto at = std::find(boardArgs.begin(), boardArgs.end(), "--link");
        // The script's own link path is swapped for one in the scratch directory, so the header
        // must give --link with a value. This comes before the push_back below, which may
        // invalidate the iterator.
        ASSERT_TRUE(at != boardArgs.end() && at + 1 != boardArgs.end());
        *(at + 1) = link;
        // Nothing reads the board's pipe while the script runs; without state lines it cannot fill
        // up and block the board.
        boardArgs.push_back("--quiet");
        BoardProcess board(boardArgs);
        ASSERT_TRUE(WaitForPath(link));
        const ProcessRun run =
            RunProcess(BREVIKON_CLI_PATH, {"--port", link, "script", script.string()});
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(board.Stop(SIGTERM), 0);
    }
}

// A flood of changes: printed now and then, not once per frame, and only
// what changed: each variable set once is printed once, a variable set over
// and over only with the prints, and in the end every last value is there.
TEST(BoardProcess, AFloodOfChangesIsPrintedAsWhatChanged) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    BoardProcess board({"--link", link});
    ASSERT_TRUE(WaitForPath(link));
    constexpr int kFrames = 2000;
    std::string flood;
    // The first 2000 frames set 2000 different variables once; the next 2000 set one variable over
    // and over, ending at 1999. With the mode frame that makes 4001 frames in a single write.
    for (int i = 0; i < kFrames; ++i)
        flood += ":0Frn" + std::to_string(i) + "=" + std::to_string(i) + "\r";
    for (int i = 0; i < kFrames; ++i) flood += ":0Feen0=" + std::to_string(i) + "\r";
    flood += ":0Fmode=1\r";
    Tool tool(link);
    ASSERT_EQ(tool.Send(flood), static_cast<int>(flood.size()));
    // The last line of the block that holds the last frame's change.
    const std::string end = "  EENUM 0 = " + std::to_string(kFrames - 1) + "\n";
    const std::string& out = board.OutputUntil(end, 20000ms);
    ASSERT_NE(out.find(end), std::string::npos);
    // Every print opens with a board line, so counting those counts the prints. The limit is 200
    // for 4001 frames.
    const std::size_t prints = Count(out, "board 15:");
    EXPECT_LT(prints, static_cast<std::size_t>(kFrames / 10));
    EXPECT_EQ(Count(out, "  RNUM "), static_cast<std::size_t>(kFrames));
    EXPECT_LE(Count(out, "  EENUM 0 = "), prints);
    const auto last = LastLines(out);
    // 2000 RNUM variables, EENUM 0 and the board line: 2002 keys.
    EXPECT_EQ(last.size(), static_cast<std::size_t>(kFrames + 2));
    // A sample of 21 variables, 0, 97 and so on up to 1940. A missing key compares as an empty
    // string and fails the check, where at() would throw.
    for (int i = 0; i < kFrames; i += 97) {
        const std::string key = "  RNUM " + std::to_string(i);
        EXPECT_EQ(last.count(key) ? last.at(key) : "", key + " = " + std::to_string(i));
    }
    EXPECT_EQ(last.at("board"), "board 15: mode 1, brightness auto, date and time not set");
    EXPECT_EQ(board.Stop(SIGTERM), 0);
}

TEST(BoardProcess, EveryStopSignalRemovesTheLinkAndEndsWithStatusZero) {
    // Stop gives -1 for a board killed by the signal, so the 0 below shows that the board caught
    // it and ended by itself.
    for (const int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        TempDir dir;
        const std::string link = dir.Path() + "/ttyBoard";
        BoardProcess board({"--link", link, "--quiet"});
        ASSERT_TRUE(WaitForPath(link));
        // Also while a program has the port open.
        Tool tool(link);
        // The reply proves that the board is serving the open port when the signal arrives.
        EXPECT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
        EXPECT_EQ(board.Stop(sig), 0);
        EXPECT_FALSE(Exists(link));
        EXPECT_EQ(board.Out(), "");
        EXPECT_EQ(board.Err(), "");
    }
}

TEST(BoardProcess, BrevikonCliTalksToIt) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    // 300 is 12C in hex, the address seen in the frames below.
    BoardProcess board({"--link", link, "--quiet", "--addr", "300", "--proto", "ZARVO_CRC16"});
    ASSERT_TRUE(WaitForPath(link));
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    // The cases share one board, so their order counts: SetCfg moves it to address 5, and the RST
    // after it must go there. The second case leaves out --proto, and its one-byte sum is refused
    // by a board set to ZARVO_CRC16. That sum adds the bytes from ":" through "*" and keeps the
    // low eight bits: ":0Frn3=42*" adds up to 290 in hex, giving 90. A refused or unanswered frame
    // still ends brevikon-cli with status 0.
    const Case cases[] = {
        {{"--addr", "300", "--proto", "ZARVO_CRC16", "RNUM", "3", "42"},
         ":12Crn3=42*1206[0D]\nOK[0D]\n"},
        {{"--addr", "300", "RNUM", "3", "42"}, ":12Crn3=42*C0[0D]\nERR CHECKSUM[0D]\n"},
        {{"--addr", "15", "RNUM", "3", "42"}, ":0Frn3=42*90[0D]\n"},
        {{"--addr", "300", "--proto", "ZARVO_CRC16", "SetCfg", "5", "1"},
         ":12Ccfg=0501*A212[0D]\nOK[0D]\n"},
        {{"--addr", "5", "--proto", "ZARVO_CRC16", "RST"}, ":05reboot*1EEE[0D]\nOK[0D]\n"},
    };
    // The listen is long enough that a loaded machine cannot push the
    // board's reply past it.
    for (const Case& c : cases) {
        std::vector<std::string> args{"--port", link, "--listen", "2000"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ProcessRun run = RunProcess(BREVIKON_CLI_PATH, args);
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, c.out);
    }
    EXPECT_EQ(board.Stop(SIGTERM), 0);
}

TEST(BoardProcess, WithoutALinkItPrintsThePathToOpen) {
    BoardProcess board({"--quiet"});
    // A copy, because the returned reference is to the string that later reads extend.
    const std::string out = board.OutputUntil("\n");
    ASSERT_TRUE(out.starts_with("/dev/pts/")) << out;
    const std::string path = out.substr(0, out.find('\n'));
    {
        Tool tool(path);
        EXPECT_EQ(tool.Ask(Wire(":0Fbr=50")), "OK\r");
    }
    EXPECT_EQ(board.Stop(SIGINT), 0);
    // The brightness set above must not show: with --quiet the path stays the whole output.
    EXPECT_EQ(board.Out(), path + "\n");
}

TEST(BoardProcess, ServesASerialDeviceAt9600) {
    PtyBoard line;  // the test holds the far end of the device the board serves
    BoardProcess board({"--port", line.Path(), "--proto", "ZARVO_CS8"});
    board.OutputUntil("date and time not set\n");  // the port is open
    // No --baud is given, so this is the default rate.
    EXPECT_EQ(ProbeOutputRate(line.Master()), 9600u);
    line.Send(Wire(":0Frn3=42"));
    EXPECT_EQ(line.Receive(3, 3s), "OK\r");
    line.Send(Wire(":0Frn3=42", pvCrc16) + Wire(":10rn1=1") + Wire(":0Fdt=2D86FCF0"));
    // 16 bytes are 13 for "ERR CHECKSUM" with its CR and 3 for "OK" with its own. The first frame
    // carries a CRC16 that a ZARVO_CS8 board refuses, the second is for address 16 and gets
    // nothing, and the third sets the clock. 2D86FCF0 is 763821296, the seconds from the start of
    // 2000 to 2024-03-15 12:34:56.
    EXPECT_EQ(line.Receive(16, 3s), "ERR CHECKSUM\rOK\r");
    EXPECT_NE(board.OutputUntil("2024-03-15")
                  .find("board 15: mode 0, brightness auto, date and "
                        "time 2024-03-15 12:34:56\n  RNUM 3 = 42\n"),
              std::string::npos)
        << board.Out();
    EXPECT_EQ(board.Stop(SIGINT), 0);
    EXPECT_EQ(board.Err(), "");
}

TEST(BoardProcess, ASerialDeviceThatHangsUpEndsTheBoardWithStatusOne) {
    PtyBoard line;
    BoardProcess board({"--port", line.Path()});
    board.OutputUntil("date and time not set\n");  // the port is open
    line.Send(Wire(":0Freboot"));
    ASSERT_EQ(line.Receive(3, 3s), "OK\r");
    line.HangUp();
    // Wait sends no signal, so the status 1 is the board's own answer to the lost line.
    EXPECT_EQ(board.Wait(), 1);
    // The hang-up may also catch the board still waiting for its reply to
    // drain; either way it names the port and ends.
    const std::string err = board.Err();
    EXPECT_NE(err.find(line.Path()), std::string::npos) << err;
    EXPECT_TRUE(err.find("the port stopped receiving") != std::string::npos ||
                err.find("WriteFile function failed") != std::string::npos)
        << err;
}

TEST(BoardProcess, UsageErrorsGiveStatusTwoAndOneLine) {
    // Some of these are wrong just in combination: --baud needs --port, and --link excludes it.
    // Others are malformed values, such as the backward range 5-2 or an address too large for 32
    // bits.
    const std::vector<std::string> cases[] = {
        {"--addr"},
        {"--addr", "x"},
        {"--addr", "0x0F"},
        {"--addr", "99999999999"},
        {"--addr", "1,5-2"},
        {"--addr", "0-4096"},
        {"--baud", "9600"},
        {"--port", "/dev/null", "--baud", "9601"},
        {"--proto", "CS8"},
        {"--proto="},
        {"--link", ""},
        {"--port="},
        {"--link", "/tmp/a", "--port", "/dev/null"},
        {"--rs485"},
        {"--link", "/tmp/a", "--rs485"},
        {"--port", "/dev/null", "--rs485=delay-after=-1"},
        {"--port", "/dev/null", "--rs485", "x"},
        {"--bogus"},
        {"extra"},
        {"-q"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        const ProcessRun run = RunProcess(BREVIKON_BOARD_PATH, args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        // Needed before the newline check: for an empty text size() - 1 wraps round to npos, which
        // is also what find returns, and the check would pass.
        ASSERT_FALSE(run.err.empty());
        EXPECT_TRUE(run.err.starts_with("brevikon-board: ")) << run.err;
        // The first newline is the last character, so there is exactly one line.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    const ProcessRun help = RunProcess(BREVIKON_BOARD_PATH, {"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(
        help.out.starts_with("Usage: brevikon-board [--addr N[,N|A-B...]] "
                             "[--proto any|NONE|ZARVO_CS8|ZARVO_NO_CS|ZARVO_CRC16] [--link PATH | "
                             "--port DEV [--baud N] [--rs485[=SETTINGS]]] "
                             "[--quiet]\n"))
        << help.out;
    // --version: the project's version, as the package carries it.
    const ProcessRun version = RunProcess(BREVIKON_BOARD_PATH, {"--addr", "3", "--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "brevikon-board " BREVIKON_VERSION "\n");
    EXPECT_EQ(version.err, "");
}

TEST(BoardProcess, PortAndOutputFailuresGiveStatusOne) {
    TempDir dir;
    const std::string file = dir.Path() + "/taken";
    std::ofstream(file) << "keep";
    // Opening /dev/full succeeds and writes to it fail with "no space left", so the board meets
    // the failure when it prints.
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    PtyBoard noRs485;  // a pseudo-terminal has no RS-485 mode
    struct Case {
        std::vector<std::string> args;
        int stdoutFd;
        std::string err;
    };
    // The code in the port's message is the system's errno: 2 for a missing file, 25 for a file
    // that is not a terminal. The expected texts are looked up inside the error output, so a
    // fragment is enough.
    const Case cases[] = {
        // The port's own words and the system's reason.
        {{"--port", dir.Path() + "/none"},
         -1,
         dir.Path() + "/none: Unable to open com port (win error code: 2): No such file or "
                      "directory\n"},
        {{"--port", file},
         -1,
         file + ": Unable to open com port (win error code: 25): Inappropriate ioctl for device\n"},
        {{"--port", noRs485.Path(), "--rs485"}, -1, "run without --rs485"},
        {{"--link", dir.Path() + "/no/such/dir"}, -1, "No such file or directory"},
        // Control bytes in a path reach the terminal bracketed, on one line.
        {{"--port", dir.Path() + "/n\x1b[31mo\x07\nne"},
         -1,
         dir.Path() + "/n[1B][31mo[07][0A]ne: Unable to open com port (win error code: 2): No "
                      "such file or directory\n"},
        {{"--link", dir.Path() + "/no\r\n\x1b]0;x\x07/tty"},
         -1,
         "cannot link " + dir.Path() + "/no[0D][0A][1B]]0;x[07]/tty: cannot open its lock file"},
        {{"--link", file}, -1, "it exists"},
        {{"--link", dir.Path() + "/tty"}, full, "cannot write to standard output"},
        {{}, full, "cannot write to standard output"},
    };
    for (const Case& c : cases) {
        // back() on an empty list is undefined, and the last case has no arguments.
        SCOPED_TRACE(c.args.empty() ? "" : c.args.back());
        const ProcessRun run = RunProcess(BREVIKON_BOARD_PATH, c.args, c.stdoutFd);
        EXPECT_EQ(run.status, 1);
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.err;
        // Holds for the paths with line breaks too, as those are printed in brackets.
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    }
    ::close(full);
    std::ifstream in(file);
    std::string kept;
    in >> kept;
    // The file was given both as --port and as --link; neither may overwrite or replace it.
    EXPECT_EQ(kept, "keep");
    // The case that failed on its output must not leave its link behind.
    EXPECT_FALSE(Exists(dir.Path() + "/tty"));
}

// Started with standard output closed, the board fails on it as on a closed
// one: its pseudo-terminal never takes the number, so no state is written
// into the line.
TEST(BoardProcess, ClosedStandardOutputIsAnOutputFailure) {
    TempDir dir;
    const std::string link = dir.Path() + "/tty";
    // The group's 2>&1 takes effect first and sends errors to the captured output; then >&- closes
    // standard output for the board alone, so echo can still report the status. The word "bash"
    // fills $0, which makes the board's path $1 and the link $2.
    const ProcessRun run =
        RunProcess("/bin/bash", {"-c", "{ \"$1\" --link \"$2\" >&-; } 2>&1; echo \"status $?\"",
                                 "bash", BREVIKON_BOARD_PATH, link});
    EXPECT_EQ(run.out,
              "brevikon-board: cannot write to standard output: Bad file descriptor\nstatus 1\n");
    EXPECT_FALSE(Exists(link));
    EXPECT_FALSE(Exists(link + ".lock"));
}

// The setup dialog offers the board by its link, as it offers virtual ports.
TEST(BoardProcess, ALinkUnderDevIsListedAmongThePorts) {
    if (::access("/dev", W_OK) != 0) GTEST_SKIP() << "/dev is not writable here";
    // The process id keeps test runs at the same time from using one name in the shared /dev.
    const std::string link = "/dev/ttyBrevikonBoardUT" + std::to_string(::getpid());
    BoardProcess board({"--link", link, "--quiet"});
    ASSERT_TRUE(WaitForPath(link));
    // Must run while the board is up, as the link goes away when it stops.
    const std::vector<std::string> ports = TComPort::EnumComPorts();
    EXPECT_NE(std::find(ports.begin(), ports.end(), link), ports.end());
    EXPECT_EQ(board.Stop(SIGTERM), 0);
    EXPECT_FALSE(Exists(link));
}

}  // namespace
}  // namespace brevikon::test
