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
#include "tests/cli/child_process.h"
#include "tests/link/pty_board.h"

namespace brevikon {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ProcessRun;
using test::PtyBoard;

// A piece of an answer that makes the board hang up instead.
const std::string kHangUp = "\x01HANGUP";

// Reads CR-ended frames at the board's end and answers each with the pieces
// `answer` gives for it, 40 ms apart; keeps the frames it read.
class AnsweringBoard {
  public:
    using Answer = std::function<std::vector<std::string>(const std::string& frame)>;

    // The thread starts in the constructor's body, when the members it uses are all in place.
    explicit AnsweringBoard(Answer answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] { Run(); });
    }
    // The thread uses board_ and the other members, so it has to be finished before they are
    // destroyed.
    ~AnsweringBoard() {
        stop_ = true;
        thread_.join();
    }
    const std::string& Path() const { return board_.Path(); }
    int Slave() const { return board_.Slave(); }
    // Returns a copy, because the thread may add a frame while the test is still looking at the
    // list.
    std::vector<std::string> Frames() {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Closes the board's end soon, from its own thread.
    void HangUp() { hangUp_ = true; }
    // Sends bytes of its own, between answers.
    void Send(std::string_view bytes) {
        // The test and the answering thread both write to the board. The lock keeps one piece from
        // being mixed with another, and from meeting a hang-up.
        std::lock_guard lock(sendMutex_);
        board_.Send(bytes);
    }

  private:
    // The thread's loop: collect bytes, cut off one frame, record it, then send its answer. It
    // ends when the destructor sets stop_ or after a hang-up.
    void Run() {
        // Lives across passes, since one frame may arrive in several reads and one read may hold
        // more than one frame.
        std::string pending;
        while (!stop_) {
            if (hangUp_) {
                std::lock_guard lock(sendMutex_);
                board_.HangUp();
                return;
            }
            // The short limit brings the loop back to its flags, so stopping and hanging up work
            // while the line is quiet.
            pending += board_.Receive(1, 20ms);
            const std::size_t cr = pending.find('\r');
            if (cr == std::string::npos) continue;
            const std::string frame = pending.substr(0, cr + 1);
            // Bytes behind the carriage return stay for the next pass, which handles one frame
            // again.
            pending.erase(0, cr + 1);
            {
                // The frame is recorded before its answer goes out, so a test that has seen the
                // reply will find the frame in Frames().
                std::lock_guard lock(mutex_);
                frames_.push_back(frame);
            }
            // The answer is worked out on this thread, outside both locks. A function that sleeps
            // delays the reply without blocking Frames() or Send().
            for (const std::string& piece : answer_(frame)) {
                // The marker must be a piece of its own. Inside a longer piece it would be sent as
                // ordinary bytes.
                if (piece == kHangUp) {
                    std::lock_guard lock(sendMutex_);
                    board_.HangUp();
                    return;
                }
                Send(piece);
                // The gap lets the program read the pieces separately and also separates the last
                // piece from a hang-up that follows it.
                std::this_thread::sleep_for(40ms);
            }
        }
    }

    PtyBoard board_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> hangUp_{false};
    // mutex_ guards frames_, and sendMutex_ guards writing to the board and closing it. With one
    // mutex for both, a test asking for the frames would wait for a send.
    std::mutex mutex_, sendMutex_;
    std::vector<std::string> frames_;
    std::thread thread_;
};

std::vector<std::string> AnswerOk(const std::string&) {
    return {"OK\r"};
}
// For tests that send the board's bytes themselves or need a line without replies.
std::vector<std::string> Silent(const std::string&) {
    return {};
}

// Asks the kernel whether the terminal is in exclusive mode: 1 or 0, and -1 when the question
// itself fails, which matches neither value the tests compare with.
int ExclusiveFlag(int fd) {
    int exclusive = -1;
    if (ioctl(fd, TIOCGEXCL, &exclusive) != 0) return -1;
    return exclusive;
}

