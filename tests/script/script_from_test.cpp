// SPDX-License-Identifier: GPL-3.0-or-later
// A command log read back as a script: what it writes is read with the
// script parser and built again with brevikon-cli's own frame builder, so a
// frame comes back only as the very bytes the log sent, and an expect
// matches its line and nothing else.
#include "script/script_from.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/args.h"
#include "script/build_frame.h"
#include "script/script.h"
#include "protocol/cp1251.h"
#include "protocol/frame.h"

namespace brevikon::script {
namespace {

using Kind = ScriptStep::Kind;

// The log line (UTF-8, as the window shows it) of brevikon-cli's arguments.
std::string LoggedFrame(const std::vector<std::string>& args) {
    std::vector<const char*> pointers;
    for (const std::string& arg : args) pointers.push_back(arg.c_str());
    return Cp1251ToUtf8(BuildFrame(cli::ParseArgs(pointers)).logLine);
}

LogLine Logged(std::string text, std::optional<std::int64_t> ms = std::nullopt, int number = 0) {
    return {LogLine::Kind::Logged, std::move(text), ms, number};
}

std::string ScriptOf(const std::vector<LogLine>& lines) {
    ScriptWriter writer;
    for (const LogLine& line : lines) writer.Add(line);
    return writer.Take();
}

// The log lines of the frames a script sends, as the script runs them from
// brevikon-cli's defaults; a DT is built at `dtTime`.
std::vector<std::string> FramesSent(const std::string& script, const LocalTime& dtTime = {}) {
    CliOptions options;
    options.time = dtTime;
    std::vector<std::string> frames;
    for (const ScriptStep& step : ParseScript(script, "made.script")) {
        switch (step.kind) {
            case Kind::Addr:
                options.addrText = step.text;
                break;
            case Kind::Proto:
                options.proto = step.proto;
                break;
            case Kind::Bright:
                options.brightPosition = step.bright;
                break;
            case Kind::Command:
                options.command = step.command;
                options.fields = step.fields;
                frames.push_back(Cp1251ToUtf8(BuildFrame(options).logLine));
                break;
            default:
                break;
        }
    }
    return frames;
}

// A log line as the log shows it: CR and LF inside it as "[0D]", "[0A]".
std::string Bracketed(std::string line) {
    for (std::size_t at; (at = line.find_first_of("\r\n")) != std::string::npos;)
        line.replace(at, 1, line[at] == '\r' ? "[0D]" : "[0A]");
    return line;
}

std::vector<ScriptStep> Steps(const std::string& script) {
    return ParseScript(script, "made.script");
}

// Every way the window or brevikon-cli writes a frame comes back as the
// command that sends those bytes again, the settings it needs written
// where they change; the script starts from --addr 5 --proto NONE and
// still sends the same, since it sets what it needs itself.
TEST(ScriptFrom, FramesComeBackAsTheCommandsThatSendThem) {
    const std::vector<std::vector<std::string>> commands = {
        {"RNUM", "3", "42"},
        {"RNUM", "-3", "-42"},
        {"--addr", "-1", "RST"},
        {"--addr", "300", "--proto", "ZARVO_CRC16", "EENUM", "2147483647", "-2147483648"},
        {"--proto", "NONE", "EECONSTG", "7"},
        {"--proto", "7", "NVNG", "1"},
        {"RSTR", "2", "1", "T=12:30*5"},
        {"RSTRS", "0", "0", ""},
        {"NVSTR", "1", "2", "two  words, \"quoted\" and a \\ backslash"},
        {"EESTR", "1", "0", "Привет, мир"},
        {"RSTR", "1", "0", "#. and #+ as typed"},
        {"RSTR", "1", "0", " [41] looks like a byte"},
        {"RSTR", "1", "0", "a\tb"},
        {"Mode", "3"},
        {"Bright"},
        {"--bright", "0", "Bright"},
        {"--bright", "100", "Bright"},
        {"--bright", "100", "Bright"},
        {"SetCfg", "7", "2"},
        {"--proto", "ZARVO_CRC16", "SetCfg", "256", "3"},
        {"SetCfg", "4096", "65535"},
        {"--addr", "16", "RNUM", "1", "1"},
    };
    std::vector<LogLine> log;
    std::vector<std::string> sent;
    for (const auto& args : commands) {
        sent.push_back(LoggedFrame(args));
        log.push_back(Logged(sent.back()));
    }
    const std::string script = ScriptOf(log);
    EXPECT_EQ(FramesSent("addr 5\nproto NONE\n" + script), sent) << script;
    // Each setting is written once for a run of frames that share it.
    EXPECT_EQ(script.find("bright 100\nBright\nBright\n") != std::string::npos, true) << script;

    // DT sends the time the script runs at; built at the logged time, it is
    // the logged frame.
    const LocalTime when{2026, 3, 15, 12, 34, 56};
    const std::string dt = LoggedFrame({"--time", "2026-03-15 12:34:56", "DT"});
    const std::string dtScript = ScriptOf({Logged(dt)});
    EXPECT_EQ(FramesSent(dtScript, when), std::vector<std::string>{dt}) << dtScript;
    EXPECT_NE(dtScript.find("2026-03-15 12:34:56"), std::string::npos) << dtScript;
}

// A logged frame that is not one, or that no command builds again byte for
// byte, stays a comment with the reason; so do the lines received after it,
// since the script sends nothing they could answer.
TEST(ScriptFrom, FramesThatDoNotComeBackStayCommentsWithTheirReason) {
    struct Case {
        std::string line;
        std::string reason;
    };
    const Case cases[] = {
        {":0Fxyz[0D]", "unknown command \"xyz\""},
        {":[0D]", "no address"},
        {":0Frn3=42*00[0D]", "a wrong trailer, 90 would be right"},
        {":0Frn3=42*1234[0D]", "a wrong trailer"},
        {":0Frn3=[0D]", "value missing"},
        // Written short, the address is built again with two digits.
        {CompleteFrame(":Frn3=42", pvCs8).logLine, "not the same frame"},
        // A leading zero in a number is read, and not written again.
        {":0Frn03=42[0D]", "not the same frame"},
        {CompleteFrame(":0Fbr=200", pvCs8).logLine, "brightness 200 is no slider position"},
        {":0Frn3=42 *90[0D]", "not a frame"},
        // A line break in a text would make two script lines of one frame.
        {Bracketed(CompleteFrame(":0Frs1=0,a\nRST", pvCs8).logLine), "line break"},
        {Bracketed(CompleteFrame(":0Frs1=0,a\rRST", pvCrc16).logLine), "line break"},
    };
    for (const Case& c : cases) {
        const std::string script =
            ScriptOf({Logged(LoggedFrame({"RNUM", "1", "1"})), Logged("OK[0D]"),
                      Logged(c.line, std::nullopt, 7), Logged("ERR COMMAND[0D]")});
        const std::vector<ScriptStep> steps = Steps(script);
        ASSERT_EQ(steps.size(), 4u) << script;  // addr, proto, RNUM, expect
        EXPECT_NE(script.find("# not sent ("), std::string::npos) << script;
        EXPECT_NE(script.find("): " + c.line + "\n"), std::string::npos) << script;
        EXPECT_NE(script.find(c.reason), std::string::npos) << c.line << "\n" << script;
        EXPECT_NE(script.find("# received after a frame not sent: ERR COMMAND[0D]"),
                  std::string::npos)
            << script;
    }
    // The notes name the line.
    ScriptWriter writer;
    writer.Add(Logged(":0Fxyz[0D]", std::nullopt, 12));
    const std::vector<ScriptWriter::Note> notes = writer.TakeNotes();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].number, 12);
    EXPECT_NE(notes[0].reason.find("unknown command"), std::string::npos);
    EXPECT_TRUE(writer.TakeNotes().empty());
}

