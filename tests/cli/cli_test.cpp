// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "protocol/fields.h"
#include "tests/support/run_process.h"

namespace {

using CliRun = brevikon::test::ProcessRun;

// Runs brevikon-cli with exactly these arguments (no shell) and collects both streams.
CliRun RunCli(const std::vector<std::string>& args) {
    // BREVIKON_CLI_PATH is a macro that the build has to define as the path of the program under
    // test. Standard output is captured here; a test that needs it to go elsewhere calls
    // RunProcess directly with a descriptor as third argument, as
    // OutputThatCannotBeWrittenIsStatus1 does.
    return brevikon::test::RunProcess(BREVIKON_CLI_PATH, args);
}

// One row of the table below: the arguments, then the exact text expected on each stream. A row
// that leaves err out expects standard error to be empty, so an unexpected warning fails it.
struct OutputCase {
    std::vector<std::string> args;
    // Without --wire the frame is printed in readable form: its final CR appears as the four
    // characters [0D], and a line feed that is not part of the frame follows.
    std::string out;
    std::string err = {};
};

class CliOutput : public ::testing::TestWithParam<OutputCase> {};

// Status 0 is expected for warned rows too: a number read only in part adds a line to standard
// error but does not stop the frame from being printed.
TEST_P(CliOutput, PrintsTheFrame) {
    const CliRun run = RunCli(GetParam().args);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, GetParam().out);
    EXPECT_EQ(run.err, GetParam().err);
}

// With no --proto the two digits after '*' are the low byte of the sum of the bytes from ':'
// through '*'. For ":0Frn3=42*" that sum is 0x290, hence 90; address 00 in place of 0F takes 0x16
// off and gives 7A. ZARVO_CRC16, or 3, puts four digits there, while NONE, zarvo_no_cs, -1 and 7
// drop the '*' as well. The address is hexadecimal with at least two digits: 300 becomes 12C and
// -1 becomes FFFFFFFF. Inside a TEXT, ':' is sent as "#." and '*' as "#+", since both mark parts
// of the frame.
INSTANTIATE_TEST_SUITE_P(
    LogLines, CliOutput,
    ::testing::Values(
        OutputCase{{"RNUM", "3", "42"}, ":0Frn3=42*90[0D]\n"},
        OutputCase{{"--proto", "ZARVO_CRC16", "RNUM", "3", "42"}, ":0Frn3=42*9306[0D]\n"},
        OutputCase{{"--proto", "NONE", "RNUM", "3", "42"}, ":0Frn3=42[0D]\n"},
        OutputCase{{"--proto", "zarvo_no_cs", "RNUM", "3", "42"}, ":0Frn3=42[0D]\n"},
        OutputCase{{"--proto", "3", "rnum", "3", "42"}, ":0Frn3=42*9306[0D]\n"},
        OutputCase{{"--proto", "-1", "RNUM", "3", "42"}, ":0Frn3=42[0D]\n"},
        OutputCase{{"--proto", "7", "RNUM", "3", "42"}, ":0Frn3=42[0D]\n"},
        // Negative FIELDs are fields, not options.
        OutputCase{{"RNUM", "-3", "-42"}, ":0Frn-3=-42*EA[0D]\n"},
        OutputCase{{"RNUM", "--wire"},
                   ":0Frn0=0*57[0D]\n",
                   "brevikon-cli: warning: INDEX \"--wire\" reads as 0: the number ends at "
                   "U+002D\n"},
        OutputCase{{"--addr", "", "RNUM", "3", "42"}, ":00rn3=42*7A[0D]\n"},
        OutputCase{{"--addr", "300", "RST"}, ":12Creboot*95[0D]\n"},
        OutputCase{{"--addr=-1", "--proto=ZARVO_CRC16", "RNUM", "3", "42"},
                   ":FFFFFFFFrn3=42*6DE2[0D]\n"},
        OutputCase{{"RSTR", "2", "1", "T=12:30*5"}, ":0Frs2=1,T=12#.30#+5*B6[0D]\n"},
        OutputCase{{"RSTR", "0", "0", ""}, ":0Frs0=0,*88[0D]\n"},
        OutputCase{{"RSTR", "1", "0", "Привет"}, ":0Frs1=0,Привет*E9[0D]\n"},
        OutputCase{{"RNUM"}, ":0Frn0=0*57[0D]\n"}, OutputCase{{"SetCfg"}, ":0Fcfg=0F00*1D[0D]\n"},
        OutputCase{{"Bright"}, ":0Fbr=auto*A4[0D]\n"},
        OutputCase{{"--bright", "50", "Bright"}, ":0Fbr=50*50[0D]\n"},
        OutputCase{{"--time", "2068-01-19 03:14:08", "DT"}, ":0Fdt=80000000*77[0D]\n"},
        OutputCase{{"--time", "2136-02-06 06:28:15", "DT"}, ":0Fdt=FFFFFFFF*1F[0D]\n"},
        OutputCase{{"--time", "2100-03-01 00:00:00", "DT"}, ":0Fdt=BC682D80*C0[0D]\n"},
        OutputCase{{"--time", "2000-01-01 00:00:00", "--proto", "ZARVO_CRC16", "dt"},
                   ":0Fdt=00000000*13DA[0D]\n"}));

