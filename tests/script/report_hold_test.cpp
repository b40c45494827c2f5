// SPDX-License-Identifier: GPL-3.0-or-later
// One report, one run: while a run writes its JUnit report, a second run
// naming the same file (by any name) is refused before it sends anything and
// leaves the file as it is; a run that ended, however, holds nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/child_process.h"
#include "tests/script/report_support.h"
#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kBusy = "another run is writing its report there";

// A run that holds its report until it is stopped: it has had its reply.
class HoldingRun {
  public:
    HoldingRun(const AnsweringBoard& board, const std::string& report, const ScriptFile& script)
        : child_(BREVIKON_CLI_PATH, {"--port", board.Path(), "--junit", report, "script",
                                     script.Path()}) {
        EXPECT_TRUE(child_.WaitForOutput("OK[0D]\n", 10s)) << child_.Output();
    }
    ChildProcess& Child() { return child_; }

  private:
    ChildProcess child_;
};

const char kLongScript[] = "RST\nexpect OK\nwait 600000\n";

TEST(CliReportHold, ASecondRunNamingTheSameFileIsRefusedAndTouchesNothing) {
    AnsweringBoard first(AnswerOk), second(AnswerOk);
    ReportDir dir;
    std::filesystem::create_directory(dir / "reports");
    const std::string report = dir / "reports/station.xml";
    std::filesystem::create_symlink("reports/station.xml", dir / "link.xml");
    std::filesystem::create_symlink("link.xml", dir / "link-to-link.xml");
    std::filesystem::create_symlink("reports", dir / "folder-link");
    ScriptFile script(kLongScript), quick("RST\nexpect OK\n");
    HoldingRun holder(first, report, script);
    const std::string held = ReadAll(report);
    ASSERT_NE(held.find("the run did not finish"), std::string::npos) << held;
    struct stat before {};
    ASSERT_EQ(::stat(report.c_str(), &before), 0);

    // Every name of the file, and with or without a TAP report beside it.
    const std::vector<std::vector<std::string>> secondRuns = {
        {"--junit", report},
        {"--junit", dir / "link.xml"},
        {"--junit", dir / "link-to-link.xml"},
        {"--junit", dir / "folder-link/station.xml"},
        {"--junit", dir / "reports/../reports/./station.xml"},
        {"--tap", "--junit", dir / "link.xml"},
    };
    for (const auto& names : secondRuns) {
        std::vector<std::string> args{"--port", second.Path()};
        args.insert(args.end(), names.begin(), names.end());
        args.insert(args.end(), {"script", quick.Path()});
        SCOPED_TRACE(args[args.size() - 3]);
        const ProcessRun run = RunCli(args);
        // An output failure, as a port another program holds: the same
        // command works once the other run is over.
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(kBusy), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(second.Frames().empty());
    struct stat after {};
    ASSERT_EQ(::stat(report.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(ReadAll(report), held);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"folder-link", "link-to-link.xml",
                                                     "link.xml", "reports"}));

    // Stopped, the first run writes its own report; the file is free again.
    holder.Child().Signal(SIGTERM);
    EXPECT_EQ(holder.Child().Wait().status, 128 + SIGTERM);
    EXPECT_NE(ReadAll(report).find("ended by signal 15"), std::string::npos);
    const ProcessRun next =
        RunCli({"--port", second.Path(), "--junit", dir / "link.xml", "script", quick.Path()});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(Cases(Junit(report)), (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
}

// However the holder stops: a stopped (SIGSTOP) run still holds the file; a
// killed one, or one that ended, holds nothing.
TEST(CliReportHold, OnlyALiveRunHoldsTheFile) {
    struct Case {
        std::string name;
        std::function<void(ChildProcess&)> before;  // done to the holder first
        int status;                                 // of the next run
    };
    const Case cases[] = {
        {"stopped by SIGSTOP", [](ChildProcess& c) { c.Signal(SIGSTOP); }, 1},
        {"killed by SIGKILL",
         [](ChildProcess& c) {
             c.Signal(SIGKILL);
             c.Wait();
         },
         0},
        {"ended by SIGINT",
         [](ChildProcess& c) {
             c.Signal(SIGINT);
             c.Wait();
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringBoard first(AnswerOk), second(AnswerOk);
        ReportDir dir;
        const std::string report = dir / "r.xml";
        ScriptFile script(kLongScript), quick("RST\nexpect OK\n");
        HoldingRun holder(first, report, script);
        c.before(holder.Child());
        const ProcessRun next =
            RunCli({"--port", second.Path(), "--junit", report, "script", quick.Path()});
        EXPECT_EQ(next.status, c.status) << next.err;
        EXPECT_EQ(next.err.find(kBusy) != std::string::npos, c.status == 1) << next.err;
        EXPECT_EQ(second.Frames().empty(), c.status == 1);
        if (c.status == 0) {
            EXPECT_EQ(Cases(Junit(report)),
                      (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
        }
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"r.xml"}));
        holder.Child().Signal(SIGKILL);
        holder.Child().Signal(SIGCONT);
        holder.Child().Wait();
    }
}

// On a file system that takes no locks (flock: ENOLCK), a run is not held
// up: it says so, and its report is put in place and tells its verdict.
TEST(CliReportHold, AFileSystemWithoutLocksStillGetsTheVerdict) {
    const struct {
        std::string script;
        int status;
        Facts cases;
    } cases[] = {
        {"RST\nexpect OK\n", 0, {{"line 2: expect OK within 1000", "passed", ""}}},
        {"RST\nexpect NO within 100\n",
         3,
         {{"line 2: expect NO within 100", "failure", "expected /NO/ within 100 ms"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        AnsweringBoard board(AnswerOk);
        ReportDir dir;
        const std::string report = dir / "r.xml";
        std::ofstream(report) << ReadAll(BREVIKON_SOURCE_DIR "/tests/script/CMakeLists.txt");
        ScriptFile script(c.script);
        // The sanitizers' runtime need not come first for so small a library.
        ChildProcess child("/usr/bin/env",
                           {"LD_PRELOAD=" REFUSE_FILE_LOCKS_PATH,
                            "ASAN_OPTIONS=verify_asan_link_order=0", BREVIKON_CLI_PATH, "--port",
                            board.Path(), "--junit", report, "script", script.Path()});
        const ProcessRun run = child.Wait();
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("the file system takes no locks"), std::string::npos) << run.err;
        EXPECT_EQ(Cases(Junit(report)), c.cases);
        EXPECT_EQ(dir.Names(), (std::vector<std::string>{"r.xml"}));
    }
}

// Runs started together on one file: each either ran and wrote a whole
// report or was refused; the file is one run's passing report.
TEST(CliReportHold, RunsStartedTogetherNeverShareTheFile) {
    AnsweringBoard a(AnswerOk), b(AnswerOk), c(AnswerOk), d(AnswerOk);
    ReportDir dir;
    const std::string report = dir / "r.xml";
    ScriptFile quick("RST\nexpect OK\n");
    std::vector<std::unique_ptr<ChildProcess>> runs;
    for (const AnsweringBoard* board : {&a, &b, &c, &d})
        runs.push_back(std::make_unique<ChildProcess>(
            BREVIKON_CLI_PATH,
            std::vector<std::string>{"--port", board->Path(), "--junit", report, "script",
                                     quick.Path()}));
    int ran = 0;
    for (auto& run : runs) {
        const ProcessRun done = run->Wait();
        if (done.status == 0) {
            ++ran;
        } else {
            EXPECT_EQ(done.status, 1) << done.err;
            EXPECT_NE(done.err.find(kBusy), std::string::npos) << done.err;
        }
    }
    EXPECT_GE(ran, 1);
    EXPECT_EQ(Cases(Junit(report)), (Facts{{"line 2: expect OK within 1000", "passed", ""}}));
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"r.xml"}));
}

}  // namespace
}  // namespace brevikon::test