// Until brevikon-cli holds the port and has made it raw (it takes it
// exclusively first, then sets the line): bytes that came before the line
// was raw would be read as a terminal's cooked input.
bool Raw(int slave) {
    termios t{};
    // Canonical mode is the line-by-line input of a terminal. Its absence is taken as the sign
    // that the port has been set up.
    return tcgetattr(slave, &t) == 0 && (t.c_lflag & ICANON) == 0;
}
// Call this before sending to a program that was just started. It looks every 2 ms and gives up
// with false after 10 s, so a program that fails to open the port does not hang the test.
bool WaitUntilHeld(int slave) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (ExclusiveFlag(slave) != 1 || !Raw(slave))
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(2ms);
    return true;
}

// Until the port has read everything the board sent, so that bytes no CR
// closed are in brevikon-cli's hands before it is stopped.
bool WaitUntilRead(int slave) {
    // The kernel moves written bytes to the terminal's side a moment later.
    std::this_thread::sleep_for(20ms);
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // FIONREAD tells how many bytes are waiting unread at the terminal's side. The loop ends at
    // zero, and also when the call fails, which then counts as read.
    for (int waiting = -1; ioctl(slave, FIONREAD, &waiting) == 0 && waiting > 0;)
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        else
            std::this_thread::sleep_for(2ms);
    return true;
}

// The structure starts zeroed, so a failed call gives defined contents and not leftover memory.
termios Settings(int fd) {
    termios t{};
    tcgetattr(fd, &t);
    return t;
}

// Compares field by field, since the bytes of a whole termios may include padding. The speeds go
// through their accessors because their place in the structure is up to the platform.
bool SameSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && cfgetispeed(&a) == cfgetispeed(&b) &&
           cfgetospeed(&a) == cfgetospeed(&b) && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

// Whether closing a port puts back the device's earlier settings; that is
// the link layer's part, which brevikon-cli relies on by closing the port.
bool LinkRestoresSettings() {
    // Tries it in this process on a terminal of its own, without brevikon-cli, so the answer
    // depends on the link layer alone.
    PtyBoard board;
    const termios before = Settings(board.Slave());
    TComPort port;
    port.SetPort(board.Path());
    // Opening with an explicit rate gives the port settings to apply, which closing then may or
    // may not undo.
    port.SetBaudRate(br115200);
    port.Open();
    port.Close();
    return SameSettings(before, Settings(board.Slave()));
}

// After brevikon-cli has ended: the port is free again for an exclusive
// opener, and its settings are as before (where the link layer restores them).
void ExpectReleased(const std::string& path, int slave, const termios& before) {
    // Read through the board's own descriptor of the terminal, which has been open all along.
    EXPECT_EQ(ExclusiveFlag(slave), 0) << "exclusive mode still set";
    TComPort again;
    again.SetPort(path);
    // An open while someone else holds the port fails, as PortInUseNamesTheDeviceAndTheReason
    // shows, so success means that it was let go.
    EXPECT_NO_THROW(again.Open());
    again.Close();
    // Found out once per test program and then reused; the behaviour does not depend on the board
    // at hand.
    static const bool restores = LinkRestoresSettings();
    if (restores) {
        EXPECT_TRUE(SameSettings(before, Settings(slave))) << "terminal settings not restored";
    }
}

// A script on disk for as long as the object lives. It has to outlive the child that reads it, so
// callers keep it in scope until the run is over.
class ScriptFile {
  public:
    explicit ScriptFile(const std::string& text) {
        // mkstemp writes the chosen name over the X's, hence a writable array and not a constant.
        char name[] = "/tmp/brevikon-script-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        close(fd);
        path_ = name;
        // The stream is a temporary: it is flushed and closed at the end of this statement, so the
        // script is complete before its path is handed out.
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~ScriptFile() { std::remove(path_.c_str()); }
    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

// The lines of a text, each ended by LF.
std::vector<std::string> Lines(const std::string& text) {
    // Text after the last line feed is dropped: "a\nb" gives just "a". Tests that care about the
    // ending have to check it separately.
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

// The lines without the local time, to the millisecond, that each begins with.
std::vector<std::string> WithoutTimestamps(const std::vector<std::string>& lines) {
    // Static, so the expression is compiled once. The group after the time keeps the rest of the
    // line.
    static const std::regex stamped(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} (.*))");
    std::vector<std::string> texts;
    for (const std::string& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, stamped))
            texts.push_back(m[1]);
        else
            texts.push_back("(no time) " + line);
    }
    return texts;
}