// Spelled in hexadecimal to pin the wire form byte by byte: the same characters as the log line
// for these arguments, but ending in a real CR (0x0D) with no "[0D]" and no line feed after it.
TEST(Cli, WireWritesTheExactBytes) {
    const CliRun run = RunCli({"--wire", "RNUM", "3", "42"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "\x3A\x30\x46\x72\x6E\x33\x3D\x34\x32\x2A\x39\x30\x0D");
    EXPECT_EQ(run.err, "");
}

// The log form prints this TEXT as UTF-8, two bytes a letter, while the wire form carries one byte
// a letter. Both must show the same checksum, E9, so the sum cannot be taken from what the
// terminal shows.
TEST(Cli, CyrillicTextGoesOutAsWindows1251) {
    const CliRun wire = RunCli({"--wire", "RSTR", "1", "0", "Привет"});
    // Traced: ":0Frs1=0," adds up to 0x25F, the six letters to 0x560 and '*' to 0x2A. The total is
    // 0x7E9, whose low byte is E9.
    EXPECT_EQ(wire.status, 0);
    // The sum runs over the Windows-1251 bytes that are sent.
    EXPECT_EQ(wire.out, ":0Frs1=0,\xCF\xF0\xE8\xE2\xE5\xF2*E9\r");
    // The CRC has to cover the same converted bytes, so it is checked separately from the sum.
    const CliRun crc = RunCli({"--wire", "--proto", "ZARVO_CRC16", "RSTR", "1", "0", "Привет"});
    EXPECT_EQ(crc.out, ":0Frs1=0,\xCF\xF0\xE8\xE2\xE5\xF2*B632\r");
}

// A TEXT goes out in Windows-1251: what that cannot carry is refused and
// named, never sent as '?'.
TEST(Cli, TextThatWindows1251CannotCarryIsAUsageError) {
    // The err of a row leaves out the program's prefix and the "(try --help)" ending, which the
    // loop adds. The message quotes the TEXT as typed: the first row keeps its ':' and '*' rather
    // than showing "#." and "#+". Bytes that are not UTF-8 are shown as \xNN and their position
    // counts from 1, so the unfinished sequence after "ab" is at byte 3.
    const struct {
        std::string text;
        std::string err;
    } cases[] = {
        {"日:*",
         "TEXT \"日:*\" holds U+65E5, which Windows-1251, the board's character set, lacks"},
        {"ok ☃",
         "TEXT \"ok ☃\" holds U+2603, which Windows-1251, the board's character set, lacks"},
        {"Привет\xF0\x9F\x98\x80",
         "TEXT \"Привет😀\" holds U+1F600, which Windows-1251, the board's character set, lacks"},
        // Windows-1251 bytes typed as they are, not as UTF-8.
        {"\xCF\xF0\xE8", "TEXT \"\\xCF\\xF0\\xE8\" is not UTF-8 (byte 0xCF at byte 1)"},
        {"ab\xC3", "TEXT \"ab\\xC3\" is not UTF-8 (byte 0xC3 at byte 3)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const CliRun run = RunCli({"--wire", "RSTR", "1", "0", c.text});
        EXPECT_EQ(run.status, 2);
        // Nothing may reach standard output, not even the start of the frame: a reader on the
        // other end of a pipe would take it for data.
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "brevikon-cli: " + c.err + " (try --help)\n");
    }
    // Every character Windows-1251 has goes out, the euro and the no-break
    // space among them.
    const CliRun all = RunCli({"--wire", "--proto", "NONE", "RSTR", "1", "0", "€\xC2\xA0ё№"});
    // Passing run.err to the assertion prints the program's own complaint if a character is
    // refused.
    EXPECT_EQ(all.status, 0) << all.err;
    // One byte for each of the four characters: 88 for the euro, A0 for the no-break space, B8 for
    // ё and B9 for №, though they take two or three bytes each in UTF-8.
    EXPECT_EQ(all.out, ":0Frs1=0,\x88\xA0\xB8\xB9\r");
}

// A number read only as far as it goes is sent as the window sends it, with
// a warning that says where it ended; a whole number gets none.
TEST(Cli, NumberReadInPartIsWarnedOf) {
    // White space decides several rows: plain spaces and tabs around a number are skipped
    // silently, but a no-break space ends it and is warned of. An empty or blank FIELD reads as 0
    // without a warning, whereas a lone "-" reads as 0 with one. Where several arguments are cut
    // short, each gets its own line, --addr before the FIELDs in the row that has both. The
    // literal "\xC2\xA0" "5" is split because a hexadecimal escape would otherwise swallow the 5.
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"RNUM", "3",
          "\xC2\xA0"
          "5"},
         ":0Frn3=0[0D]\n",
         "brevikon-cli: warning: VALUE \"\xC2\xA0"
         "5\" reads as 0: the number ends at U+00A0\n"},
        {{"RNUM", "7x", "2"},
         ":0Frn7=2[0D]\n",
         "brevikon-cli: warning: INDEX \"7x\" reads as 7: the number ends at U+0078\n"},
        {{"--addr", "3\xC2\xA0", "SetCfg", "1", "2,5"},
         ":03cfg=0102[0D]\n",
         "brevikon-cli: warning: --addr \"3\xC2\xA0\" reads as 3: the number ends at U+00A0\n"
         "brevikon-cli: warning: NEW_MODE \"2,5\" reads as 2: the number ends at U+002C\n"},
        {{"RNUM", "-", "2"},
         ":0Frn0=2[0D]\n",
         "brevikon-cli: warning: INDEX \"-\" reads as 0: it has no digits\n"},
        {{"RSTR", " 12 ", "-3", "x y"}, ":0Frs12=-3,x y[0D]\n", ""},
        {{"RNUM", " ", "\t"}, ":0Frn0=0[0D]\n", ""},
        {{"Mode", ""}, ":0Fmode=0[0D]\n", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The option goes in front because an option name after the command can be read as a
        // FIELD, as the RNUM --wire row above shows. NONE keeps checksums out of the expected
        // frames, so the rows show just how the numbers were read.
        std::vector<std::string> args{"--proto", "NONE"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const CliRun run = RunCli(args);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.out);
        EXPECT_EQ(run.err, c.err);
    }
}

