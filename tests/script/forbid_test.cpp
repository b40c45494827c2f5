// SPDX-License-Identifier: GPL-3.0-or-later
// Verdicts a station can trust: `forbid` fails the run on an error reply
// whenever it comes (the example station among it), a script that checks
// nothing says so and still has a case, and replays pass: every byte value
// a board sends comes back through the transcript and `script-from` to a
// script that passes against the same board, in a bounded memory however
// long the lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/script/report_support.h"
#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

std::string WithFile(std::string text, const std::string& file) {
    for (std::size_t at; (at = text.find("FILE")) != std::string::npos;) text.replace(at, 4, file);
    return text;
}

TEST(CliForbid, FailsTheRunOnAMatchingLineWheneverItComes) {
    const struct {
        std::string name;
        std::vector<std::string> answer;
        std::string script;
        int status;
        std::string err;  // "FILE": the script's path
    } cases[] = {
        // Without it, the OK passes the expect and the error is never looked
        // at; the wait would outlast the test.
        {"a late error after the OK an expect took",
         {"OK\r", "ERR CHECKSUM\r"},
         "forbid ^ERR\nRST\nexpect ^OK\nwait 60000\n",
         3,
         "FILE:1: a line matching /^ERR/ came: ERR CHECKSUM[0D]\n"},
        {"a line an expect skips", {"OK\r", "ERR\r", "DONE\r"}, "forbid ^ERR\nRST\nexpect DONE\n",
         3, "FILE:1: a line matching /^ERR/ came: ERR[0D]\n"},
        {"passes when none comes", {"OK\r"}, "forbid ^ERR\nRST\nexpect ^OK\n", 0, ""},
        {"only from its step on", {"ERR\r", "OK\r"}, "RST\nexpect ERR\nforbid ERR\nexpect OK\n", 0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringBoard board([&c](const std::string&) { return c.answer; });
        ScriptFile script(c.script);
        const ProcessRun run = RunCli({"--port", board.Path(), "script", script.Path()});
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, WithFile(c.err, script.Path()));
    }
}

// A forbid is a case of its own in both reports, named like the others.
TEST(CliForbid, IsACaseInTheReports) {
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"OK\r", "ERR CHECKSUM\r"};
    });
    ReportDir dir;
    ScriptFile script("test Round\nforbid ^ERR\nRST\nexpect ^OK\nwait 60000\nexpect OK\n");
    const ProcessRun run = RunCli(
        {"--port", board.Path(), "--tap", "--junit", dir / "r.xml", "script", script.Path()});
    EXPECT_EQ(run.status, 3);
    const std::string message = "a line matching /^ERR/ came";
    EXPECT_EQ(Cases(Junit(dir / "r.xml")),
              (Facts{{"Round (line 2)", "failure", message},
                     {"Round (line 4)", "passed", ""},
                     {"Round (line 6)", "skipped", "not run: the script stopped at a failed check"}}));
    EXPECT_EQ(Of(Junit(dir / "r.xml"), "text"),
              (Facts{{"Round (line 2)", "lines that came:"},
                     {"Round (line 2)", "ERR CHECKSUM[0D]"}}));
    EXPECT_EQ(Tap(run.out), (Facts{{"version", "13"},
                                   {"test", "ok", "1", "- Round (line 4)"},
                                   {"test", "not ok", "2", "- Round (line 2)"},
                                   {"yaml", "message", message},
                                   {"yaml", "received", "ERR CHECKSUM[0D]"},
                                   {"yaml", "severity", "fail"},
                                   {"test", "ok", "3", "- Round (line 6)", "skip",
                                    "not run: the script stopped at a failed check"},
                                   {"plan", "3", "3"}}));
}

// The example station against a board that answers every frame with OK and
// 40 ms later with an error: the round fails at once.
TEST(CliForbid, TheExampleStationFailsABoardThatAnswersWithErrors) {
    AnsweringBoard board([](const std::string&) {
        return std::vector<std::string>{"OK\r", "ERR CHECKSUM\r"};
    });
    ReportDir dir;
    const std::string station = std::string(BREVIKON_SOURCE_DIR) + "/examples/station.script";
    const ProcessRun run =
        RunCli({"--port", board.Path(), "--junit", dir / "r.xml", "script", station});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, station + ":11: a line matching /^ERR/ came: ERR CHECKSUM[0D]\n");
    const Facts cases = Cases(Junit(dir / "r.xml"));
    ASSERT_FALSE(cases.empty());
    EXPECT_EQ(cases[0], (std::vector<std::string>{"line 11: forbid ^ERR", "failure",
                                                  "a line matching /^ERR/ came"}));
}

// A script that checks nothing would pass whatever the board does: it says
// so, and its report has one case, the run.
TEST(CliForbid, AScriptThatChecksNothingWarnsAndHasOneCase) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    ScriptFile script("RST\ndrain 100\n");
    const ProcessRun run = RunCli(
        {"--port", board.Path(), "--tap", "--junit", dir / "r.xml", "script", script.Path()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, NoCheckWarning(script.Path()));
    EXPECT_EQ(Cases(Junit(dir / "r.xml")), (Facts{{"run " + script.Path(), "passed", ""}}));
    EXPECT_EQ(Tap(run.out), (Facts{{"version", "13"},
                                   {"test", "ok", "1", "- run " + script.Path()},
                                   {"plan", "1", "1"}}));
}

