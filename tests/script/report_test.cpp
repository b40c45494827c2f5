// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli's reports read by the programs CI servers read them with:
// JUnit XML by junitparser, TAP by Perl's TAP::Parser; and the steps they
// report on (refute, test headings, a drain that never ends, a wait on a
// flood), against pseudo-terminal boards.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/script/report_support.h"
#include "tests/cli/session_support.h"

namespace brevikon::test {
namespace {

using namespace std::chrono_literals;
struct Scripted {
    ProcessRun run;
    std::string scriptPath;
};

// brevikon-cli --port BOARD OPTIONS script FILE, the script in a file.
Scripted RunWith(const AnsweringBoard& board, const std::string& script,
                 std::vector<std::string> options) {
    ScriptFile file(script);
    std::vector<std::string> args{"--port", board.Path()};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"script", file.Path()});
    return {RunCli(args), file.Path()};
}

std::vector<std::string> Answers(std::vector<std::string> pieces) {
    return pieces;
}

// Answers each frame with what the table says for its command letters.
AnsweringBoard::Answer ByCommand(std::vector<std::pair<std::string, std::string>> table) {
    return [table](const std::string& frame) {
        for (const auto& [command, answer] : table)
            if (frame.starts_with(":0F" + command)) return std::vector<std::string>{answer};
        return std::vector<std::string>{};
    };
}

TEST(CliJunit, APassingRunAsJunitparserReadsIt) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    const std::string report = dir / "report.xml";
    const auto [run, script] = RunWith(board,
                                       "RNUM 3 42\n"
                                       "expect ^OK\\[0D\\]$\n"
                                       "test Brightness <auto> & \"more\"\n"
                                       "Bright\n"
                                       "expect OK within 2000\n"
                                       "refute ERR within 300\n",
                                       {"--junit", report});
    EXPECT_EQ(run.status, 0) << run.err;
    // The transcript is printed as ever, and is the suite's system-out.
    EXPECT_EQ(run.out,
              ":0Frn3=42*90[0D]\nOK[0D]\n== Brightness <auto> & more\n:0Fbr=auto*A4[0D]\nOK[0D]\n");
    const Facts facts = Junit(report);
    ASSERT_EQ(Of(facts, "suite").size(), 1u);
    const auto suite = Of(facts, "suite")[0];
    EXPECT_EQ((std::vector<std::string>(suite.begin(), suite.end() - 1)),
              (std::vector<std::string>{script, "3", "0", "0", "0"}));
    EXPECT_TRUE(std::regex_match(suite.back(), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)")))
        << suite.back();
    EXPECT_EQ(Of(facts, "property"), (Facts{{"port", board.Path()}}));
    EXPECT_EQ(Cases(facts), (Facts{{"line 2: expect ^OK\\\\[0D\\\\]$ within 1000", "passed", ""},
                                   {"Brightness <auto> & more (line 5)", "passed", ""},
                                   {"Brightness <auto> & more (line 6)", "passed", ""}}));
    // A refute looks for its whole time.
    EXPECT_GE(CaseSeconds(facts, "Brightness <auto> & more (line 6)"), 0.3);
    Facts out;
    for (const std::string& line : Lines(run.out)) out.push_back({line});
    EXPECT_EQ(Of(facts, "out"), out);
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"report.xml"}) << "no temporary file left";
}