// scan sends its probe to every address, twice to each board found: what
// would move or restart every board is refused, what writes is warned of,
// and each message names the real fault.
TEST(Cli, ScanRefusesProbesThatWreckTheBusAndSaysWhatIsWrong) {
    // The status tells how far a run got: 2 means the arguments were refused, 1 that they were
    // accepted and opening the port then failed. Neither "x" nor /dev/brevikon-none has to exist,
    // so no row needs a board.
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;  // how standard error begins
    } cases[] = {
        {{"--port", "x", "--probe", "SetCfg 5 0", "scan"}, 2,
         "brevikon-cli: --probe cannot be SetCfg: it would give every board that answers the "
         "same address; move one board at a time"},
        {{"--port", "x", "--probe", "setcfg", "scan"}, 2, "brevikon-cli: --probe cannot be SetCfg"},
        {{"--port", "x", "--probe", "RST", "scan"}, 2,
         "brevikon-cli: --probe cannot be RST: it would restart every board that answers"},
        {{"--port", "x", "--from", "1", "RNG", "0"}, 2, "brevikon-cli: --from needs scan (try --help)"},
        {{"--port", "x", "--within", "5", "monitor"}, 2, "brevikon-cli: --within needs scan"},
        {{"--port", "x", "--junit", "r.xml", "monitor"}, 2, "brevikon-cli: --junit needs script"},
        {{"--port", "x", "--rs485=delay-before=0,delay-before=7", "scan"}, 2,
         "brevikon-cli: --rs485: delay-before is given twice (try --help)"},
        // Warned of, then sent (the port here does not exist).
        {{"--port", "/dev/brevikon-none", "--probe", "RNG x", "scan"}, 1,
         "brevikon-cli: warning: --probe: INDEX \"x\" reads as 0: the number ends at U+0078\n"
         "brevikon-cli: /dev/brevikon-none: "},
        {{"--port", "/dev/brevikon-none", "--probe", "EENUM 1 5", "scan"}, 1,
         "brevikon-cli: warning: --probe \"EENUM 1 5\" writes to every board that answers, "
         "twice to each (a board found is probed again to confirm it); RNG 0, the default, sets "
         "nothing\nbrevikon-cli: /dev/brevikon-none: "},
        {{"--port", "/dev/brevikon-none", "--probe", "EENG 3", "scan"}, 1,
         "brevikon-cli: /dev/brevikon-none: "},
    };
    for (const auto& c : cases) {
        // Joins the whole command line for the failure trace, since the last argument is "scan" in
        // many rows and would not tell them apart.
        std::string named;
        for (const std::string& arg : c.args) named += arg + " ";
        SCOPED_TRACE(named);
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, c.status);
        EXPECT_EQ(run.out, "");
        // Only the beginning is compared because the text after the port's name is the system's
        // reason for the failed open. It still proves that no warning comes first: the EENG 3 row
        // expects the port error at the very start.
        EXPECT_TRUE(run.err.starts_with(c.err)) << run.err;
    }
}

