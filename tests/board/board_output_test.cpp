// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-board's standard output and its signals: a reader that stops
// (a pipe nobody reads, a terminal paused with Ctrl+S) never holds up the
// line or the stop signals, and what it missed comes as the last values; a
// signal ignored when the board starts (nohup) stays ignored.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/board/board_process.h"
#include "tests/board/board_tool.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::size_t Count(const std::string& text, std::string_view what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

// Bytes waiting to be read from `fd`.
std::size_t Waiting(int fd) {
    int n = 0;
    return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

// Reads `fd` until each of `needles` has come or `timeout` has passed;
// returns all.
std::string ReadUntil(int fd, const std::vector<std::string>& needles, milliseconds timeout) {
    std::string got;
    const auto deadline = Clock::now() + timeout;
    const auto missing = [&] {
        for (const auto& needle : needles)
            if (got.find(needle) == std::string::npos) return true;
        return false;
    };
    while (missing() && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        char buf[65536];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<std::size_t>(n));
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
    }
    return got;
}

// A standard output for the board that takes nothing while paused.
class StoppedReader {
  public:
    virtual ~StoppedReader() = default;
    virtual int BoardSide() const = 0;
    virtual void Pause() = 0;
    virtual void Resume() = 0;
    virtual int ReaderSide() const = 0;
};

// A pipe nobody reads, made small so that one long text fills it.
class UnreadPipe : public StoppedReader {
  public:
    UnreadPipe() {
        if (::pipe2(fds_, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        ::fcntl(fds_[1], F_SETPIPE_SZ, 4096);
    }
    ~UnreadPipe() override {
        ::close(fds_[0]);
        ::close(fds_[1]);
    }
    int BoardSide() const override { return fds_[1]; }
    int ReaderSide() const override { return fds_[0]; }
    void Pause() override {}
    void Resume() override {}

  private:
    int fds_[2] = {-1, -1};
};

// A terminal whose output is stopped with Ctrl+S and started with Ctrl+Q,
// as a person does.
class PausedTerminal : public StoppedReader {
  public:
    PausedTerminal() {
        termios t{};
        ::cfmakeraw(&t);
        t.c_iflag |= IXON;
        t.c_cc[VSTART] = 0x11;
        t.c_cc[VSTOP] = 0x13;
        if (::openpty(&master_, &slave_, nullptr, &t, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        ::fcntl(master_, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    }
    ~PausedTerminal() override {
        ::close(master_);
        ::close(slave_);
    }
    int BoardSide() const override { return slave_; }
    int ReaderSide() const override { return master_; }
    void Pause() override { Key('\x13'); }
    void Resume() override { Key('\x11'); }

  private:
    void Key(char c) {
        ASSERT_EQ(::write(master_, &c, 1), 1);
        ::tcdrain(master_);
    }
    int master_ = -1;
    int slave_ = -1;
};

TEST(BoardOutput, AStoppedReaderHoldsUpNeitherTheLineNorTheStopSignals) {
    struct Case {
        const char* what;
        std::unique_ptr<StoppedReader> (*make)();
    };
    const Case cases[] = {
        {"a pipe nobody reads", [] { return std::unique_ptr<StoppedReader>(new UnreadPipe); }},
        {"a terminal paused with Ctrl+S",
         [] { return std::unique_ptr<StoppedReader>(new PausedTerminal); }},
    };
    // Longer than the pipe, so that printing it sticks.
    const std::string longText(20000, 'x');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string link = dir.Path() + "/ttyBoard";
        const auto reader = c.make();
        BoardProcess board({"--link", link}, {.through = {}, .stdoutFd = reader->BoardSide()});
        ASSERT_TRUE(WaitForPath(link));
        const std::string start = ReadUntil(reader->ReaderSide(), {"not set\n"}, 5s);
        ASSERT_NE(start.find("board 15: mode 0"), std::string::npos) << start;

        reader->Pause();
        Tool tool(link);
        ASSERT_EQ(tool.Ask(Wire(":0Frs1=0," + longText)), "OK\r");
        // The board keeps answering while its output is stuck: for long
        // enough that it has tried to print (it prints every 200 ms).
        int last = 0;
        for (const auto until = Clock::now() + 1s; last < 100 || Clock::now() < until;) {
            ++last;
            ASSERT_EQ(tool.Ask(Wire(":0Frn1=" + std::to_string(last))), "OK\r") << last;
        }
        const std::string lastLine = "  RNUM 1 = " + std::to_string(last) + "\n";
        // The output was stuck all along: the long text has not come out.
        EXPECT_LT(Waiting(reader->ReaderSide()), longText.size());

        // Taking again: the long text whole, then the last value; the values
        // in between were dropped.
        reader->Resume();
        const std::string text = "  RSTR 1 = \"" + longText + "\" (profile 0)\n";
        const std::string got = ReadUntil(reader->ReaderSide(), {text, lastLine}, 10s);
        EXPECT_NE(got.find(text), std::string::npos);
        EXPECT_NE(got.find(lastLine), std::string::npos);
        // At most the value that went out with the long text, and the last.
        EXPECT_LE(Count(got, "  RNUM 1 = "), 2u) << got.substr(got.find("  RNUM"));

        // Stuck again, and stopped while stuck.
        reader->Pause();
        ASSERT_EQ(tool.Ask(Wire(":0Frs2=0," + longText)), "OK\r");
        ASSERT_EQ(tool.Ask(Wire(":0Frs3=0," + longText)), "OK\r");
        EXPECT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
        EXPECT_EQ(board.Stop(SIGTERM), 0);
        EXPECT_EQ(board.Err(), "");
        EXPECT_FALSE(std::filesystem::exists(link));
    }
}

TEST(BoardOutput, ASignalIgnoredAtStartStaysIgnored) {
    struct Case {
        int ignored;
        std::vector<std::string> through;
        int stopWith;
    };
    const Case cases[] = {
        {SIGHUP, {"nohup"}, SIGTERM},
        {SIGINT, {"sh", "-c", "trap '' INT; exec \"$@\"", "sh"}, SIGHUP},
        {SIGTERM, {"sh", "-c", "trap '' TERM; exec \"$@\"", "sh"}, SIGINT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ignored);
        TempDir dir;
        const std::string link = dir.Path() + "/ttyBoard";
        BoardProcess board({"--link", link, "--quiet"}, {.through = c.through, .stdoutFd = -1});
        ASSERT_TRUE(WaitForPath(link));
        Tool tool(link);
        ASSERT_EQ(tool.Ask(Wire(":0Freboot")), "OK\r");
        ASSERT_EQ(::kill(board.Pid(), c.ignored), 0);
        // Still there after the signal: it answers, and its link is kept.
        EXPECT_EQ(tool.Ask(Wire(":0Frn1=1")), "OK\r");
        EXPECT_EQ(board.Wait(300ms), -1);
        EXPECT_EQ(tool.Ask(Wire(":0Frn1=2")), "OK\r");
        EXPECT_EQ(board.Stop(c.stopWith), 0);
        EXPECT_FALSE(std::filesystem::exists(link));
        EXPECT_EQ(board.Err(), "");
    }
}

}  // namespace
}  // namespace brevikon::test