// A failed check carries its message and the lines that did come; what XML
// cannot hold as it is (markup, control bytes, markup in a heading) arrives
// as the transcript shows it.
TEST(CliJunit, AFailureCarriesThePatternAndTheLinesThatCame) {
    AnsweringBoard board([](const std::string&) {
        return Answers({"ERR <x> & \"y\"\x01\r", "\x7F]]>\r"});
    });
    ReportDir dir;
    const std::string report = dir / "report.xml";
    std::ofstream(report) << "an older report";
    const auto [run, script] = RunWith(board,
                                       "test Bytes \xC3\xA9 <&>\n"
                                       "RNUM 1 2\n"
                                       "expect ^OK within 500\n"
                                       "expect never\n",
                                       {"--junit", report});
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, script + ":3: expected /^OK/ within 500 ms\n");
    const Facts facts = Junit(report);
    EXPECT_EQ(Of(facts, "suite")[0][1], "2");
    EXPECT_EQ(Of(facts, "suite")[0][2], "1");
    EXPECT_EQ(Of(facts, "suite")[0][4], "1");
    EXPECT_EQ(
        Cases(facts),
        (Facts{{"Bytes \xC3\xA9 <&> (line 3)", "failure", "expected /^OK/ within 500 ms"},
               {"Bytes \xC3\xA9 <&> (line 4)", "skipped",
                "not run: the script stopped at a failed check"}}));
    const Facts text = Of(facts, "text");
    EXPECT_EQ(text, (Facts{{"Bytes \xC3\xA9 <&> (line 3)", "lines that came:"},
                           {"Bytes \xC3\xA9 <&> (line 3)", "ERR <x> & \"y\"[01][0D]"},
                           {"Bytes \xC3\xA9 <&> (line 3)", "[7F]]]>[0D]"}}));
    EXPECT_GE(CaseSeconds(facts, "Bytes \xC3\xA9 <&> (line 3)"), 0.5);
}

// A port failure or a signal is an error, not a failure, and the report is
// whole however the run ended.
TEST(CliJunit, APortFailureOrASignalIsAnError) {
    {
        AnsweringBoard board([](const std::string&) { return Answers({"OK\r", kHangUp}); });
        ReportDir dir;
        const auto [run, script] = RunWith(
            board, "RST\nexpect OK\nexpect MORE within 5000\nrefute ERR\n", {"--junit", dir / "r"});
        EXPECT_EQ(run.status, 1);
        const Facts facts = Junit(dir / "r");
        const std::string hungUp =
            board.Path() + ": the port hung up; nothing more can be received";
        EXPECT_EQ(Cases(facts),
                  (Facts{{"line 2: expect OK within 1000", "passed", ""},
                         {"line 3: expect MORE within 5000", "error", hungUp},
                         {"line 4: refute ERR within 1000", "skipped", "not run: " + hungUp}}));
        EXPECT_EQ(Of(facts, "suite")[0][3], "1");
    }
    {
        AnsweringBoard board(AnswerOk);
        ReportDir dir;
        ScriptFile script("RST\nexpect OK\ntest Soak\nwait 60000\nexpect OK\n");
        ChildProcess child(BREVIKON_CLI_PATH,
                           {"--port", board.Path(), "--junit", dir / "r", "script", script.Path()});
        ASSERT_TRUE(child.WaitForOutput("OK[0D]\n== Soak\n", 10s));
        child.Signal(SIGTERM);
        const ProcessRun run = child.Wait();
        EXPECT_EQ(run.status, 128 + SIGTERM);
        const Facts facts = Junit(dir / "r");
        EXPECT_EQ(Cases(facts),
                  (Facts{{"line 2: expect OK within 1000", "passed", ""},
                         {"Soak (line 4)", "error", "ended by signal 15"},
                         {"Soak (line 5)", "skipped", "not run: ended by signal 15"}}));
        EXPECT_EQ(Of(facts, "out"), (Facts{{":0Freboot*65[0D]"}, {"OK[0D]"}, {"== Soak"}}));
        EXPECT_EQ(dir.Names(), std::vector<std::string>{"r"});
    }
}