// The clock cannot be fixed for the child process, so its value is bracketed: read once before the
// run and once after, with the printed value expected between the two, ends included.
TEST(Cli, DtReadsTheClockByDefault) {
    const std::uint32_t before = brevikon::ClockValue(brevikon::LocalTimeNow());
    const CliRun run = RunCli({"--proto", "NONE", "DT"});
    const std::uint32_t after = brevikon::ClockValue(brevikon::LocalTimeNow());
    ASSERT_EQ(run.status, 0);
    // Later steps cut the line at fixed positions: 6 characters of ":0Fdt=", 8 digits, then "[0D]"
    // and the line feed, 19 in all. These checks are ASSERTs because substr throws when its start
    // lies past the end, and stoul throws on text with no digits.
    ASSERT_EQ(run.out.size(), std::string(":0Fdt=00000000[0D]\n").size()) << run.out;
    ASSERT_EQ(run.out.substr(0, 6), ":0Fdt=");
    ASSERT_EQ(run.out.substr(14), "[0D]\n");
    const std::string digits = run.out.substr(6, 8);
    // stoul would stop quietly at the first character that is not a digit and would also take
    // lower case, so the eight characters are checked first to be upper-case hexadecimal.
    ASSERT_EQ(digits.find_first_not_of("0123456789ABCDEF"), std::string::npos) << digits;
    const auto value = static_cast<std::uint32_t>(std::stoul(digits, nullptr, 16));
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
}