// Runs the built program to its end and returns its output and status. Tests that have to act
// while it runs use ChildProcess directly.
ProcessRun RunCli(std::vector<std::string> args, std::string input = {}) {
    ChildProcess child(BREVIKON_CLI_PATH, std::move(args), std::move(input));
    return child.Wait();
}

// The frame brevikon-cli prints for these options and command.
std::string LogLine(std::vector<std::string> args) {
    // The callers pass no --port, so the frame is just printed, in readable form with its line
    // feed, for example ":0Frn1=2*5A[0D]\n".
    ProcessRun run = RunCli(std::move(args));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

std::string Wire(std::vector<std::string> args) {
    // The option goes first because everything behind a frame's COMMAND would be taken as a field.
    // The output is the raw frame, fit for comparison with what the board read.
    args.insert(args.begin(), "--wire");
    ProcessRun run = RunCli(std::move(args));
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
}

ProcessRun RunScript(const AnsweringBoard& board, const std::string& script,
                     std::vector<std::string> options = {}) {
    // Stays on disk until this function returns, which is after the child has ended.
    ScriptFile file(script);
    std::vector<std::string> args{"--port", board.Path()};
    // The options stand between the port and the word script, so a caller can give starting values
    // such as --addr.
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"script", file.Path()});
    ProcessRun run = RunCli(args);
    // Messages name the file; tests compare them with "FILE".
    for (std::string* text : {&run.out, &run.err})
        for (std::size_t at; (at = text->find(file.Path())) != std::string::npos;)
            text->replace(at, file.Path().size(), "FILE");
    return run;
}

TEST(CliScript, PassingScriptPrintsTheTranscript) {
    AnsweringBoard board(AnswerOk);
    // Taken before the program touches the port, as the state to which it must come back.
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
    // The transcript shows sent and received lines alike, with the carriage return written as
    // [0D]; comments and expect lines leave nothing in it. In the text field ':' travels as "#."
    // and '*' as "#+", so "12:30*5" becomes "12#.30#+5".
    EXPECT_EQ(run.out, ":0Frn3=42*90[0D]\nOK[0D]\n:0Frs2=1,T=12#.30#+5*B6[0D]\nOK[0D]\n");
    // The board sees the same frames, but with a real carriage return at the end.
    EXPECT_EQ(board.Frames(),
              (std::vector<std::string>{":0Frn3=42*90\r", ":0Frs2=1,T=12#.30#+5*B6\r"}));
    ExpectReleased(board.Path(), board.Slave(), before);
}

TEST(CliScript, FailingExpectIsStatus3AndNamesTheLine) {
    AnsweringBoard board(
        [](const std::string&) { return std::vector<std::string>{"ERR CHECKSUM\r"}; });
    const termios before = Settings(board.Slave());
    // The refusal arrives in time but does not match, so expect keeps waiting for its whole 300
    // ms. The RST after it must not be sent.
    const ProcessRun run = RunScript(board, "RNUM 3 42\nexpect ^OK within 300\nRST\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "FILE:2: expected /^OK/ within 300 ms\n");
    // The line that did not match is still printed, so the transcript shows what came instead.
    EXPECT_EQ(run.out, ":0Frn3=42*90[0D]\nERR CHECKSUM[0D]\n");
    EXPECT_EQ(board.Frames().size(), 1u) << "the script must stop at the failed expect";
    ExpectReleased(board.Path(), board.Slave(), before);
}

// Lines count from the last frame sent; a matched line is used up.
TEST(CliScript, ExpectSeesOnlyLinesSinceTheLastFrame) {
    // Answers the RNUM frame and leaves the RST frame, which begins with ":0Freboot", without a
    // reply.
    AnsweringBoard board([](const std::string& frame) {
        return frame.starts_with(":0Frn") ? std::vector<std::string>{"OK\r"}
                                          : std::vector<std::string>{};
    });
    ProcessRun run = RunScript(board, "RNUM 1 2\nwait 1000\nRST\nexpect OK within 200\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "FILE:4: expected /OK/ within 200 ms\n");
    // There is one OK and two expects: the first uses it up, and the second runs into its 200 ms.
    run = RunScript(board, "RNUM 1 2\nexpect OK\nexpect OK within 200\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "FILE:3: expected /OK/ within 200 ms\n");
}

TEST(CliScript, ReplyThatArrivedBeforeItsExpectCounts) {
    AnsweringBoard board(AnswerOk);
    // "within 0" leaves no time to wait, so this passes only if expect looks at the lines already
    // received. The wait before it makes sure that there is one.
    const ProcessRun run = RunScript(board, "RNUM 1 2\nwait 1000\nexpect ^OK within 0\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Frn1=2*5A[0D]\nOK[0D]\n");
}

TEST(CliScript, ReplySplitAcrossReads) {
    // Five pieces, each sent 40 ms after the last. The first three make one line, and the line
    // feed after the carriage return belongs to the next.
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"O", "K", "\r", "\n", "ERR\r"};
    });
    // The patterns are anchored, so neither a lone piece nor two joined lines would match. The
    // second line has to begin with [0A].
    const ProcessRun run =
        RunScript(board, "RST\nexpect ^OK\\[0D\\]$ within 2000\nexpect ^\\[0A\\]ERR within 2000\n");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Freboot*65[0D]\nOK[0D]\n[0A]ERR[0D]\n");
}