// A report that cannot be written is found before the port opens.
TEST(CliJunit, AReportThatCannotBeWrittenStopsTheRunBeforeItStarts) {
    AnsweringBoard board(AnswerOk);
    for (const std::string& path :
         {std::string("/nonexistent/r.xml"), std::string("/proc/r.xml"), std::string("/tmp")}) {
        SCOPED_TRACE(path);
        const auto [run, script] = RunWith(board, "RST\nexpect OK\n", {"--junit", path});
        EXPECT_EQ(run.status, 1);
        EXPECT_TRUE(run.err.starts_with("brevikon-cli: " + path + ": cannot write the report: "))
            << run.err;
        EXPECT_EQ(run.out, "");
    }
    EXPECT_TRUE(board.Frames().empty());
    const ProcessRun usage = RunCli({"--port", board.Path(), "--junit=", "script", "-"});
    EXPECT_EQ(usage.status, 2);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--junit", "r.xml", "RST"}, {"--port", board.Path(), "--tap", "monitor"}}) {
        const ProcessRun misuse = RunCli(args);
        EXPECT_EQ(misuse.status, 2) << misuse.err;
    }
}

// A script that cannot run leaves reports that say so, in place of an
// earlier run's, and is still a usage error.
TEST(CliJunit, AScriptThatDoesNotParseIsAnErrorInItsReports) {
    AnsweringBoard board(AnswerOk);
    ReportDir dir;
    const std::string report = dir / "r.xml";
    std::ofstream(report) << "a passing report of an earlier run";
    const auto [run, script] = RunWith(board, "RST\nwait soon\n", {"--junit", report, "--tap"});
    const std::string message = script + ":2: wait needs a number of milliseconds, not \"soon\"";
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, "brevikon-cli: " + message + "\n");
    EXPECT_TRUE(board.Frames().empty());
    const Facts facts = Junit(report);
    EXPECT_EQ(Cases(facts), (Facts{{"read " + script, "error", message}}));
    EXPECT_EQ(Of(facts, "text"), Facts{});
    const Facts tap = Tap(run.out);
    EXPECT_EQ(tap, (Facts{{"version", "13"},
                          {"test", "not ok", "1", "- read " + script},
                          {"yaml", "message", message},
                          {"yaml", "severity", "error"},
                          {"bailout", message},
                          {"plan", "1", "1"}}));
}

TEST(CliTap, ReadByTapParser) {
    AnsweringBoard board(ByCommand({{"rn", "OK\r"}, {"reboot", "ERR \"#1\"\\\r"}}));
    const ProcessRun pass = RunWith(board,
                                    "test Set #3 \\ more\n"
                                    "RNUM 3 42\n"
                                    "expect ^OK\n"
                                    "refute ERR within 200\n",
                                    {"--tap"})
                                .run;
    EXPECT_EQ(pass.status, 0) << pass.err;
    // Names read as JUnit's: only a '#' that would begin a directive is escaped.
    EXPECT_EQ(Tap(pass.out), (Facts{{"version", "13"},
                                    {"test", "ok", "1", "- Set #3 \\ more (line 3)"},
                                    {"test", "ok", "2", "- Set #3 \\ more (line 4)"},
                                    {"plan", "2", "2"}}));

    const ProcessRun fail = RunWith(board,
                                    "RST\n"
                                    "refute ^ERR within 5000\n"
                                    "RNUM 1 1\n"
                                    "expect OK\n",
                                    {"--tap"})
                                .run;
    EXPECT_EQ(fail.status, 3);
    EXPECT_EQ(Tap(fail.out),
              (Facts{{"version", "13"},
                     {"test", "not ok", "1", "- line 2: refute ^ERR within 5000"},
                     {"yaml", "message", "a line matching /^ERR/ came within 5000 ms"},
                     {"yaml", "received", "ERR \"#1\"\\[0D]"},
                     {"yaml", "severity", "fail"},
                     {"test", "ok", "2", "- line 4: expect OK within 1000", "skip",
                      "not run: the script stopped at a failed check"},
                     {"plan", "2", "2"}}));
}