// The parameter is the argument list alone. Which fault the message names is not checked, so a new
// row should hold a single fault; otherwise it could pass for the wrong reason. Tests that compare
// the full message stand apart from this suite.
class CliUsageError : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(CliUsageError, OneLineOnStderrNothingOnStdoutStatus2) {
    const CliRun run = RunCli(GetParam());
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    // Has to stop the test: with an empty string, size() - 1 wraps round to npos, which is also
    // what find returns, and the one-line check below would pass.
    ASSERT_FALSE(run.err.empty());
    // The first line feed must be the last character, which rules out both a second line and a
    // missing line end.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_TRUE(run.err.starts_with("brevikon-cli: ")) << run.err;
}

// Rows with a --port also show that the refusal comes before the port is opened, since a port that
// fails to open gives status 1. Some values sit right at the edge of an integer type: 4294967296
// is 2^32 and 2147483648 is 2^31, each one too many for 32 bits, unsigned and signed. In "--time
// DT" the option takes DT as its value, which leaves no command. /dev/zero opens and reads without
// end, so a script must be refused without waiting for its end.
INSTANTIATE_TEST_SUITE_P(
    Cases, CliUsageError,
    ::testing::Values(
        std::vector<std::string>{}, std::vector<std::string>{"FOO"},
        std::vector<std::string>{"--wire"}, std::vector<std::string>{"--bogus", "RST"},
        std::vector<std::string>{"--wire=1", "RST"}, std::vector<std::string>{"RNG", "1", "2"},
        std::vector<std::string>{"RNUM", "1", "2", "3"}, std::vector<std::string>{"RST", ""},
        std::vector<std::string>{"DT", "-1"}, std::vector<std::string>{"--addr"},
        std::vector<std::string>{"--proto", "CRC", "RST"},
        std::vector<std::string>{"--proto", "4294967296", "RST"},
        std::vector<std::string>{"--bright", "102", "Bright"},
        std::vector<std::string>{"--bright", "-1", "Bright"},
        std::vector<std::string>{"--bright", "5x", "Bright"},
        std::vector<std::string>{"--bright", "", "Bright"},
        std::vector<std::string>{"--time", "2024-13-01 00:00:00", "DT"},
        std::vector<std::string>{"--time", "2023-02-29 10:00:00", "DT"},
        std::vector<std::string>{"--time", "2024-04-31 10:00:00", "DT"},
        std::vector<std::string>{"--time", "1600-12-31 23:59:59", "DT"},
        std::vector<std::string>{"--time", "2024-03-15 24:00:00", "DT"},
        std::vector<std::string>{"--time", "2024-03-15 12:60:00", "DT"},
        std::vector<std::string>{"--time", "2024-03-15 12:00:60", "DT"},
        std::vector<std::string>{"--time", "2024-03-15T12:34:56", "DT"},
        std::vector<std::string>{"--time", "2024-3-15 12:34:56", "DT"},
        std::vector<std::string>{"--time", "2024-03-15 12:34:56\nx", "DT"},
        std::vector<std::string>{"--time", "DT"},
        // A line break would split the frame on the wire.
        std::vector<std::string>{"RSTR", "0", "0", "AB\r\nCD"},
        std::vector<std::string>{"RSTR", "0", "0", "AB\nCD"},
        std::vector<std::string>{"RSTR", "0", "0", "\r"},
        std::vector<std::string>{"--wire", "RNUM", "1\n", "2"},
        // Options that do not fit what was asked for.
        std::vector<std::string>{"script", "f"}, std::vector<std::string>{"monitor"},
        std::vector<std::string>{"--port", "x", "script"},
        std::vector<std::string>{"--port", "x", "script", "a", "b"},
        std::vector<std::string>{"--port", "x", "script", ""},
        std::vector<std::string>{"--port", "x", "--json", "script", "f"},
        std::vector<std::string>{"--port", "x", "--listen", "5", "monitor"},
        std::vector<std::string>{"--port", "x", "--addr", "5", "monitor"},
        std::vector<std::string>{"--port", "x", "monitor", "extra"},
        std::vector<std::string>{"--port", "x", "decode"}, std::vector<std::string>{"decode", "-"},
        std::vector<std::string>{"--proto", "NONE", "decode"},
        std::vector<std::string>{"--port", "x", "ports"}, std::vector<std::string>{"ports", "all"},
        std::vector<std::string>{"--timestamps", "RST"}, std::vector<std::string>{"--json", "RST"},
        std::vector<std::string>{"--timestamps=1", "--port", "x", "RST"},
        // scan: its options and theirs, each refused before the port (which
        // does not exist here) is opened.
        std::vector<std::string>{"scan"}, std::vector<std::string>{"--from", "1", "RST"},
        std::vector<std::string>{"--port", "x", "scan", "0"},
        std::vector<std::string>{"--port", "x", "--addr", "5", "scan"},
        std::vector<std::string>{"--port", "x", "--listen", "5", "scan"},
        std::vector<std::string>{"--port", "x", "--timestamps", "scan"},
        std::vector<std::string>{"--port", "x", "--within", "5", "monitor"},
        std::vector<std::string>{"--port", "x", "--from", "6", "--to", "5", "scan"},
        std::vector<std::string>{"--port", "x", "--from", "-1", "scan"},
        std::vector<std::string>{"--port", "x", "--to", "2147483648", "scan"},
        std::vector<std::string>{"--port", "x", "--to", "0x10", "scan"},
        std::vector<std::string>{"--port", "x", "--within", "0", "scan"},
        std::vector<std::string>{"--port", "x", "--within", "600001", "scan"},
        std::vector<std::string>{"--port", "x", "--within", "", "scan"},
        std::vector<std::string>{"--port", "x", "--expect", "(OK", "scan"},
        std::vector<std::string>{"--port", "x", "--expect", "(OK)\\1", "scan"},
        std::vector<std::string>{"--port", "x", "--expect", std::string(1001, 'a'), "scan"},
        std::vector<std::string>{"--port", "x", "--probe", "", "scan"},
        std::vector<std::string>{"--port", "x", "--probe", "RING 0", "scan"},
        std::vector<std::string>{"--port", "x", "--probe", "RNUM 1 2 3", "scan"},
        std::vector<std::string>{"--port", "x", "--probe", "RNUM \"1", "scan"},
        std::vector<std::string>{"--port", "x", "--probe", "RSTR 0 0 \"a\rb\"", "scan"},
        std::vector<std::string>{"--port", "x", "--baud", "9601", "scan"},
        // A script that cannot be read is refused before the port (which does
        // not exist here) is opened.
        std::vector<std::string>{"--port", "/dev/brevikon-none", "script", "/nonexistent"},
        std::vector<std::string>{"--port", "/dev/brevikon-none", "script", "/"},
        std::vector<std::string>{"--port", "/dev/brevikon-none", "script", "/dev/zero"},
        // script-from takes one log and no options.
        std::vector<std::string>{"script-from"}, std::vector<std::string>{"script-from", ""},
        std::vector<std::string>{"script-from", "a", "b"},
        std::vector<std::string>{"--port", "x", "script-from", "a"},
        std::vector<std::string>{"--addr", "5", "script-from", "a"},
        std::vector<std::string>{"script-from", "/nonexistent"},
        std::vector<std::string>{"script-from", "/"}));