TEST(CliScript, WaitKeepsListening) {
    // The answer comes a while after the frame: only a script that keeps
    // listening prints it before its next frame.
    AnsweringBoard board([](const std::string&) {
        // Longer than a program that sends its frames back to back would take, so the order of the
        // transcript depends on the wait.
        std::this_thread::sleep_for(150ms);
        return std::vector<std::string>{"HELLO\r"};
    });
    const ProcessRun run = RunScript(board, "RST\nwait 1000\nRNG 1\n");
    EXPECT_EQ(run.status, 0) << run.err;
    // HELLO stands between the two frames. The board answers RNG 1 as well, but 150 ms later, when
    // the script has already ended.
    EXPECT_EQ(run.out, ":0Freboot*65[0D]\nHELLO[0D]\n:0Frng1*52[0D]\n");
}

TEST(CliScript, SettingsChangedMidScript) {
    AnsweringBoard board(AnswerOk);
    // The options give the starting values, and addr, proto and bright in the script replace them
    // for the frames that follow. An expect after each frame makes the board's reply take its
    // place in the transcript before the next frame.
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
    // The expected bytes come from the program's own single-frame runs, one for each state the
    // script passes through. The test shows that the script and the options lead to the same
    // frames.
    const std::vector<std::string> expected{
        Wire({"--addr", "7", "--proto", "ZARVO_NO_CS", "RNUM", "1", "2"}),
        Wire({"--addr", "3", "--proto", "ZARVO_CRC16", "RNUM", "1", "2"}),
        Wire({"--addr", "3", "--proto", "NONE", "--bright", "50", "Bright"}),
        Wire({"--addr", "", "--proto", "ZARVO_CS8", "--bright", "101", "Bright"}),
    };
    EXPECT_EQ(board.Frames(), expected);
    const std::string ok = "OK[0D]\n";
    // The last frame is compared with a run that names neither --proto nor --bright, so it also
    // shows that ZARVO_CS8 and 101 are the defaults.
    EXPECT_EQ(run.out, LogLine({"--addr", "7", "--proto", "NONE", "RNUM", "1", "2"}) + ok +
                           LogLine({"--addr", "3", "--proto", "ZARVO_CRC16", "RNUM", "1", "2"}) +
                           ok +
                           LogLine({"--addr", "3", "--proto", "NONE", "--bright", "50", "Bright"}) +
                           ok + LogLine({"--addr", "", "Bright"}) + ok);
}

TEST(CliScript, PortThatHangsUpMidScriptIsStatus1) {
    // A full line and the beginning of another arrive together, and the port goes away 40 ms
    // later.
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"OK\rhalf", kHangUp};
    });
    // The first expect is met, so the hang-up falls into the wait. It ends the script there,
    // without the remaining 5 s and without RST.
    const ProcessRun run = RunScript(board, "RNUM 1 2\nexpect OK\nwait 5000\nRST\n");
    EXPECT_EQ(run.status, 1);
    // The unfinished "half" is printed too, without [0D] since no carriage return came.
    EXPECT_EQ(run.out, ":0Frn1=2*5A[0D]\nOK[0D]\nhalf\n");
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": the port hung up; nothing more can be received\n");
    EXPECT_EQ(board.Frames().size(), 1u);
}