// With --timestamps every check's block holds its time; a signal bails out.
TEST(CliTap, TimesAndASignal) {
    AnsweringBoard board([](const std::string&) {
        std::this_thread::sleep_for(150ms);
        return Answers({"OK\r"});
    });
    ScriptFile script("RST\nexpect OK\nwait 60000\nexpect OK\n");
    const Clock::time_point start = Clock::now();
    ChildProcess child(BREVIKON_CLI_PATH,
                       {"--port", board.Path(), "--tap", "--timestamps", "script", script.Path()});
    ASSERT_TRUE(child.WaitForOutput("  ...\n", 10s));
    child.Signal(SIGTERM);
    const ProcessRun run = child.Wait();
    const auto ran = Since(start);
    EXPECT_EQ(run.status, 128 + SIGTERM);
    Facts facts = Tap(run.out);
    // The times, each a number of milliseconds within the run. (The board's
    // 150 ms bound nothing below: on a busy machine the program may be held
    // up between sending the frame and noting the time.)
    std::vector<int> times;
    for (auto& fact : facts)
        if (fact.size() == 3 && fact[1] == "duration_ms")
            times.push_back(std::stoi(fact[2])), fact[2] = "N";
    ASSERT_EQ(times.size(), 2u) << run.out;
    for (int ms : times) {
        EXPECT_GE(ms, 0);
        EXPECT_LE(ms, std::chrono::duration_cast<std::chrono::milliseconds>(ran).count());
    }
    EXPECT_EQ(facts, (Facts{{"version", "13"},
                            {"test", "ok", "1", "- line 2: expect OK within 1000"},
                            {"yaml", "duration_ms", "N"},
                            {"test", "not ok", "2", "- line 3: wait 60000"},
                            {"yaml", "duration_ms", "N"},
                            {"yaml", "message", "ended by signal 15"},
                            {"yaml", "severity", "error"},
                            {"test", "ok", "3", "- line 4: expect OK within 1000", "skip",
                             "not run: ended by signal 15"},
                            {"bailout", "ended by signal 15"},
                            {"plan", "3", "3"}}))
        << run.out;
}

// Each received line shows the time since the frame was sent, in a script
// and after one frame sent from the command line alike.
TEST(CliTimestamps, ReceivedLinesShowTheReplyTime) {
    AnsweringBoard board([](const std::string&) {
        std::this_thread::sleep_for(200ms);
        return Answers({"OK\r", "LATE\r"});
    });
    const ProcessRun runs[] = {
        RunWith(board, "RST\nexpect OK\nexpect LATE\n", {"--timestamps"}).run,
        RunCli({"--port", board.Path(), "--timestamps", "--listen", "1000", "RST"}),
    };
    // The milliseconds of the day a line's local time gives.
    const auto msOfDay = [](const std::string& line) {
        return ((std::stoi(line.substr(11, 2)) * 60 + std::stoi(line.substr(14, 2))) * 60 +
                std::stoi(line.substr(17, 2))) * 1000 + std::stoi(line.substr(20, 3));
    };
    for (const ProcessRun& run : runs) {
        EXPECT_EQ(run.status, 0) << run.err;
        const std::vector<std::string> stamped = Lines(run.out);
        const std::vector<std::string> lines = WithoutTimestamps(stamped);
        ASSERT_EQ(lines.size(), 3u) << run.out;
        EXPECT_EQ(lines[0], ":0Freboot*65[0D]");
        std::smatch ok, late;
        ASSERT_TRUE(std::regex_match(lines[1], ok, std::regex(R"(OK\[0D\]  \+(\d+) ms)")))
            << lines[1];
        ASSERT_TRUE(std::regex_match(lines[2], late, std::regex(R"(LATE\[0D\]  \+(\d+) ms)")))
            << lines[2];
        // The reply time runs from the frame's sending, which comes after
        // the frame is shown, to the reply's line: at most the time between
        // the two lines' own times (the board's 200 ms bound nothing on a
        // busy machine, where the program may be held up between writing
        // the frame and noting the time).
        const int between = (msOfDay(stamped[1]) - msOfDay(stamped[0]) + 86400000) % 86400000;
        EXPECT_LE(std::stoi(ok[1]), between + 1) << run.out;
        // Read in one go when the program was held up, the two may share a time.
        EXPECT_GE(std::stoi(late[1]), std::stoi(ok[1]));
    }
}