// Each received line becomes an expect that matches that line as
// brevikon-cli shows it, and no other.
TEST(ScriptFrom, AnExpectMatchesExactlyItsLine) {
    const std::string lines[] = {
        "OK[0D]",          "ERR (a+b)*? ^$ | {1,2} . \\d [0A][0D]",
        "Привет, мир[0D]", "say \"hi\" \\\" \\\\ end",
        "  two  blanks  ", "# not a comment",
        "expect within 5", std::string(900, 'x'),
    };
    const std::string frame = LoggedFrame({"RNUM", "1", "1"});
    for (const std::string& line : lines) {
        const std::vector<ScriptStep> steps = Steps(ScriptOf({Logged(frame), Logged(line)}));
        ASSERT_EQ(steps.size(), 4u) << line;
        const ScriptStep& expect = steps.back();
        ASSERT_EQ(expect.kind, Kind::Expect) << line;
        EXPECT_EQ(expect.ms, kDefaultExpectMs) << "no times, no within: " << line;
        EXPECT_TRUE(expect.regex->Search(line)) << line;
        for (const std::string& other :
             {line + "x", "x" + line, line.substr(1), line.substr(0, line.size() - 1), line + "\n"})
            EXPECT_FALSE(expect.regex->Search(other)) << expect.pattern << " matches " << other;
        // Each character stands for itself alone, a metacharacter too.
        for (std::size_t i = 0; i < line.size(); ++i) {
            std::string other = line;
            other[i] = line[i] == 'Z' ? 'Y' : 'Z';
            EXPECT_FALSE(expect.regex->Search(other)) << expect.pattern << " matches " << other;
        }
    }
    // A byte the window showed as it came (DEL) is matched as brevikon-cli
    // shows it.
    const std::vector<ScriptStep> steps = Steps(ScriptOf({Logged(frame), Logged("a\x7F[0D]")}));
    EXPECT_TRUE(steps.back().regex->Search("a[7F][0D]"));
}