TEST(CliScript, FromStandardInputWithTimestamps) {
    AnsweringBoard board(AnswerOk);
    // With "-" as the FILE the script comes from standard input, and messages call it "(standard
    // input)".
    const ProcessRun run = RunCli({"--timestamps", "--port", board.Path(), "script", "-"},
                                  "RST\nexpect OK\nexpect NEVER within 100\n");
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, "(standard input):3: expected /NEVER/ within 100 ms\n");
    // Sent and received lines both carry a time; the message on standard error, checked above, has
    // none.
    EXPECT_EQ(WithoutTimestamps(Lines(run.out)),
              (std::vector<std::string>{":0Freboot*65[0D]", "OK[0D]"}));
}

// A script with a syntax error never opens the port.
TEST(CliScript, SyntaxErrorIsAUsageErrorBeforeThePortOpens) {
    AnsweringBoard board(AnswerOk);
    const ProcessRun run = RunScript(board, "RST\nexpect OK\n\nwait soon\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "brevikon-cli: FILE:4: wait needs a number of milliseconds, not \"soon\"\n");
    EXPECT_TRUE(board.Frames().empty());
    // A file that cannot be read is also a usage error, status 2, and the message ends with the
    // system's reason.
    const ProcessRun missing = RunCli({"--port", board.Path(), "script", "/nonexistent/x.script"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err,
              "brevikon-cli: /nonexistent/x.script: cannot read the script: No such file or "
              "directory\n");
}

// SIGINT, SIGTERM and SIGHUP while the port is open: the port is closed
// properly and the status is 128 + the signal's number (monitor: SIGINT is
// its normal end, status 0).
TEST(CliSignals, StopSignalsCloseThePort) {
    // The wait of 30 s, like the --listen time below, is far longer than the test needs, so it is
    // the signal that ends the run.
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
        // Each way of using the port meets each signal, with a new board and a new process every
        // time, so no state carries over.
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(use.args[0] + " " + strsignal(signal));
            AnsweringBoard board(Silent);
            const termios before = Settings(board.Slave());
            std::vector<std::string> args{"--port", board.Path()};
            args.insert(args.end(), use.args.begin(), use.args.end());
            ChildProcess child(BREVIKON_CLI_PATH, args);
            // The signal must find the port open. Sent earlier, it would say nothing about closing
            // it.
            ASSERT_TRUE(WaitUntilHeld(board.Slave()));
            if (!use.printedFirst.empty()) {
                ASSERT_TRUE(child.WaitForOutput(use.printedFirst, 10s));
            }
            // Without a carriage return the program has to hold these bytes back. They must appear
            // in the output when it is stopped, and not be lost.
            board.Send("unfinished");
            ASSERT_TRUE(WaitUntilRead(board.Slave()));
            child.Signal(signal);
            const ProcessRun run = child.Wait();
            const bool monitor = use.args[0] == "monitor";
            // SIGINT is 2, SIGTERM 15 and SIGHUP 1 on Linux, so the statuses are 130, 143 and 129.
            // A program simply killed by the signal would give -1 here.
            EXPECT_EQ(run.status, monitor && signal == SIGINT ? 0 : 128 + signal);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(run.out, use.printedFirst + "unfinished\n");
            ExpectReleased(board.Path(), board.Slave(), before);
        }
    }
}

TEST(CliPortEnd, HangUpDuringListenIsStatus1) {
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"OK\r", "par", kHangUp};
    });
    // The hang-up has to end the 10 s of listening early. A plain end of the listening time would
    // not give status 1.
    const ProcessRun run = RunCli({"--port", board.Path(), "--listen", "10000", "RST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, ":0Freboot*65[0D]\nOK[0D]\npar\n");
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": the port hung up; nothing more can be received\n");
}