struct RefuteCase {
    std::string name;
    std::vector<std::string> answer;  // to every frame
    std::string script;
    int status;
    std::string err;        // "FILE" for the script's path
    std::string only = "";  // when given, only frames that begin so are answered
};

TEST(CliRefute, PassesFailsOnAnAnswerAndFailsEarly) {
    const RefuteCase cases[] = {
        {"passes when nothing matches", {"OK\r"}, "RST\nrefute ERR within 300\n", 0, ""},
        // A refute whose time would outlast the test's 20 s: only failing at
        // once ends it in time.
        {"fails at once",
         {"OK\r", "ERR CHECKSUM\r"},
         "RST\nrefute ^ERR within 60000\n",
         3,
         "FILE:2: a line matching /^ERR/ came within 60000 ms: ERR CHECKSUM[0D]\n"},
        {"sees the lines since the frame",
         {"ERR\r"},
         "RST\nwait 300\nrefute ERR within 0\n",
         3,
         "FILE:3: a line matching /ERR/ came within 0 ms: ERR[0D]\n"},
        {"not the lines before the frame",
         {"ERR\r"},
         "RST\nwait 300\nRNG 1\nrefute ERR within 300\n",
         0,
         "",
         ":0Freboot"},
        // A refute uses no line up: an expect after it still finds the line
        // that came while it looked.
        {"leaves lines for the expect after it",
         {"OK\r"},
         "RST\nrefute ERR within 3000\nexpect ^OK within 0\n",
         0,
         ""},
        {"after an expect, sees what the expect left",
         {"A\r", "B\r"},
         "RST\nexpect A\nrefute B within 500\n",
         3,
         "FILE:3: a line matching /B/ came within 500 ms: B[0D]\n"},
    };
    for (const RefuteCase& c : cases) {
        SCOPED_TRACE(c.name);
        AnsweringBoard board([&c](const std::string& frame) {
            return frame.starts_with(c.only) ? c.answer : std::vector<std::string>{};
        });
        const auto [run, script] = RunWith(board, c.script, {});
        EXPECT_EQ(run.status, c.status);
        std::string err = c.err;
        if (const auto at = err.find("FILE"); at != std::string::npos) err.replace(at, 4, script);
        EXPECT_EQ(run.err, err);
    }
}