// Other control bytes in a FIELD go out as they are.
TEST(Cli, ControlBytesOtherThanLineBreaksStay) {
    // CR closes a frame, which is why line breaks are refused; tab, 0x01 and 0x1B have no such
    // role and must arrive unchanged, neither escaped nor dropped.
    const CliRun run = RunCli({"--wire", "--proto", "NONE", "RSTR", "0", "0", "A\tB\x01\x1B"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, ":0Frs0=0,A\tB\x01\x1B\r");
}

// A huge or garbled argument is echoed cut short, on one line, as UTF-8.
TEST(Cli, UsageErrorEchoesArgumentsShortAndReadable) {
    // The echo is cut after 40 characters of the argument, counted before escaping: "--bogus=" is
    // 8, so 32 bytes of 0x80 follow, each written as the four characters \x80. A line feed inside
    // an argument becomes \x0A, which keeps the message on one line.
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{std::string(131000, 'X')},  // the longest argument Linux passes
         "brevikon-cli: unknown command \"" + std::string(40, 'X') + "…\" (try --help)\n"},
        {{"--proto", "\xFF\xFEZ\n"},
         "brevikon-cli: --proto must be NONE, ZARVO_CS8, ZARVO_NO_CS, ZARVO_CRC16 or an integer, "
         "not \"\\xFF\\xFEZ\\x0A\" (try --help)\n"},
        {{"RSTR", "0", "0", "Привет\r\n"},
         "brevikon-cli: a FIELD cannot hold a line break (CR or LF): \"Привет\\x0D\\x0A\" (try "
         "--help)\n"},
        {{"--bogus=" + std::string(100000, '\x80')},
         "brevikon-cli: unknown option \"--bogus=" +
             [] {
                 std::string hex;
                 // Built in a loop because std::string(n, c) repeats a single character, and the
                 // unit here is four characters long.
                 for (int i = 0; i < 32; ++i) hex += "\\x80";
                 return hex;
             }() +
             "…\" (try --help)\n"},
    };
    for (const auto& c : cases) {
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, c.err);
    }
}

