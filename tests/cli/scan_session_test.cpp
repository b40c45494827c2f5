// SPDX-License-Identifier: GPL-3.0-or-later
// scan against a pseudo-terminal board that answers as a test tells it: replies
// in pieces, without a carriage return, and a port that hangs up mid-scan.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/cli/session_support.h"

extern char** environ;

namespace brevikon::test {
namespace {

// The address a probe was sent to: the hexadecimal digits after its ':'.
int AddressOf(const std::string& frame) {
    return static_cast<int>(std::stoul(frame.substr(1, frame.find('r') - 1), nullptr, 16));
}

TEST(CliScan, RepliesAsTheyComeAndAHangUpThatEndsIt) {
    AnsweringBoard board([](const std::string& frame) -> std::vector<std::string> {
        switch (AddressOf(frame)) {
            case 2:
                return {"OK\r"};
            case 3:
                return {"O", "K\r"};  // 40 ms apart: one reply
            case 5:
                return {"\x01OK"};  // never closed by a carriage return
            case 7:
                return {kHangUp};
            default:
                return {};
        }
    });
    // A wait no busy machine outlasts: every reply is in time.
    const ProcessRun run = RunCli(
        {"--port", board.Path(), "--baud", "115200", "--to", "9", "--within", "500", "scan"});
    EXPECT_EQ(run.status, 1);
    const std::vector<std::string> lines = Lines(run.out);
    ASSERT_EQ(lines.size(), 4u) << run.out;
    EXPECT_EQ(lines[0], "02 OK[0D]");
    EXPECT_EQ(lines[1], "03 OK[0D]");
    // The same reply twice, not as --expect has it: a board of another kind.
    EXPECT_EQ(lines[2], "05 [01]OK  (unexpected)");
    // What was found stays on record: the summary, before the failure is told.
    // The hang-up is seen while listening at 07, or, when the board hangs up
    // before the write of 07's probe has finished (the write waits until the
    // bytes are out), by that write, and 07 is then not counted as tried.
    const bool seenAtWrite = run.err.find("WriteFile function failed") != std::string::npos;
    const int tried = seenAtWrite ? 7 : 8;
    EXPECT_TRUE(lines[3].starts_with("scan 00 to 09: " + std::to_string(tried) +
                                     " addresses tried, 3 answered, 3 boards confirmed, 1 "
                                     "unexpected, 0 collisions, 0 late or stray, "))
        << lines[3];
    EXPECT_TRUE(lines[3].ends_with(" s (port failed)")) << lines[3];
    if (seenAtWrite) {
        EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                               ": WriteFile function failed (win error code: 5): Input/output "
                               "error\n");
    } else {
        EXPECT_EQ(run.err, "brevikon-cli: " + board.Path() +
                               ": the port hung up; nothing more can be received\n");
    }
    // Every probe the board read, in order, twice where a board answered,
    // the last at the address that hung up.
    std::vector<int> probed;
    for (const std::string& frame : board.Frames()) probed.push_back(AddressOf(frame));
    EXPECT_EQ(probed, (std::vector<int>{0, 1, 2, 2, 3, 3, 4, 5, 5, 6, 7}));
}

// Standard error on a terminal: the progress is shown there in one line
// rewritten in place, and cleared before each line of standard output and
// at the end; standard output, a file, holds only the lines.
TEST(CliScan, ShowsProgressOnlyOnATerminal) {
    AnsweringBoard board([](const std::string& frame) -> std::vector<std::string> {
        if (AddressOf(frame) == 9) return {"OK\r"};
        return {};
    });
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    std::string program = BREVIKON_CLI_PATH;
    std::vector<std::string> args{program, "--port",   board.Path(), "--to",
                                  "12",    "--within", "500",        "scan"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out), 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Read while it runs, so a full terminal never holds it up.
    std::string shown;
    int status = -1;
    for (bool running = true; running;) {
        running = ::waitpid(pid, &status, WNOHANG) == 0;
        pollfd p{master, POLLIN, 0};
        while (::poll(&p, 1, running ? 50 : 0) > 0) {
            char buf[4096];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) break;
            shown.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(slave);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << shown;
    std::rewind(out);
    std::string printed;
    for (int c; (c = std::fgetc(out)) != EOF;) printed.push_back(static_cast<char>(c));
    std::fclose(out);
    const std::vector<std::string> lines = Lines(printed);
    ASSERT_EQ(lines.size(), 2u) << printed;
    EXPECT_EQ(lines[0], "09 OK[0D]");
    EXPECT_TRUE(lines[1].starts_with("scan 00 to 0C: 13 addresses tried, 1 answered, 1 board "
                                     "confirmed"))
        << lines[1];
    // The terminal turns "\n" into "\r\n"; progress lines carry no line break.
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
    EXPECT_NE(shown.find("\rscan: "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" of 13), "), std::string::npos) << shown;
    EXPECT_NE(shown.find("1 answered "), std::string::npos) << shown;
    // Cleared at the end: blanks over the line, back to its start.
    ASSERT_FALSE(shown.empty());
    const std::size_t lastText = shown.find_last_not_of(" \r");
    EXPECT_NE(shown.find('\r', lastText), std::string::npos);
    EXPECT_TRUE(shown.ends_with(" \r")) << shown;
}

}  // namespace
}  // namespace brevikon::test