// What a wait receives is kept only as far as the checks after it will
// match it: the expects after a wait still take the lines they would have
// taken from the whole of it, in order.
TEST(CliWait, KeepsWhatTheChecksAfterItMatch) {
    const struct {
        std::string name;
        std::vector<std::string> answer;
        std::string checks;
        int status;
    } cases[] = {
        {"each expect takes the first line it matches",
         {"B\r", "A\r", "x\r", "B\r"},
         "expect ^A within 0\nexpect ^B within 0\n",
         0},
        {"a line used up is gone",
         {"B\r", "A\r", "x\r"},
         "expect ^A within 0\nexpect ^B within 0\n",
         3},
        {"a refute after an expect sees the lines after its match",
         {"E\r", "A\r", "x\r"},
         "expect ^A within 0\nrefute ^E within 0\n",
         0},
        {"and a line after an expect's line",
         {"A\r", "B\r", "E\r"},
         "expect ^A within 0\nrefute ^E within 0\nexpect ^B within 0\n",
         3},
        {"a refute first sees every line",
         {"A\r", "E\r"},
         "refute ^E within 0\nexpect ^A within 0\n",
         3},
        {"settings between do not matter",
         {"x\r", "A\r"},
         "addr 15\ntest T\nbright 3\nexpect ^A within 0\n",
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The lines in one write, so that the wait needs only the board's
        // first answer, also on a busy machine.
        std::string lines;
        for (const std::string& line : c.answer) lines += line;
        AnsweringBoard board([&lines](const std::string&) { return std::vector<std::string>{lines}; });
        const auto [run, script] = RunWith(board, "RST\nwait 2000\n" + c.checks, {});
        EXPECT_EQ(run.status, c.status) << run.err;
    }
}

// More comes during a wait than is ever kept (17 MiB of lines no check
// looks for): the line a later expect needs, which came first, is still
// there for it. The wait is long enough for a machine whose cores are busy
// with other work to take the whole flood in (an expect would use up the
// line, so nothing but a wait can stand there).
TEST(CliWait, AFloodDoesNotPushOutTheLineALaterCheckNeeds) {
#ifdef BREVIKON_SANITIZED
    GTEST_SKIP() << "the sanitizers take the flood in too slowly for the wait";
#endif
    AnsweringBoard board(Silent);
    ScriptFile script("RST\nwait 30000\nexpect ^MARK within 0\n");
    ReportDir dir;
    ChildProcess child(BREVIKON_CLI_PATH,
                       {"--port", board.Path(), "--junit", dir / "r.xml", "script", script.Path()});
    const Clock::time_point start = Clock::now();
    while (board.Frames().empty() && Since(start) < 60s) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(board.Frames().size(), 1u);
    board.Send("MARK\r");
    std::string flood;
    while (flood.size() < (17u << 20)) flood += std::string(1000, 'x') + "\r";
    board.Send(flood);
    const ProcessRun run = child.Wait();
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_GE(run.out.size(), flood.size());
    // The report's transcript is its newest 8 MiB, and says what it left out.
    EXPECT_LT(std::filesystem::file_size(dir / "r.xml"), 9u << 20);
    const Facts facts = Junit(dir / "r.xml");
    EXPECT_EQ(Cases(facts), (Facts{{"line 3: expect ^MARK within 0", "passed", ""}}));
    const Facts out = Of(facts, "out");
    ASSERT_GT(out.size(), 1000u);
    EXPECT_TRUE(std::regex_match(out.front()[0],
                                 std::regex(R"(\(\d+ earlier lines of the transcript left out\))")))
        << out.front()[0];
}

// A line that never goes quiet (a line every 20 ms): the drain fails at its
// bound instead of hanging.
TEST(CliDrain, ALineThatIsNeverQuietFailsAtTheBound) {
    AnsweringBoard board(Silent);
    ReportDir dir;
    ScriptFile script("RST\ndrain 500 within 2000\nRST\n");
    ChildProcess child(BREVIKON_CLI_PATH,
                       {"--port", board.Path(), "--junit", dir / "r.xml", "script", script.Path()});
    // Only once the port is raw: a terminal's echo would send it back.
    ASSERT_TRUE(WaitUntilHeld(board.Slave(), child.Pid()));
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
        while (!stop) {
            board.Send("TICK\r");
            std::this_thread::sleep_for(20ms);
        }
    });
    const ProcessRun run = child.Wait();
    stop = true;
    chatter.join();
    EXPECT_EQ(run.status, 3);
    EXPECT_EQ(run.err, NoCheckWarning(script.Path()) + script.Path() +
                           ":2: the line did not go quiet for 500 ms within 2000 ms\n");
    // The frames it sent (once the port is closed, the terminal's echo
    // sends the chatter back too).
    const std::vector<std::string> frames = board.Frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(),
                            [](const std::string& frame) { return frame.starts_with(":"); }),
              1);
    const Facts facts = Junit(dir / "r.xml");
    EXPECT_EQ(Cases(facts), (Facts{{"line 2: drain 500 within 2000", "failure",
                                    "the line did not go quiet for 500 ms within 2000 ms"}}));
    const Facts text = Of(facts, "text");
    ASSERT_GE(text.size(), 10u);
    EXPECT_EQ(text.back()[1], "TICK[0D]");
}

}  // namespace
}  // namespace brevikon::test