// Lines holding every byte value but CR, then END.
std::vector<std::string> EveryByte(const std::string&) {
    std::vector<std::string> lines;
    for (int start = 0; start < 256; start += 32) {
        std::string line;
        for (int b = start; b < start + 32; ++b)
            if (b != '\r') line += static_cast<char>(b);
        lines.push_back(line + "\r");
    }
    lines.push_back("END\r");
    return lines;
}

// What the board sent is printed so that script-from makes of it a script
// that passes against the same board: 0x7F and 0x98 as [7F] and [98], as the
// window logs them, never as a character that reads back otherwise.
TEST(CliReplay, EveryByteValueComesBackThroughScriptFrom) {
    AnsweringBoard board(EveryByte);
    ScriptFile capture("RST\nexpect ^END\n");
    const ProcessRun first = RunCli({"--port", board.Path(), "script", capture.Path()});
    ASSERT_EQ(first.status, 0) << first.err;
    const std::vector<std::string> lines = Lines(first.out);
    ASSERT_EQ(lines.size(), 10u) << first.out;
    // 0x7E 0x7F; 0x97 0x98 0x99 (an em dash, nothing, the trade mark sign).
    EXPECT_TRUE(lines[4].ends_with("~[7F][0D]")) << lines[4];
    EXPECT_NE(lines[5].find("\xE2\x80\x94[98]\xE2\x84\xA2"), std::string::npos) << lines[5];
    EXPECT_EQ(first.out.find("\xEF\xBF\xBD"), std::string::npos) << "no U+FFFD";

    const ProcessRun made = RunCli({"script-from", "-"}, first.out);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_NE(made.out.find("\\[7F\\]"), std::string::npos) << made.out;
    EXPECT_NE(made.out.find("\\[98\\]"), std::string::npos) << made.out;
    ScriptFile replay(made.out);
    const ProcessRun again = RunCli({"--port", board.Path(), "script", replay.Path()});
    EXPECT_EQ(again.status, 0) << again.err << made.out;
    EXPECT_EQ(again.out, first.out);
}

// A received line longer than a REGEX may be is expected by its start, and
// standard error says so.
TEST(CliReplay, ALongLineIsExpectedByItsStart) {
    const std::string longLine = "OK " + std::string(3000, '.') + "[0D]";
    const ProcessRun made = RunCli({"script-from", "-"}, ":0Freboot*65[0D]\n" + longLine + "\n");
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err,
              "brevikon-cli: (standard input):2: a received line of 3007 bytes is longer than a "
              "REGEX may be; only its first 501 bytes are expected\n");
    // In double quotes, each backslash is written twice.
    EXPECT_NE(made.out.find("\nexpect \"^OK \\\\.\\\\."), std::string::npos) << made.out;
    AnsweringBoard board([&](const std::string&) {
        return std::vector<std::string>{"OK " + std::string(3000, '.') + "\r"};
    });
    ScriptFile replay(made.out);
    const ProcessRun run = RunCli({"--port", board.Path(), "script", replay.Path()});
    EXPECT_EQ(run.status, 0) << run.err << made.out;
    AnsweringBoard other([&](const std::string&) {
        return std::vector<std::string>{"OK " + std::string(10, '.') + "\r"};
    });
    EXPECT_EQ(RunCli({"--port", other.Path(), "script", replay.Path()}).status, 3);
}

// 300 lines of 1 MiB, read through a pipe: script-from keeps no more than a
// few of them at a time.
TEST(CliReplay, ScriptFromReadsLongLinesInABoundedMemory) {
#ifdef BREVIKON_SANITIZED
    GTEST_SKIP() << "the sanitizers' own memory is no measure of the program's";
#endif
    ReportDir dir;
    int input[2];
    ASSERT_EQ(::pipe(input), 0);
    const std::string out = dir / "made.script";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(input[0], 0);
        ::close(input[1]);
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(fd, 1);
        const int err = ::open("/dev/null", O_WRONLY);
        ::dup2(err, 2);
        ::execl(BREVIKON_CLI_PATH, BREVIKON_CLI_PATH, "script-from", "-", nullptr);
        ::_exit(127);
    }
    ::close(input[0]);
    std::thread writer([fd = input[1]] {
        const auto put = [fd](std::string_view text) {
            while (!text.empty()) {
                const ssize_t n = ::write(fd, text.data(), text.size());
                if (n <= 0) return;
                text.remove_prefix(static_cast<std::size_t>(n));
            }
        };
        put(":0Freboot*65[0D]\n");
        const std::string line = std::string((1u << 20) - 5, 'A') + "[0D]\n";
        for (int i = 0; i < 300; ++i) put(line);
        ::close(fd);
    });
    int status = 0;
    rusage usage{};
    ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
    writer.join();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_LT(usage.ru_maxrss, 64 * 1024) << "kB at most";
    std::ifstream made(out);
    int expects = 0;
    for (std::string line; std::getline(made, line);) expects += line.starts_with("expect ^AAAA");
    EXPECT_EQ(expects, 300);
}

}  // namespace
}  // namespace brevikon::test