// The ports depend on the machine, and there may be none, so only the shape is checked: empty
// output is accepted, otherwise the last line is ended and no blank line appears.
TEST(Cli, PortsListsOnePortALine) {
    const CliRun run = RunCli({"ports"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    if (!run.out.empty()) {
        EXPECT_TRUE(run.out.ends_with("\n"));
    }
    EXPECT_EQ(run.out.find("\n\n"), std::string::npos);
}

// The DT frame carries 32-bit seconds since 2000: a time outside is refused
// with the range, rather than sent as another date.
TEST(Cli, TimeTakesWhatTheFrameCarries) {
    // Both ends of the range are included. The last is 0xFFFFFFFF seconds; the count gives 2100 a
    // 29 February, as the table above shows: BC682D80 for 2100-03-01 is 36585 days, the 36525 up
    // to 2100-01-01 plus 31 and 29.
    for (const char* t : {"2000-01-01 00:00:00", "2136-02-06 06:28:15", "2024-02-29 12:00:00",
                          "2100-02-28 23:59:59", "2136-02-05 23:59:59"}) {
        const CliRun run = RunCli({"--time", t, "DT"});
        EXPECT_EQ(run.status, 0) << t << ": " << run.err;
    }
    // Each end is missed by one second here: 06:28:16 would be 2^32, which wraps to 0 in 32 bits
    // and would go out as 2000-01-01.
    for (const char* t : {"1999-12-31 23:59:59", "1999-12-31", "2136-02-06 06:28:16",
                          "2136-02-07 00:00:00", "1601-01-01 00:00:00", "9999-12-31 23:59:59"}) {
        const CliRun run = RunCli({"--time", t, "DT"});
        EXPECT_EQ(run.status, 2) << t;
        EXPECT_EQ(run.out, "");
        // The range message is expected only for a complete "YYYY-MM-DD HH:MM:SS", which has 19
        // characters. The bare date has 10, and for it only the status and the empty output are
        // checked.
        if (std::string(t).size() == 19) {
            EXPECT_EQ(run.err,
                      "brevikon-cli: --time must be from 2000-01-01 00:00:00 to 2136-02-06 "
                      "06:28:15, what the DT frame carries (32-bit seconds since 2000), not \"" +
                          std::string(t) + "\" (try --help)\n");
        }
    }
}

// Output that cannot be written is a failure of its own (status 1, one line
// on standard error), also when the reader has gone away.
TEST(Cli, OutputThatCannotBeWrittenIsStatus1) {
    int closedPipe[2];
    ASSERT_EQ(pipe2(closedPipe, O_CLOEXEC), 0);
    // With no reader left, a write to the other end fails with EPIPE and raises SIGPIPE, which by
    // default kills the writer. Expecting status 1 and a message means the program has to outlive
    // that signal.
    close(closedPipe[0]);
    // /dev/full opens normally and fails each write with ENOSPC. Short output may sit in a buffer
    // until it is flushed, so the error can surface as late as the final flush and must be noticed
    // there too.
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    for (int sink : {closedPipe[1], full}) {
        // Covers the different kinds of output: a log line, wire bytes, the help text, and
        // script-from, which writes something even for an empty log.
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"RST"}, std::vector<std::string>{"--wire", "RST"},
              std::vector<std::string>{"--help"},
              std::vector<std::string>{"script-from", "/dev/null"}}) {
            // The sink takes the place of the child's standard output, so run.out is not checked.
            // The same descriptor serves four runs and must stay open until the loops end.
            const CliRun run = brevikon::test::RunProcess(BREVIKON_CLI_PATH, args, sink);
            EXPECT_EQ(run.status, 1)
                << args.back() << (sink == full ? " to /dev/full" : " to a closed pipe");
            EXPECT_TRUE(run.err.starts_with("brevikon-cli: cannot write to standard output"))
                << run.err;
            EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
        }
    }
    close(closedPipe[1]);
    close(full);
}