TEST(ScriptFrom, WithinHasAFloorAndAMargin) {
    const std::pair<std::int64_t, int> cases[] = {
        {0, 500},     {3, 500},        {200, 500},
        {201, 600},   {250, 600},      {1000, 2100},
        {1001, 2200}, {60000, 120100}, {1LL << 40, kMaxWithinMs},
    };
    for (const auto& [reply, within] : cases) EXPECT_EQ(WithinFor(reply), within) << reply;

    // Counted from the frame for the first reply, from the reply before for
    // the next; a time that goes back gives no within.
    const std::string frame = LoggedFrame({"RNUM", "1", "1"});
    const std::vector<ScriptStep> steps =
        Steps(ScriptOf({Logged(frame, 1000), Logged("A[0D]", 1003), Logged("B[0D]", 1903),
                        Logged("C[0D]", 1500), Logged(frame, 5000), Logged("D[0D]")}));
    std::vector<int> withins;
    for (const ScriptStep& step : steps)
        if (step.kind == Kind::Expect) withins.push_back(step.ms);
    EXPECT_EQ(withins, (std::vector<int>{500, 1900, kDefaultExpectMs, kDefaultExpectMs}));
}

// Lines nothing the script sends could bring, and lines no port wrote,
// stay as comments.
TEST(ScriptFrom, LinesNoFrameAnswersAndTypedLinesAreComments) {
    const std::string frame = LoggedFrame({"RNUM", "1", "1"});
    const std::string script = ScriptOf({Logged("HELLO[0D]"),
                                         {LogLine::Kind::Other, "typed by hand", std::nullopt, 0},
                                         Logged("   "),
                                         Logged(frame),
                                         Logged("OK[0D]")});
    EXPECT_EQ(script.substr(script.find("# received")),
              "# received before any frame was sent: HELLO[0D]\n"
              "# typed by hand\n"
              "addr 15\nproto ZARVO_CS8\nRNUM 1 1\nexpect ^OK\\[0D\\]$\n");
}

struct ReadCase {
    std::string name;
    std::string file;
    // Each line read: its kind ('L' logged, 'O' other), its text and its
    // time (-1: none).
    std::vector<std::tuple<char, std::string, std::int64_t>> lines;
};

TEST(ScriptFrom, SavedLogsAreReadWithOrWithoutTimes) {
    const std::int64_t kDay = 86400000;
    const ReadCase cases[] = {
        {"Save As without times; a received line that looks like a time stays whole",
         ":0Frn1=1*56[0D]\r\nOK[0D]\r\n\r\n12:00:00.000 x[0D]\n",
         {{'L', ":0Frn1=1*56[0D]", -1}, {'L', "OK[0D]", -1}, {'L', "12:00:00.000 x[0D]", -1}}},
        {"Save As with times and a typed line",
         "\xEF\xBB\xBFtyped\n12:00:00.000 :0Frn1=1*56[0D]\n12:00:00.020 OK[0D]\n",
         {{'O', "typed", -1}, {'L', ":0Frn1=1*56[0D]", 43200000}, {'L', "OK[0D]", 43200020}}},
        {"a session file with its heading, over midnight and a date line",
         "Brevikon session 2026-12-15 23:59:59 +0100\n23:59:59.900 :0Frn1=1*56[0D]\n"
         "2026-12-16\n00:00:00.100 OK[0D]\n2026-12-16 00:00:01.000 :0Frn1=1*56[0D]\n"
         "00:00:01.050 OK[0D]\n",
         {{'O', "Brevikon session 2026-12-15 23:59:59 +0100", -1},
          {'L', ":0Frn1=1*56[0D]", kDay - 100},
          {'O', "2026-12-16", -1},
          {'L', "OK[0D]", kDay + 100},
          {'L', ":0Frn1=1*56[0D]", 20803 * kDay + 1000},
          {'L', "OK[0D]", 20803 * kDay + 1050}}},
        {"Windows-1251 rather than UTF-8",
         "\xCF\xF0\xE8\xE2\xE5\xF2[0D]\n",
         {{'L', "Привет[0D]", -1}}},
    };
    for (const ReadCase& c : cases) {
        std::vector<std::tuple<char, std::string, std::int64_t>> read;
        ReadSavedLog(c.file, [&](const LogLine& line) {
            read.emplace_back(line.kind == LogLine::Kind::Logged ? 'L' : 'O', line.text,
                              line.ms.value_or(-1));
        });
        EXPECT_EQ(read, c.lines) << c.name;
    }
}

}  // namespace
}  // namespace brevikon::script
