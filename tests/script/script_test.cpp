// SPDX-License-Identifier: GPL-3.0-or-later
// Script lines and what they parse to, or the error with its line.
#include "script/script.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/settings.h"

namespace brevikon::script {
namespace {

using Kind = ScriptStep::Kind;

struct ParseCase {
    std::string line;
    Kind kind;
    std::vector<std::string> words;  // Command: caption and fields; others: what they hold
};

// One step, described as words so a table can say what it should be.
std::vector<std::string> Describe(const ScriptStep& step) {
    switch (step.kind) {
        case Kind::Command: {
            std::vector<std::string> words{std::string(Info(step.command).caption)};
            words.insert(words.end(), step.fields.begin(), step.fields.end());
            return words;
        }
        case Kind::Expect:
        case Kind::Refute:
            return {step.pattern, std::to_string(step.ms)};
        case Kind::Forbid:
            return {step.pattern};
        case Kind::Wait:
            return {std::to_string(step.ms)};
        case Kind::Drain:
            return {std::to_string(step.ms), std::to_string(step.limitMs)};
        case Kind::Addr:
        case Kind::Test:
            return {step.text};
        case Kind::Proto:
            return {std::to_string(step.proto)};
        case Kind::Bright:
            return {std::to_string(step.bright)};
    }
    return {};
}

TEST(ScriptParse, LinesAndWhatTheyParseTo) {
    const ParseCase cases[] = {
        {"RNUM 3 42", Kind::Command, {"RNUM", "3", "42"}},
        {"  rnum\t3   42  ", Kind::Command, {"RNUM", "3", "42"}},
        {"RST", Kind::Command, {"RST"}},
        {"RSTR 1 0 \"two words\"", Kind::Command, {"RSTR", "1", "0", "two words"}},
        {"RSTR 1 0 \"\"", Kind::Command, {"RSTR", "1", "0", ""}},
        {R"(RSTR 1 0 "say \"hi\" \\ ok")", Kind::Command, {"RSTR", "1", "0", R"(say "hi" \ ok)"}},
        // Outside quotes a backslash is a byte like any other; inside them it
        // stands alone unless a quote or a backslash follows.
        {R"(RSTR 1 0 a\b)", Kind::Command, {"RSTR", "1", "0", R"(a\b)"}},
        {R"(RSTR 1 0 "a\nb")", Kind::Command, {"RSTR", "1", "0", R"(a\nb)"}},
        {R"(RSTR 1 0 x"y z"w)", Kind::Command, {"RSTR", "1", "0", "xy zw"}},
        {"RSTR 1 0 #5:*", Kind::Command, {"RSTR", "1", "0", "#5:*"}},
        {"RSTR 1 0 Привет", Kind::Command, {"RSTR", "1", "0", "Привет"}},
        {"RNUM -3 \"\"", Kind::Command, {"RNUM", "-3", ""}},
        {"setcfg 3", Kind::Command, {"SetCfg", "3"}},
        {"expect OK", Kind::Expect, {"OK", "1000"}},
        {"expect ^OK\\[0D\\]$ within 250", Kind::Expect, {"^OK\\[0D\\]$", "250"}},
        {"EXPECT \"ERR [A-Z]+\" WITHIN 0", Kind::Expect, {"ERR [A-Z]+", "0"}},
        {"wait 500", Kind::Wait, {"500"}},
        {"wait 0", Kind::Wait, {"0"}},
        {"refute ERR", Kind::Refute, {"ERR", "1000"}},
        {"REFUTE \"^ERR [A-Z]+\" within 0", Kind::Refute, {"^ERR [A-Z]+", "0"}},
        {"forbid ^ERR", Kind::Forbid, {"^ERR"}},
        {"FORBID \"ERR [A-Z]+\"", Kind::Forbid, {"ERR [A-Z]+"}},
        // A drain's bound: ten times its quiet time, at least 5 s.
        {"drain", Kind::Drain, {"100", "5000"}},
        {"DRAIN 250", Kind::Drain, {"250", "5000"}},
        {"drain 0", Kind::Drain, {"0", "5000"}},
        {"drain 2000", Kind::Drain, {"2000", "20000"}},
        {"drain 2147483647", Kind::Drain, {"2147483647", "2147483647"}},
        {"drain 100 within 300", Kind::Drain, {"100", "300"}},
        {"drain 100 WITHIN 100", Kind::Drain, {"100", "100"}},
        {"test Display", Kind::Test, {"Display"}},
        {"test  \"Set #3\"   and  check ", Kind::Test, {"Set #3 and check"}},
        {"addr 3", Kind::Addr, {"3"}},
        {"addr \"\"", Kind::Addr, {""}},
        {"addr -1", Kind::Addr, {"-1"}},
        {"proto ZARVO_CRC16", Kind::Proto, {"3"}},
        {"proto none", Kind::Proto, {"0"}},
        {"proto 7", Kind::Proto, {"7"}},
        {"bright 0", Kind::Bright, {"0"}},
        {"bright 101", Kind::Bright, {"101"}},
        // Without POS it is the command, which takes no FIELD.
        {"Bright", Kind::Command, {"Bright"}},
        {"bright", Kind::Command, {"Bright"}},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.line);
        const std::vector<ScriptStep> steps = ParseScript(c.line, "t.script");
        ASSERT_EQ(steps.size(), 1u);
        EXPECT_EQ(steps[0].kind, c.kind);
        EXPECT_EQ(steps[0].line, 1);
        EXPECT_EQ(Describe(steps[0]), c.words);
    }
}

struct ErrorCase {
    std::string script;
    std::string error;  // what() must be this
};

TEST(ScriptParse, ErrorsNameTheFileAndTheLine) {
    const ErrorCase cases[] = {
        {"FOO 1", "s.txt:1: unknown command \"FOO\""},
        {"RST\nRNG 1 2", "s.txt:2: RNG takes at most 1 FIELD(s), got 2"},
        {"\n\n# note\nRSTR 1 0 \"open", "s.txt:4: a double quote is not closed"},
        {"RSTR 1 0 \"a\\\"", "s.txt:1: a double quote is not closed"},
        {"RSTR 1 0 a\rb", "s.txt:1: a line cannot hold a carriage return"},
        {"expect", "s.txt:1: usage: expect REGEX [within MS]"},
        {"expect OK within", "s.txt:1: usage: expect REGEX [within MS]"},
        {"expect OK in 5", "s.txt:1: usage: expect REGEX [within MS]"},
        {"expect OK within -5", "s.txt:1: within needs a number of milliseconds, not \"-5\""},
        {"expect OK within 5s", "s.txt:1: within needs a number of milliseconds, not \"5s\""},
        {"expect OK within 99999999999",
         "s.txt:1: within needs a number of milliseconds, not \"99999999999\""},
        {"expect OK K", "s.txt:1: usage: expect REGEX [within MS]"},
        {"wait", "s.txt:1: usage: wait MS"},
        {"wait 1 2", "s.txt:1: usage: wait MS"},
        {"wait x", "s.txt:1: wait needs a number of milliseconds, not \"x\""},
        {"wait +5", "s.txt:1: wait needs a number of milliseconds, not \"+5\""},
        {"drain 1 2", "s.txt:1: usage: drain [MS [within MAX]]"},
        {"drain within 5", "s.txt:1: usage: drain [MS [within MAX]]"},
        {"drain 100 within", "s.txt:1: usage: drain [MS [within MAX]]"},
        {"drain 100 within x", "s.txt:1: within needs a number of milliseconds, not \"x\""},
        {"drain 500 within 100", "s.txt:1: drain cannot go quiet for 500 ms within 100 ms"},
        {"refute", "s.txt:1: usage: refute REGEX [within MS]"},
        {"refute OK within", "s.txt:1: usage: refute REGEX [within MS]"},
        {"refute OK within -1", "s.txt:1: within needs a number of milliseconds, not \"-1\""},
        {"refute (a)\\1",
         "s.txt:1: not a regular expression (RE2 syntax): /(a)\\1/ "
         "(invalid escape sequence: \\1)"},
        {"test", "s.txt:1: usage: test NAME"},
        {"forbid", "s.txt:1: usage: forbid REGEX"},
        {"forbid ERR within 5", "s.txt:1: usage: forbid REGEX"},
        {"RST\nforbid (a)\\1",
         "s.txt:2: not a regular expression (RE2 syntax): /(a)\\1/ "
         "(invalid escape sequence: \\1)"},
        // A NUL is no text: a usage error at its line, never a 0x00 on the wire.
        {"RST\nRSTR 1 0 \"a" + std::string(1, '\0') + "b\"",
         "s.txt:2: a line cannot hold a NUL byte (at byte 12)"},
        {"# a" + std::string(1, '\0'), "s.txt:1: a line cannot hold a NUL byte (at byte 4)"},
        // A script with no step checks nothing and would pass: a mistake.
        {"", "s.txt: the script has no step (it is empty, or holds only comments)"},
        {"\n\n# only a comment\n  \n", "s.txt: the script has no step (it is empty, or holds only comments)"},
        {"drain soon", "s.txt:1: drain needs a number of milliseconds, not \"soon\""},
        // Only a byte-order mark at the very start is skipped.
        {"RST\n\xEF\xBB\xBFRST", "s.txt:2: unknown command \"\xEF\xBB\xBFRST\""},
        // What RE2 cannot do is refused before the port opens, at its line.
        {"RST\nexpect (a)\\1",
         "s.txt:2: not a regular expression (RE2 syntax): /(a)\\1/ "
         "(invalid escape sequence: \\1)"},
        {"expect O(?=K)",
         "s.txt:1: not a regular expression (RE2 syntax): /O(?=K)/ "
         "(invalid perl operator: (?=)"},
        {"expect (?<!x)K",
         "s.txt:1: not a regular expression (RE2 syntax): /(?<!x)K/ "
         "(invalid perl operator: (?<)"},
        {"addr", "s.txt:1: usage: addr TEXT"},
        {"addr 1 2", "s.txt:1: usage: addr TEXT"},
        {"proto CRC",
         "s.txt:1: proto must be NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an "
         "integer, not \"CRC\""},
        {"bright 102", "s.txt:1: bright must be a slider position from 0 to 101, not \"102\""},
        {"RNUM 1\nexpect ok\n  bright 1 2", "s.txt:3: usage: bright POS"},
        {"expect " + std::string(10000, '('),
         "s.txt:1: a REGEX may have at most 1000 bytes, this one has 10000"},
        // RE2's memory for one pattern is bounded; refused at once, not
        // compiled for a tenth of a second and hundreds of kilobytes.
        {"RST\nexpect \\pL{100}",
         "s.txt:2: a REGEX may take at most 1 MiB compiled, /\\pL{100}/ takes more"},
        {"expect \"\\pL{1000}\"",
         "s.txt:1: a REGEX may take at most 1 MiB compiled, /\\pL{1000}/ takes more"},
        // A script is UTF-8: Windows-1251 text (Notepad's "ANSI" on a
        // Russian system) and UTF-16 (its "Unicode") are named as such.
        {"RST\nRSTR 1 1 \xCF\xF0\xE8\xE2\xE5\xF2",
         "s.txt:2: the line is not UTF-8 text (byte 0xCF at byte 10); a script is UTF-8: save it "
         "as UTF-8"},
        {"# \xE7\xE0\xEC\xE5\xF2\xEA\xE0\nRST",
         "s.txt:1: the line is not UTF-8 text (byte 0xE7 at byte 3); a script is UTF-8: save it "
         "as UTF-8"},
        {"expect \xC0",
         "s.txt:1: the line is not UTF-8 text (byte 0xC0 at byte 8); a script is "
         "UTF-8: save it as UTF-8"},
        {std::string("\xFF\xFER\0S\0T\0\n\0", 10),
         "s.txt:1: the script is UTF-16 text; a script is UTF-8: save it as UTF-8"},
        {std::string("\xFE\xFF\0R\0S\0T\0\n", 10),
         "s.txt:1: the script is UTF-16 text; a script is UTF-8: save it as UTF-8"},
        {std::string("R\0S\0T\0\n\0", 8),
         "s.txt:1: the script is UTF-16 text; a script is UTF-8: save it as UTF-8"},
        // A TEXT goes out in Windows-1251; what it lacks is not sent as '?'.
        {"RSTR 1 1 \"snow ☃\"",
         "s.txt:1: TEXT \"snow ☃\" holds U+2603, which Windows-1251, the board's character set, "
         "lacks"},
        {"RST\nEESTR 1 1 日本",
         "s.txt:2: TEXT \"日本\" holds U+65E5, which Windows-1251, the board's character set, "
         "lacks"},
    };
    for (const ErrorCase& c : cases) {
        SCOPED_TRACE(c.script);
        try {
            ParseScript(c.script, "s.txt");
            ADD_FAILURE() << "no error";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(ScriptParse, BadRegexIsASyntaxError) {
    for (const std::string& line :
         std::vector<std::string>{"expect (", "expect [a-", "expect a{2,1}", "expect \\",
                                  "expect " + std::string(500, '('),
                                  // Heavy ones, which are compiled only when a run uses them.
                                  "expect \\pL{20}(", "forbid [\\pL\\pN]{30}\\1",
                                  "refute (?i)\\pL{15}(?=x)", "expect \\pL{20}x{2,1}",
                                  "refute \\pL{20}a**"}) {
        SCOPED_TRACE(line);
        try {
            ParseScript("RST\n" + line, "s");
            ADD_FAILURE() << "no error";
        } catch (const UsageError& e) {
            EXPECT_TRUE(
                std::string(e.what()).starts_with("s:2: not a regular expression (RE2 syntax): /"))
                << e.what();
        }
    }
}

TEST(ScriptParse, SkipsBlankAndCommentLinesAndCountsEveryLine) {
    const std::string script =
        "# set up\r\n"
        "\r\n"
        "   \t\n"
        "  # indented comment\n"
        "addr 3\r\n"
        "RNUM 1 2\n"
        "expect OK\n"
        "wait 10";  // no line end at the end
    const std::vector<ScriptStep> steps = ParseScript(script, "s");
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[0].kind, Kind::Addr);
    EXPECT_EQ(steps[0].line, 5);
    EXPECT_EQ(steps[0].text, "3");  // the CR of CR LF is not part of the line
    EXPECT_EQ(steps[1].line, 6);
    EXPECT_EQ(steps[2].line, 7);
    EXPECT_EQ(steps[3].line, 8);
    EXPECT_EQ(steps[3].ms, 10);
}

// RE2 syntax, searched anywhere in the whole line: ^ and $ are the line's
// real start and end, however long it is.
TEST(ScriptParse, ExpectSearchesTheWholeLineWithRe2Syntax) {
    const std::vector<ScriptStep> steps = ParseScript(
        "expect K\\[0D\\]\nexpect ^(?:ERR|OK)\\[0D\\]$\nexpect \\d{2}\nexpect END\\[0D\\]$\n"
        "expect (?i)привет\nexpect ^\\[1B\\]\\[7F\\]$",
        "s");
    ASSERT_EQ(steps.size(), 6u);
    const std::string longLine = std::string(100000, 'x') + "END[0D]";
    const struct {
        std::size_t step;
        std::string line;
        bool matches;
    } cases[] = {
        {0, "OK[0D]", true},        {1, "OK[0D]", true}, {1, " OK[0D]", false},
        {1, "OK[0D]\n", false},     {2, "a42b", true},   {3, longLine, true},
        {3, longLine + " ", false}, {4, "ПРИВЕТ", true}, {5, "[1B][7F]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(steps[c.step].pattern + " on " + c.line.substr(0, 40));
        EXPECT_EQ(steps[c.step].regex->Search(c.line), c.matches);
    }
}

// Each distinct pattern is compiled once, however often it stands in the
// script: 10000 lines of a heavy one take one compiled pattern.
TEST(ScriptParse, IdenticalPatternsAreCompiledOnce) {
    std::string script;
    for (int i = 0; i < 10000; ++i) script += i % 2 ? "expect \\pL{20}\n" : "expect OK\n";
    const std::vector<ScriptStep> steps = ParseScript(script, "s");
    ASSERT_EQ(steps.size(), 10000u);
    for (std::size_t i = 2; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(steps[i].regex.get(), steps[i % 2].regex.get());
    }
    EXPECT_NE(steps[0].regex.get(), steps[1].regex.get());
    EXPECT_TRUE(steps[9999].regex->Search("ÀÁВГ" + std::string(16, 'z')));
    // Scripts of a usual kind stay well within the limit: thousands of
    // distinct patterns and tens of thousands of steps.
    std::string large;
    for (int i = 0; i < 5000; ++i)
        large += "RNUM " + std::to_string(i) + " 1\nexpect ^OK" + std::to_string(i) +
                 "\\[0D\\]$ within 100\n";
    EXPECT_EQ(ParseScript(large, "s").size(), 10000u);
}

// Heavy patterns known to fit are read when the script is checked and
// compiled when first searched; each lets its program go after its last
// check, a forbid's never (it watches to the end of the run).
TEST(ScriptParse, HeavyPatternsAreCompiledWhenFirstUsed) {
    std::string script;
    for (int i = 0; i < 1000; ++i) script += "RST\nexpect \\pL{20}" + std::to_string(i) + "\n";
    script += "forbid \\pL{20}9\nrefute \\pL{20}0\nexpect ^OK\n";
    const std::vector<ScriptStep> steps = ParseScript(script, "s");
    ASSERT_EQ(steps.size(), 2003u);
    const ScriptStep& first = steps[1];  // \pL{20}0, used again at the end
    const ScriptStep& forbid = steps[2000];
    EXPECT_EQ(forbid.regex.get(), steps[19].regex.get());
    for (const ScriptStep* step : {&first, &forbid, &steps[3]}) {
        EXPECT_TRUE(step->regex->CompiledLater()) << step->pattern;
        EXPECT_FALSE(step->regex->Compiled()) << step->pattern;
    }
    EXPECT_FALSE(steps[2002].regex->CompiledLater());  // ^OK: compiled at once
    EXPECT_FALSE(first.releaseAfter);
    EXPECT_TRUE(steps[2001].releaseAfter);
    EXPECT_TRUE(steps[3].releaseAfter);
    EXPECT_FALSE(steps[19].releaseAfter);
    EXPECT_FALSE(forbid.releaseAfter);

    const std::string letters = "abcdefghijklmnopqrsТ";
    EXPECT_TRUE(first.regex->Search(letters + "0"));
    EXPECT_TRUE(first.regex->Compiled());
    EXPECT_FALSE(first.regex->Search(letters.substr(1) + "0"));
    first.regex->Release();
    EXPECT_FALSE(first.regex->Compiled());
    EXPECT_TRUE(first.regex->Search("x" + letters + "0y"));
}

// A number read only as far as it goes is noted with its line; a script
// whose numbers are whole gets no note.
TEST(ScriptParse, NumbersReadInPartAreNoted) {
    std::vector<std::string> notes;
    ParseScript(
        "RNUM 1 2\naddr 3\xC2\xA0\nRNUM \xC2\xA0"
        "4 5x\nSetCfg 1 2\nRSTR 1 1 x5",
        "s", &notes);
    EXPECT_EQ(notes, (std::vector<std::string>{
                         "s:2: addr \"3\xC2\xA0\" reads as 3: the number ends at U+00A0",
                         "s:3: INDEX \"\xC2\xA0"
                         "4\" reads as 0: the number ends at U+00A0",
                         "s:3: VALUE \"5x\" reads as 5: the number ends at U+0078",
                     }));
}

// A leading byte-order mark (editors on Windows write one) is no part of the
// first line.
TEST(ScriptParse, SkipsALeadingByteOrderMark) {
    const std::vector<ScriptStep> steps = ParseScript("\xEF\xBB\xBFRNUM 1 2\r\nexpect OK", "s");
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_EQ(steps[0].kind, Kind::Command);
    EXPECT_EQ(steps[0].command, Command::RNUM);
    EXPECT_EQ(steps[1].line, 2);
    EXPECT_THROW(ParseScript("\xEF\xBB\xBF", "s"), UsageError);
}

}  // namespace
}  // namespace brevikon::script