// Help that was asked for is a result, not an error: it goes to standard output with status 0,
// unlike the "(try --help)" hint of a usage error.
TEST(Cli, HelpPrintsUsage) {
    const CliRun run = RunCli({"--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.out.starts_with("Usage: brevikon-cli")) << run.out;
    EXPECT_EQ(run.err, "");
}

// COMMAND --help: that command's help, however the line began, and nothing
// is sent; --version: the project's version, as the packages carry it.
TEST(Cli, CommandHelpAndVersion) {
    // The /dev/brevikon-none rows would end with status 1 if the port were opened, so status 0
    // shows that help and version are answered first. After RSTR, --help is taken as a request and
    // not as its INDEX, unlike --wire after RNUM. BREVIKON_VERSION must be a string literal,
    // because it is joined to its neighbours at compile time.
    const struct {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--port", "/dev/brevikon-none", "scan", "--from", "1", "--help"},
         "Usage: brevikon-cli --port DEV "},
        {{"monitor", "-h"}, "Usage: brevikon-cli --port DEV "},
        {{"ports", "--help"}, "Usage: brevikon-cli ports\n"},
        {{"--port", "/dev/brevikon-none", "RSTR", "--help"}, "Usage: brevikon-cli [--addr TEXT] "},
        {{"--version"}, "brevikon-cli " BREVIKON_VERSION "\n"},
        {{"--port", "/dev/brevikon-none", "monitor", "--version"},
         "brevikon-cli " BREVIKON_VERSION "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        const CliRun run = RunCli(c.args);
        EXPECT_EQ(run.status, 0);
        EXPECT_TRUE(run.out.starts_with(c.starts)) << run.out;
        EXPECT_EQ(run.err, "");
    }
    // The loop compares only beginnings; this checks the whole output, so text after the version
    // would fail.
    EXPECT_EQ(RunCli({"--version"}).out, "brevikon-cli " BREVIKON_VERSION "\n");
    // Asking for help does not excuse a wrong command name: it is refused like any other unknown
    // command, rather than answered with the general help.
    const CliRun unknown = RunCli({"RSTRX", "--help"});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_EQ(unknown.err, "brevikon-cli: unknown command \"RSTRX\" (try --help)\n");
}

}  // namespace
