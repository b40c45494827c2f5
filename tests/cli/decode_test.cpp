// SPDX-License-Identifier: GPL-3.0-or-later
// brevikon-cli decode as a process: log lines on standard input, one JSON
// object per line on standard output.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/cli/child_process.h"

namespace {

using brevikon::test::ChildProcess;
using brevikon::test::ProcessRun;

ProcessRun Decode(const std::string& input) {
    ChildProcess child(BREVIKON_CLI_PATH, {"decode"}, input);
    return child.Wait();
}

struct DecodeCase {
    std::string line;  // one line of input
    std::string json;  // the object printed for it
};

// The frames of the command set's worked examples, as the log shows them.
TEST(CliDecode, WorkedExamples) {
    const DecodeCase cases[] = {
        {":0Frn3=42*90[0D]",
         R"({"line": ":0Frn3=42*90[0D]", "addr": 15, "command": "RNUM", "fields": ["3", "42"], "trailer": "cs8", "valid": true})"},
        {":0Frn3=42*9306[0D]",
         R"({"line": ":0Frn3=42*9306[0D]", "addr": 15, "command": "RNUM", "fields": ["3", "42"], "trailer": "crc16", "valid": true})"},
        {":0Frn3=42[0D]",
         R"({"line": ":0Frn3=42[0D]", "addr": 15, "command": "RNUM", "fields": ["3", "42"], "trailer": "none", "valid": true})"},
        {":0Frs2=1,T=12#.30#+5*B6[0D]",
         R"({"line": ":0Frs2=1,T=12#.30#+5*B6[0D]", "addr": 15, "command": "RSTR", "fields": ["2", "1", "T=12:30*5"], "trailer": "cs8", "valid": true})"},
        {":0Frs1=0,Привет*E9[0D]",
         R"({"line": ":0Frs1=0,Привет*E9[0D]", "addr": 15, "command": "RSTR", "fields": ["1", "0", "Привет"], "trailer": "cs8", "valid": true})"},
        {":FFFFFFFFrn3=42*6DE2[0D]",
         R"({"line": ":FFFFFFFFrn3=42*6DE2[0D]", "addr": -1, "command": "RNUM", "fields": ["3", "42"], "trailer": "crc16", "valid": true})"},
        {":0Fcfg=0F00*1D[0D]",
         R"({"line": ":0Fcfg=0F00*1D[0D]", "addr": 15, "command": "SetCfg", "fields": ["15", "0"], "trailer": "cs8", "valid": true})"},
        {":0Fbr=auto*A4[0D]",
         R"({"line": ":0Fbr=auto*A4[0D]", "addr": 15, "command": "Bright", "fields": ["auto"], "trailer": "cs8", "valid": true})"},
        {":0Fbr=50*50[0D]",
         R"({"line": ":0Fbr=50*50[0D]", "addr": 15, "command": "Bright", "fields": ["50"], "trailer": "cs8", "valid": true})"},
        {":0Fdt=00000000*13DA[0D]",
         R"({"line": ":0Fdt=00000000*13DA[0D]", "addr": 15, "command": "DT", "fields": ["2000-01-01 00:00:00"], "trailer": "crc16", "valid": true})"},
        {":12Creboot*95[0D]",
         R"({"line": ":12Creboot*95[0D]", "addr": 300, "command": "RST", "fields": [], "trailer": "cs8", "valid": true})"},
        {":0Frng7*58",
         R"({"line": ":0Frng7*58", "addr": 15, "command": "RNG", "fields": ["7"], "trailer": "cs8", "valid": true})"},
    };
    std::string input, expected;
    for (const DecodeCase& c : cases) {
        input += c.line + "\n";
        expected += c.json + "\n";
    }
    const ProcessRun run = Decode(input);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, expected);
}

TEST(CliDecode, ExitStatus3WhenALineIsNoRightFrame) {
    const struct {
        std::string input;
        int status;
    } cases[] = {
        {"", 0},
        {"\n\r\n\r", 0},
        {":0Frn3=42*90[0D]\r\n:0Freboot*65\r", 0},
        {":0Frn3=42*90[0D]\n:0Frn3=42*91[0D]\n", 3},  // a wrong sum
        {"OK[0D]\n", 3},                              // not a frame
        {":0Frn3=42*90[0D]\n:0Fxx*00\n", 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const ProcessRun run = Decode(c.input);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.err, "");
    }
}

TEST(CliDecode, LineEndsBracketsAndRawFrames) {
    // CR, LF and CR LF end lines; empty lines are skipped; the last line
    // needs no end; a raw Windows-1251 frame (as --wire writes it) reads too.
    const ProcessRun run = Decode(
        ":0Frn3=42*90\r:0Frn3=42*90\n\n:0Frn3=42*90\r\n"
        ":0Frs1=0,\xCF\xF0\xE8\xE2\xE5\xF2*E9\r"
        "[3A]0Frn3=42*90[0d]\n"
        "OK[0D]\n"
        ":0Frs0=0,\"a\\b\"[09]*F4[0D]\n"
        ":0Frn3=42*90");
    EXPECT_EQ(run.status, 3);
    const std::string frame =
        R"("addr": 15, "command": "RNUM", "fields": ["3", "42"], "trailer": "cs8", "valid": true})";
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(run.out.substr(start, end - start));
    ASSERT_EQ(lines.size(), 8u) << run.out;
    EXPECT_EQ(lines[0], R"({"line": ":0Frn3=42*90", )" + frame);
    EXPECT_EQ(lines[1], lines[0]);
    EXPECT_EQ(lines[2], lines[0]);
    EXPECT_EQ(
        lines[3],
        R"({"line": ":0Frs1=0,Привет*E9", "addr": 15, "command": "RSTR", "fields": ["1", "0", "Привет"], "trailer": "cs8", "valid": true})");
    EXPECT_EQ(lines[4], R"({"line": "[3A]0Frn3=42*90[0d]", )" + frame);
    EXPECT_TRUE(lines[5].starts_with(R"({"line": "OK[0D]", "error": ")")) << lines[5];
    // Quotes, backslashes and control bytes escaped in every string.
    EXPECT_TRUE(lines[6].starts_with(R"({"line": ":0Frs0=0,\"a\\b\"[09]*F4[0D]", )")) << lines[6];
    EXPECT_NE(lines[6].find(R"("fields": ["0", "0", "\"a\\b\"\u0009"])"), std::string::npos)
        << lines[6];
    EXPECT_EQ(lines[7], R"({"line": ":0Frn3=42*90", )" + frame);
}

// A stream without line ends is not gathered whole: the line is cut at
// 1 MiB and reported, and the next line decodes as usual.
TEST(CliDecode, EndlessLineIsCut) {
    const ProcessRun run = Decode(std::string(3u << 20, 'x') + "\n:0Frn3=42*90\n");
    EXPECT_EQ(run.status, 3);
    const std::size_t nl = run.out.find('\n');
    ASSERT_NE(nl, std::string::npos);
    const std::string first = run.out.substr(0, nl);
    EXPECT_EQ(first,
              R"({"line": ")" + std::string(1u << 20, 'x') +
                  R"(", "error": "longer than 1048576 bytes; the rest of the line is left out"})");
    EXPECT_EQ(run.out.substr(nl + 1),
              R"({"line": ":0Frn3=42*90", "addr": 15, "command": "RNUM", "fields": ["3", "42"], )"
              R"("trailer": "cs8", "valid": true})"
              "\n");
}

}  // namespace
