// SPDX-License-Identifier: GPL-3.0-or-later
// The example test station's script against brevikon-board, with its JUnit
// report read by junitparser as a CI server's importer reads it.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "protocol/commands.h"
#include "tests/board/board_process.h"
#include "tests/support/run_process.h"

namespace brevikon::test {
namespace {

// Runs the station script through the command-line tool against a board process, then checks that
// one run from two sides. The printed transcript is decoded again and its command names compared
// with kCommands; the JUnit report is summarised by a Python script and its cases counted.
TEST(Station, EveryCommandPassesAgainstTheBoardAndTheReportSaysSo) {
    TempDir dir;
    const std::string link = dir.Path() + "/ttyBoard";
    BoardProcess board({"--link", link, "--quiet"});
    ASSERT_TRUE(WaitForPath(link));
    const std::string script = std::string(BREVIKON_SOURCE_DIR) + "/examples/station.script";
    const std::string report = dir.Path() + "/station.xml";
    const ProcessRun run =
        RunProcess(BREVIKON_CLI_PATH, {"--port", link, "--junit", report, "script", script});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_EQ(board.Stop(SIGTERM), 0);

    // Every one of the seventeen commands went out, as brevikon-cli's own
    // decode reads the frames of the transcript.
    const std::string transcript = dir.Path() + "/transcript.log";
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // shell reads it.
    std::ofstream(transcript) << run.out;
    // After -c and its script, sh takes the next arguments as $0 and $1, here the tool and the
    // transcript. The status is that of decode, last in the pipe; a grep that finds nothing shows
    // up only in the comparison of the sets.
    const ProcessRun decoded = RunProcess(
        "/bin/sh", {"-c", "grep '^:' \"$1\" | \"$0\" decode", BREVIKON_CLI_PATH, transcript});
    EXPECT_EQ(decoded.status, 0) << decoded.err;
    std::set<std::string> commands;
    std::istringstream objects(decoded.out);
    for (std::string line; std::getline(objects, line);) {
        const std::size_t at = line.find("\"command\": \"");
        if (at == std::string::npos) continue;
        // The key with its quotes, colon, space and opening quote is 12 characters, so start is
        // the first one of the name.
        const std::size_t start = at + 12;
        commands.insert(line.substr(start, line.find('"', start) - start));
    }
    std::set<std::string> all;
    for (const CommandInfo& info : kCommands) all.insert(std::string(info.caption));
    EXPECT_EQ(all.size(), 17u);
    EXPECT_EQ(commands, all) << decoded.out;

    const ProcessRun read =
        RunProcess("/usr/bin/python3",
                   {std::string(BREVIKON_SOURCE_DIR) + "/tests/script/junit_summary.py", report});
    ASSERT_EQ(read.status, 0) << read.err;
    std::istringstream facts(read.out);
    std::string suite;
    int cases = 0, passed = 0;
    for (std::string line; std::getline(facts, line);) {
        if (line.starts_with("suite\t")) suite = line;
        if (!line.starts_with("case\t")) continue;
        ++cases;
        // The tabs on both sides make this match a whole field, not a case name that merely
        // contains the word.
        if (line.find("\tpassed\t") != std::string::npos) ++passed;
    }
    EXPECT_TRUE(suite.starts_with("suite\t" + script + "\t19\t0\t0\t0\t")) << suite;
    EXPECT_EQ(cases, 19);
    EXPECT_EQ(passed, cases) << read.out;
}

}  // namespace
}  // namespace brevikon::test