// What monitor prints for a few received lines, each after its local time.
std::vector<std::string> Monitor(const std::vector<std::string>& options, int& status) {
    // Runs monitor against a fixed set of bytes for both output forms and hands back the status
    // for the caller to check. The board stays silent, so the output holds just what is sent
    // below.
    AnsweringBoard board(Silent);
    const termios before = Settings(board.Slave());
    std::vector<std::string> args{"--port", board.Path(), "--timestamps"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("monitor");
    ChildProcess child(BREVIKON_CLI_PATH, args);
    EXPECT_TRUE(WaitUntilHeld(board.Slave()));
    // Five closed lines: a frame with a right two-digit sum, plain text, a frame with a four-digit
    // CRC, the first frame again with its sum one too high, and characters that JSON has to
    // escape.
    board.Send(":0Frn3=42*90\rOK\r:0Frs2=1,T=12#.30#+5*B3C9\r:0Frn3=42*91\r\"\\\x01\r");
    // Stays open, with no carriage return, so it is printed when monitor is stopped.
    board.Send("AB");
    EXPECT_TRUE(child.WaitForOutput("01", 10s));
    // The signal must not overtake the last bytes; "AB" has to be in the program's hands first.
    EXPECT_TRUE(WaitUntilRead(board.Slave()));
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
    // The address 0F is shown as board 15, and "#." and "#+" are turned back into ':' and '*'. A
    // frame with a wrong sum is still decoded, with the expected value beside it: 91 was received
    // and 90 is right. Lines that are not frames stand alone.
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
    // Stops the test here if the count is wrong, because entries up to index 5 are used below.
    ASSERT_EQ(lines.size(), 6u);
    // The time differs from run to run, so its form is checked and the rest of the object is kept
    // without its opening brace.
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
    // A wrong sum changes "valid" alone; the address, command and fields are still given.
    EXPECT_EQ(
        rest[3],
        R"("line": ":0Frn3=42*91[0D]", "addr": 15, "command": "RNUM", "fields": ["3", "42"], )"
        R"("trailer": "cs8", "valid": false})");
    // The quote and the backslash are escaped for JSON, while the control byte has already become
    // [01]. Only the beginning is compared, which leaves the wording of the error open.
    EXPECT_TRUE(rest[4].starts_with(R"("line": "\"\\[01][0D]", "error": )")) << rest[4];
    EXPECT_TRUE(rest[5].starts_with(R"("line": "AB", "error": )")) << rest[5];
}

TEST(CliMonitor, HangUpIsStatus1) {
    AnsweringBoard board(Silent);
    ChildProcess child(BREVIKON_CLI_PATH, {"--port", board.Path(), "monitor"});
    ASSERT_TRUE(WaitUntilHeld(board.Slave()));
    board.Send("OK\r");
    // The line has to be printed before the port goes away, or the test could not tell a lost line
    // from one that came too late.
    ASSERT_TRUE(child.WaitForOutput("OK[0D]\n", 10s));
    // This sets a flag; the board's thread closes its end on its next pass.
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
    // No thread is needed, because the program must fail before it sends anything.
    PtyBoard board;
    TComPort holder;
    holder.SetPort(board.Path());
    // The test itself holds the port, which makes the program's own attempt fail.
    holder.Open();
    const ProcessRun run = RunCli({"--port", board.Path(), "RST"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    // 16 is EBUSY on Linux, and the system's text for it is the end of the message.
    EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                           ": Unable to open com port (win error code: 16): Device or resource "
                           "busy\n");
}

// ports lists what the setup dialog lists, virtual ports linked under /dev
// among them.
TEST(CliPorts, ListsALinkedPseudoTerminal) {
    PtyBoard board;
    // The process number keeps test programs running side by side from using the same link.
    const std::string link = "/dev/ttyBrevikonCliTest" + std::to_string(getpid());
    // Creating a link in /dev needs rights that a test run may not have; then the test is skipped,
    // not failed.
    if (symlink(board.Path().c_str(), link.c_str()) != 0) GTEST_SKIP() << "cannot link in /dev";
    const ProcessRun run = RunCli({"ports"});
    // Removed straight after the run, before the results are looked at, so that no link stays
    // behind in /dev.
    unlink(link.c_str());
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    const std::vector<std::string> lines = Lines(run.out);
    // Lines() drops an unfinished last line, so the final line feed is checked on the raw output.
    EXPECT_TRUE(run.out.ends_with("\n"));
    // The link must appear under its own name, as a whole line. Other ports of the machine may be
    // listed around it.
    EXPECT_NE(std::find(lines.begin(), lines.end(), link), lines.end()) << run.out;
    EXPECT_EQ(std::find(lines.begin(), lines.end(), ""), lines.end()) << run.out;
}

}  // namespace
}  // namespace brevikon
