// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/decode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/frame.h"

namespace brevikon {

// Readable failures: gtest prints fields through these.
void PrintTo(const TextField& t, std::ostream* os) {
    *os << "text \"" << t.bytes << "\"";
}
// gtest finds PrintTo by argument-dependent lookup, so these overloads have to stay in brevikon;
// inside the unnamed namespace below they would not be found.
void PrintTo(const ClockField& c, std::ostream* os) {
    *os << "clock " << c.seconds << " (" << FormatLocalTime(c.time) << ")";
}
// A brightness without a level is the automatic setting, so it needs its own word and must not be
// dereferenced.
void PrintTo(const BrightnessField& b, std::ostream* os) {
    *os << "bright " << (b.level ? std::to_string(*b.level) : "auto");
}
void PrintTo(const ConfigField& c, std::ostream* os) {
    *os << "cfg " << c.digits;
}

namespace {

using Fields = std::vector<DecodedField>;

// The address is signed, as the encoder takes it: FFFFFFFF on the line is -1 here.
struct WorkedCase {
    std::string_view line;
    std::int32_t addr;
    Command command;
    Fields fields;
    TrailerKind trailer;
};

ClockField Clock(std::uint32_t seconds, LocalTime t) {
    return ClockField{seconds, t};
}

// Frames as the window writes them, each read back.
TEST(Decode, WorkedFrames) {
    // The address is the run of upper-case hex digits after ':', so ":0Feec" splits before the
    // lower-case 'e'. Two digits after '*' are a sum over the bytes from ':' to '*', both
    // included: for ":0Frn3=42*" it is 0x290, so the trailer is 90. Four digits are a CRC. Four
    // cfg digits split into two numbers; a longer run such as 12C03 could be split in more than
    // one place and stays as its digits.
    const WorkedCase cases[] = {
        {":0Frn3=42", 15, Command::RNUM, {3, 42}, TrailerKind::None},
        {":0Frn3=42*90", 15, Command::RNUM, {3, 42}, TrailerKind::Sum8},
        {":0Frn3=42*9306", 15, Command::RNUM, {3, 42}, TrailerKind::Crc16},
        {":0Freboot*65", 15, Command::RST, {}, TrailerKind::Sum8},
        {":0Freboot*2FA9", 15, Command::RST, {}, TrailerKind::Crc16},
        {":0Fmode=2*EE", 15, Command::Mode, {2}, TrailerKind::Sum8},
        {":0Fmode=2*2D5F", 15, Command::Mode, {2}, TrailerKind::Crc16},
        {":0Fbr=auto*A4", 15, Command::Bright, {BrightnessField{}}, TrailerKind::Sum8},
        {":0Fbr=auto*4A58", 15, Command::Bright, {BrightnessField{}}, TrailerKind::Crc16},
        {":01rn0=17*7A", 1, Command::RNUM, {0, 17}, TrailerKind::Sum8},
        {":01rn0=17*0017", 1, Command::RNUM, {0, 17}, TrailerKind::Crc16},
        {":0Frn15=299*01", 15, Command::RNUM, {15, 299}, TrailerKind::Sum8},
        {":0Frn15=299*0EDF", 15, Command::RNUM, {15, 299}, TrailerKind::Crc16},
        {":00rn3=42*7A", 0, Command::RNUM, {3, 42}, TrailerKind::Sum8},
        {":00rn3=42*9D81", 0, Command::RNUM, {3, 42}, TrailerKind::Crc16},
        {":12Crn3=42*C0", 300, Command::RNUM, {3, 42}, TrailerKind::Sum8},
        {":12Crn3=42*1206", 300, Command::RNUM, {3, 42}, TrailerKind::Crc16},
        {":FFFFFFFFrn3=42*4A", -1, Command::RNUM, {3, 42}, TrailerKind::Sum8},
        {":FFFFFFFFrn3=42*6DE2", -1, Command::RNUM, {3, 42}, TrailerKind::Crc16},
        {":0Frn-3=-42*EA", 15, Command::RNUM, {-3, -42}, TrailerKind::Sum8},
        {":0Frn-3=-42*8E93", 15, Command::RNUM, {-3, -42}, TrailerKind::Crc16},
        {":0Frn-5=100000", 15, Command::RNUM, {-5, 100000}, TrailerKind::None},
        {":0Frn7=-2147483648", 15, Command::RNUM, {7, INT32_MIN}, TrailerKind::None},
        {":0Frn2147483647=0", 15, Command::RNUM, {INT32_MAX, 0}, TrailerKind::None},
        {":01een2=3", 1, Command::EENUM, {2, 3}, TrailerKind::None},
        {":FFnvn0=-1", 255, Command::NVNUM, {0, -1}, TrailerKind::None},
        {":10eec15=299", 16, Command::EECONST, {15, 299}, TrailerKind::None},
        {":0Frng7", 15, Command::RNG, {7}, TrailerKind::None},
        {":0Feeng-1", 15, Command::EENG, {-1}, TrailerKind::None},
        {":0Fnvng12", 15, Command::NVNG, {12}, TrailerKind::None},
        {":0Feecg99", 15, Command::EECONSTG, {99}, TrailerKind::None},
        {":0Frs2=1,T=12#.30#+5",
         15,
         Command::RSTR,
         {2, 1, TextField{"T=12:30*5"}},
         TrailerKind::None},
        {":0Frs0=0,", 15, Command::RSTR, {0, 0, TextField{""}}, TrailerKind::None},
        {":0Frs0=0,0", 15, Command::RSTR, {0, 0, TextField{"0"}}, TrailerKind::None},
        {":0Frss1=2,#5%d", 15, Command::RSTRS, {1, 2, TextField{"#5%d"}}, TrailerKind::None},
        {":0Fnvs3=4,a, b=c", 15, Command::NVSTR, {3, 4, TextField{"a, b=c"}}, TrailerKind::None},
        {":0Fees5=6,\xCF\xF0\xE8\xE2\xE5\xF2",
         15,
         Command::EESTR,
         {5, 6, TextField{"\xCF\xF0\xE8\xE2\xE5\xF2"}},
         TrailerKind::None},
        // A '#' before anything but '.' or '+' stands as it is, also at the end.
        {":0Frs1=1,##.#+#", 15, Command::RSTR, {1, 1, TextField{"#:*#"}}, TrailerKind::None},
        {":FFmode=3", 255, Command::Mode, {3}, TrailerKind::None},
        {":0Fdt=00000000", 15, Command::DT, {Clock(0, {2000, 1, 1, 0, 0, 0})}, TrailerKind::None},
        {":0Fdt=2D86FCF0",
         15,
         Command::DT,
         {Clock(763821296, {2024, 3, 15, 12, 34, 56})},
         TrailerKind::None},
        {":0Fdt=80000000",
         15,
         Command::DT,
         {Clock(0x80000000u, {2068, 1, 19, 3, 14, 8})},
         TrailerKind::None},
        {":0Fdt=BC66DBFF",
         15,
         Command::DT,
         {Clock(0xBC66DBFFu, {2100, 2, 28, 23, 59, 59})},
         TrailerKind::None},
        // The board's count makes 2100 a leap year.
        {":0Fdt=BC66DC00",
         15,
         Command::DT,
         {Clock(0xBC66DC00u, {2100, 2, 29, 0, 0, 0})},
         TrailerKind::None},
        {":0Fdt=BC682D80",
         15,
         Command::DT,
         {Clock(0xBC682D80u, {2100, 3, 1, 0, 0, 0})},
         TrailerKind::None},
        // A clock before 2000 wraps; read unsigned, it is the last second the count holds.
        {":0Fdt=FFFFFFFF",
         15,
         Command::DT,
         {Clock(0xFFFFFFFFu, {2136, 2, 6, 6, 28, 15})},
         TrailerKind::None},
        {":0Fbr=100", 15, Command::Bright, {BrightnessField{100}}, TrailerKind::None},
        {":0Fbr=50", 15, Command::Bright, {BrightnessField{50}}, TrailerKind::None},
        {":0Fbr=0", 15, Command::Bright, {BrightnessField{0}}, TrailerKind::None},
        {":0Fcfg=0F00", 15, Command::SetCfg, {15, 0}, TrailerKind::None},
        {":0Fcfg=0102", 15, Command::SetCfg, {1, 2}, TrailerKind::None},
        {":0Fcfg=1F03", 15, Command::SetCfg, {31, 3}, TrailerKind::None},
        {":0Fcfg=FFFF", 15, Command::SetCfg, {255, 255}, TrailerKind::None},
        {":0Fcfg=100FFFFFFFF",
         15,
         Command::SetCfg,
         {ConfigField{"100FFFFFFFF"}},
         TrailerKind::None},
        {":0Fcfg=12C03", 15, Command::SetCfg, {ConfigField{"12C03"}}, TrailerKind::None},
        {":12Creboot", 300, Command::RST, {}, TrailerKind::None},
        {":00reboot", 0, Command::RST, {}, TrailerKind::None},
        {":0reboot", 0, Command::RST, {}, TrailerKind::None},
        {":FFFFFFFFreboot", -1, Command::RST, {}, TrailerKind::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const DecodedFrame d = DecodeFrame(c.line);
        // A line that is no frame ends the test here, with the decoder's reason in the message.
        ASSERT_TRUE(d.IsFrame()) << d.reason;
        EXPECT_EQ(d.reason, "");
        EXPECT_EQ(d.address, c.addr);
        EXPECT_EQ(d.command, c.command);
        EXPECT_EQ(d.fields, c.fields);
        EXPECT_EQ(d.trailer, c.trailer);
        // A frame without a trailer also counts as right, and its two trailer values are equal, so
        // these checks hold for all the cases.
        EXPECT_TRUE(d.trailerRight);
        EXPECT_EQ(d.trailerValue, d.expectedTrailer);
    }
}

TEST(Decode, WrongTrailersAreFramesWhoseTrailerIsNotRight) {
    const struct {
        std::string_view line;
        TrailerKind kind;
        std::uint16_t written, expected;
    } cases[] = {
        {":0Frn3=42*91", TrailerKind::Sum8, 0x91, 0x90},
        {":0Frn3=43*90", TrailerKind::Sum8, 0x90, 0x91},
        {":0Frn3=42*9307", TrailerKind::Crc16, 0x9307, 0x9306},
        {":0Frn3=42*0000", TrailerKind::Crc16, 0x0000, 0x9306},
        // A sum where the variant would have a CRC is checked as a sum.
        {":0Freboot*2F", TrailerKind::Sum8, 0x2F, 0x65},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const DecodedFrame d = DecodeFrame(c.line);
        // A wrong trailer does not make a line a non-frame: the caller has to look at trailerRight
        // as well before it trusts the fields.
        ASSERT_TRUE(d.IsFrame()) << d.reason;
        EXPECT_EQ(d.trailer, c.kind);
        EXPECT_FALSE(d.trailerRight);
        EXPECT_EQ(d.trailerValue, c.written);
        // Both values are kept, so a caller can show what was written next to what the line should
        // have carried.
        EXPECT_EQ(d.expectedTrailer, c.expected);
    }
}

// Pairs what a user types with the fields that must come back from the wire, after the lenient
// number reading: "2147483648" comes back as INT32_MIN.
struct SampleCase {
    Command command;
    std::vector<std::string> texts;  // as typed into the boxes
    Fields fields;
};

// Every command with typed values, under every variant, the selector's "no
// item" (-1) and a value outside the selector's range included.
TEST(Decode, EveryCommandUnderEveryVariant) {
    const SampleCase samples[] = {
        {Command::RNUM, {"3", "42"}, {3, 42}},
        {Command::EENUM, {"-4", "2147483648"}, {-4, INT32_MIN}},
        {Command::NVNUM, {"12", "-7"}, {12, -7}},
        {Command::EECONST, {"0", "299"}, {0, 299}},
        {Command::RNG, {"7"}, {7}},
        {Command::EENG, {"-1"}, {-1}},
        {Command::NVNG, {"65536"}, {65536}},
        {Command::EECONSTG, {"99"}, {99}},
        {Command::RSTR, {"2", "1", "T=12:30*5"}, {2, 1, TextField{"T=12:30*5"}}},
        {Command::RSTRS, {"1", "2", "**::"}, {1, 2, TextField{"**::"}}},
        {Command::NVSTR, {"3", "4", ""}, {3, 4, TextField{""}}},
        {Command::EESTR,
         {"5", "6", "\xCF\xF0\xE8\xE2\xE5\xF2 #1"},
         {5, 6, TextField{"\xCF\xF0\xE8\xE2\xE5\xF2 #1"}}},
        {Command::Mode, {"3"}, {3}},
        {Command::DT, {}, {Clock(763821296, {2024, 3, 15, 12, 34, 56})}},
        {Command::Bright, {}, {BrightnessField{50}}},
        {Command::SetCfg, {"31", "3"}, {31, 3}},
        {Command::RST, {}, {}},
    };
    // Keeps the list in step with the table: a new command needs a sample here.
    ASSERT_EQ(std::size(samples), kCommands.size());
    // DT and Bright have no boxes and take their values from here, which is why their samples list
    // no texts and yet expect a field.
    const CommandContext ctx{50, LocalTime{2024, 3, 15, 12, 34, 56}};
    // A variant other than pvCs8 and pvCrc16 adds no trailer, whether it is named, -1 or out of
    // range.
    const std::pair<TProtoVariant, TrailerKind> variants[] = {
        {pvNone, TrailerKind::None},   {pvCs8, TrailerKind::Sum8}, {pvNoCs, TrailerKind::None},
        {pvCrc16, TrailerKind::Crc16}, {-1, TrailerKind::None},    {7, TrailerKind::None}};
    for (const auto& s : samples) {
        for (auto [proto, kind] : variants) {
            const std::string wire =
                CompleteFrame(BodyFromTexts(s.command, "300", s.texts, ctx), proto).wire;
            // The wire form ends with the line's carriage return, which DecodeFrame does not
            // expect: left on, it would be reported as an unexpected "[0D]" or as part of a bad
            // trailer.
            const std::string line = wire.substr(0, wire.size() - 1);
            SCOPED_TRACE(line);
            const DecodedFrame d = DecodeFrame(line);
            ASSERT_TRUE(d.IsFrame()) << d.reason;
            // 300 needs three digits, 12C, so this also covers an address longer than the usual
            // two.
            EXPECT_EQ(d.address, 300);
            EXPECT_EQ(d.command, s.command);
            EXPECT_EQ(d.fields, s.fields);
            EXPECT_EQ(d.trailer, kind);
            EXPECT_TRUE(d.trailerRight);
        }
    }
}

// The address is empty for Unreadable lines, where none could be read. With the other faults it is
// known, so the fault can be tied to a board.
struct NonFrameCase {
    std::string_view line;
    DecodeFault fault;
    std::optional<std::int32_t> addr;
    std::string_view reason;
};

TEST(Decode, LinesThatAreNotFramesSayWhy) {
    // The parts are judged in the order address, trailer, command, fields, and the first fault
    // found is the one reported. The trailer starts at the first '*', so "a*b=c*90" has the bad
    // trailer "b=c*90"; a '*' inside a text has to be sent as "#+". The command word is the whole
    // run of lower-case letters, so "rngg" is unknown and not RNG with something extra. Bytes that
    // do not print appear in a reason as hex in brackets.
    const NonFrameCase cases[] = {
        {"", DecodeFault::Unreadable, {}, "empty line"},
        {"OK", DecodeFault::Unreadable, {}, "does not begin with \":\""},
        {" :0Frn3=42", DecodeFault::Unreadable, {}, "does not begin with \":\""},
        {":", DecodeFault::Unreadable, {}, "no address after \":\""},
        {":rn3=42", DecodeFault::Unreadable, {}, "no address after \":\""},
        {":*90", DecodeFault::Unreadable, {}, "no address after \":\""},
        {":123456789rn3=4",
         DecodeFault::Unreadable,
         {},
         "address \"123456789\" is longer than eight hexadecimal digits"},
        // Trailers of the wrong length or with other bytes.
        {":0Frn3=42*", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"\", not by two or four hexadecimal digits"},
        {":0Frn3=42*9", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"9\", not by two or four hexadecimal digits"},
        {":0Frn3=42*930", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"930\", not by two or four hexadecimal digits"},
        {":0Frn3=42*93066", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"93066\", not by two or four hexadecimal digits"},
        {":0Frn3=42*9a", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"9a\", not by two or four hexadecimal digits"},
        {":0Frn3=42*90*90", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"90*90\", not by two or four hexadecimal digits"},
        {":0Frs1=1,a*b=c*90", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"b=c*90\", not by two or four hexadecimal digits"},
        {":0Frn3=42*90\n", DecodeFault::BadTrailer, 15,
         "\"*\" is followed by \"90[0A]\", not by two or four hexadecimal digits"},
        // Unknown mnemonics, prefixes and extensions of known ones included.
        {":0F", DecodeFault::UnknownCommand, 15, "no command after the address"},
        {":0F*5D", DecodeFault::UnknownCommand, 15, "no command after the address"},
        {":0FRN3=42", DecodeFault::UnknownCommand, 15,
         "no command after the address, but \"RN3=42\""},
        {":0Fxx3=42", DecodeFault::UnknownCommand, 15, "unknown command \"xx\""},
        {":0Fr3=42", DecodeFault::UnknownCommand, 15, "unknown command \"r\""},
        {":0Frngg3", DecodeFault::UnknownCommand, 15, "unknown command \"rngg\""},
        {":0Fee3=4", DecodeFault::UnknownCommand, 15, "unknown command \"ee\""},
        {":0Feecgx3", DecodeFault::UnknownCommand, 15, "unknown command \"eecgx\""},
        {":0Freboo", DecodeFault::UnknownCommand, 15, "unknown command \"reboo\""},
        {":0Frebootx", DecodeFault::UnknownCommand, 15, "unknown command \"rebootx\""},
        // Missing fields.
        {":0Frn", DecodeFault::BadFields, 15, "RNUM: index missing"},
        {":0Frn3", DecodeFault::BadFields, 15, "RNUM: \"=\" missing after the index"},
        {":0Frn3=", DecodeFault::BadFields, 15, "RNUM: value missing"},
        {":0Frn=42", DecodeFault::BadFields, 15, "RNUM: index missing at \"=42\""},
        {":0Frn3=-", DecodeFault::BadFields, 15, "RNUM: value missing at \"-\""},
        {":0Frn3=+42", DecodeFault::BadFields, 15, "RNUM: value missing at \"+42\""},
        {":0Frng", DecodeFault::BadFields, 15, "RNG: index missing"},
        {":0Frs1=2", DecodeFault::BadFields, 15, "RSTR: \",\" missing after the display profile"},
        {":0Frs1,abc", DecodeFault::BadFields, 15,
         "RSTR: \"=\" missing after the index at \",abc\""},
        {":0Fmode", DecodeFault::BadFields, 15, "Mode: \"=\" missing after \"mode\""},
        {":0Fdt=", DecodeFault::BadFields, 15, "DT: clock value missing"},
        {":0Fdt=2D86FCF", DecodeFault::BadFields, 15,
         "DT: clock value \"2D86FCF\" is not eight hexadecimal digits"},
        {":0Fdt=2D86FCF00", DecodeFault::BadFields, 15,
         "DT: clock value \"2D86FCF00\" is not eight hexadecimal digits"},
        {":0Fbr=", DecodeFault::BadFields, 15, "Bright: brightness missing"},
        {":0Fbr=Auto", DecodeFault::BadFields, 15, "Bright: brightness missing at \"Auto\""},
        {":0Fcfg=", DecodeFault::BadFields, 15, "SetCfg: new address and mode missing"},
        {":0Fcfg=0f00", DecodeFault::BadFields, 15, "SetCfg: unexpected \"f00\" after the fields"},
        {":0Fcfg=00000000000000000", DecodeFault::BadFields, 15,
         "SetCfg: value \"00000000000000000\" is longer than sixteen hexadecimal digits"},
        // Extra bytes.
        {":0Frn3=42x", DecodeFault::BadFields, 15, "RNUM: unexpected \"x\" after the fields"},
        {":0Frn3=42 ", DecodeFault::BadFields, 15, "RNUM: unexpected \" \" after the fields"},
        {":0Frn3=4=2", DecodeFault::BadFields, 15, "RNUM: unexpected \"=2\" after the fields"},
        {":0Frng7=99", DecodeFault::BadFields, 15, "RNG: unexpected \"=99\" after the fields"},
        {":0Freboot1", DecodeFault::BadFields, 15, "RST: unexpected \"1\" after the fields"},
        {":0Fbr=autox", DecodeFault::BadFields, 15, "Bright: unexpected \"x\" after the fields"},
        {":0Fmode=3\r", DecodeFault::BadFields, 15, "Mode: unexpected \"[0D]\" after the fields"},
        // Numbers beyond 32 bits, as "%d" never writes them.
        {":0Frn2147483648=1", DecodeFault::BadFields, 15,
         "RNUM: index \"2147483648\" does not fit in 32 bits"},
        {":0Frn1=-2147483649", DecodeFault::BadFields, 15,
         "RNUM: value \"-2147483649\" does not fit in 32 bits"},
        {":0Frn1=99999999999999999999999", DecodeFault::BadFields, 15,
         "RNUM: value \"99999999999999999999999\" does not fit in 32 bits"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const DecodedFrame d = DecodeFrame(c.line);
        EXPECT_FALSE(d.IsFrame());
        EXPECT_EQ(d.fault, c.fault);
        // Comparing optionals also checks that no address is made up for a line that has none.
        EXPECT_EQ(d.address, c.addr);
        EXPECT_EQ(d.reason, c.reason);
        // Fields read before the fault are dropped: ":0Frn3" has a good index 3 and still returns
        // none, so half a command cannot be taken for a whole one.
        EXPECT_TRUE(d.fields.empty());
    }
}

// The trailer is read before the command, so a board can answer a damaged
// frame for it by its checksum.
TEST(Decode, NonFramesKeepTheirTrailerCheck) {
    // The sum over ":0Fxx3=42*" is A0, so 90 is wrong although the fault reported is the unknown
    // command.
    DecodedFrame d = DecodeFrame(":0Fxx3=42*90");
    EXPECT_EQ(d.fault, DecodeFault::UnknownCommand);
    EXPECT_EQ(d.trailer, TrailerKind::Sum8);
    EXPECT_FALSE(d.trailerRight);

    // Here the sum includes the stray 'x': 0x308, so 08 is right. The line arrived as it was sent,
    // and its fields are what is wrong.
    d = DecodeFrame(":0Frn3=42x*08");
    EXPECT_EQ(d.fault, DecodeFault::BadFields);
    // With BadFields the command is already known and stays set, unlike the fields.
    EXPECT_EQ(d.command, Command::RNUM);
    EXPECT_EQ(d.trailer, TrailerKind::Sum8);
    EXPECT_TRUE(d.trailerRight);
}

TEST(Decode, LongAndHostileLinesAreReadWithoutHarm) {
    // About a million '#' bytes, none of them before '.' or '+', so the text must come back
    // unchanged. This tries the unescaping on a long run of its own mark.
    std::string text(1 << 20, '#');
    DecodedFrame d = DecodeFrame(":0Frs1=2," + text);
    ASSERT_TRUE(d.IsFrame());
    EXPECT_EQ(std::get<TextField>(d.fields[2]).bytes, text);

    // Far more digits than any integer type holds: the overflow has to be noticed while reading,
    // not after.
    d = DecodeFrame(":0Frn1=" + std::string(100000, '9'));
    EXPECT_EQ(d.fault, DecodeFault::BadFields);
    EXPECT_LT(d.reason.size(), 120u) << "a reason quotes only the start of a long run";

    // A fixed seed makes mt19937 give the same sequence on each run, so a failing line can be met
    // again.
    std::mt19937 rng(20261215);
    // Mostly the marks, digits and letters that frames are made of, so that random lines get past
    // the first checks more often than evenly drawn bytes would. The line ends and the high bytes
    // are there to be refused or kept as text.
    const std::string alphabet = ":*#.+=,-0123456789ABCDEFabcdefgmnorstv\r\n\x80\xFF";
    for (int i = 0; i < 20000; ++i) {
        // Every other line starts with ':'; without it nearly all lines would end at the first
        // check.
        std::string line = i % 2 ? ":" : "";
        const int len = static_cast<int>(rng() % 24);
        for (int k = 0; k < len; ++k) line.push_back(alphabet[rng() % alphabet.size()]);
        d = DecodeFrame(line);
        // A reason is given exactly when the line is not a frame, so callers may test either one.
        EXPECT_EQ(d.IsFrame(), d.reason.empty()) << line;
        if (!d.IsFrame()) {
            EXPECT_TRUE(d.fields.empty()) << line;
        }
    }
}

// Several mnemonics begin with another one: "rn" and "rng", "eec" and "eecg", "rs" and "rss". The
// decoder has to tell them apart by the whole word, so a change to a template must keep the words
// distinct.
TEST(Decode, MnemonicsAreTheTemplates) {
    const std::pair<Command, std::string_view> cases[] = {
        {Command::RNUM, "rn"},     {Command::EENUM, "een"},     {Command::NVNUM, "nvn"},
        {Command::EECONST, "eec"}, {Command::RNG, "rng"},       {Command::EENG, "eeng"},
        {Command::NVNG, "nvng"},   {Command::EECONSTG, "eecg"}, {Command::RSTR, "rs"},
        {Command::RSTRS, "rss"},   {Command::NVSTR, "nvs"},     {Command::EESTR, "ees"},
        {Command::Mode, "mode"},   {Command::DT, "dt"},         {Command::Bright, "br"},
        {Command::SetCfg, "cfg"},  {Command::RST, "reboot"},
    };
    ASSERT_EQ(std::size(cases), kCommands.size());
    for (auto [c, mnemonic] : cases) EXPECT_EQ(Mnemonic(c), mnemonic);
}

TEST(Decode, ClockTimeReadsTheBoardsDayCountBackwards) {
    // Every day the 32-bit clock can hold maps to a date the day count gives back.
    const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // The count holds days 0 to 49710, and day * 86400 still fits in 32 bits for the last of them.
    // It stands for midnight, so this loop checks the dates and the random values below check the
    // time of day.
    for (std::uint32_t day = 0; day <= 0xFFFFFFFFu / 86400u; ++day) {
        const LocalTime t = ClockTime(day * 86400u);
        // DaysSince2000 works the other way, from date to day number, so two days mapped to one
        // date would fail here.
        ASSERT_EQ(DaysSince2000(t.year, t.month, t.day), static_cast<std::int32_t>(day))
            << FormatLocalTime(t);
        ASSERT_GE(t.month, 1);
        ASSERT_LE(t.month, 12);
        ASSERT_GE(t.day, 1);
        ASSERT_LE(t.day, monthDays[t.month - 1]) << FormatLocalTime(t);
        // Divisibility by four is the whole leap year rule of this count: 2100 has a 29 February,
        // though the calendar gives it none.
        if (t.month == 2 && t.day == 29) {
            ASSERT_EQ(t.year % 4, 0) << FormatLocalTime(t);
        }
    }
    std::mt19937 rng(7);
    for (int i = 0; i < 100000; ++i) {
        const std::uint32_t v = rng();
        // Splitting any 32-bit value into a date and time and putting it together again must lose
        // nothing.
        ASSERT_EQ(ClockValue(ClockTime(v)), v) << v;
    }
    // The last value is day 49710 plus 23295 seconds, which is 6:28:15. One second more would wrap
    // to 0.
    EXPECT_EQ(ClockTime(0xFFFFFFFFu), (LocalTime{2136, 2, 6, 6, 28, 15}));
    EXPECT_EQ(ClockValue({2136, 2, 6, 6, 28, 15}), 0xFFFFFFFFu);
}

TEST(Decode, FieldStringsAreWhatTheCommandLinePrints) {
    // Numbers are printed in decimal, so cfg 1F03 gives 31 and 3, while a cfg value that cannot be
    // split is printed as its hex digits. Text bytes are turned from CP1251 into UTF-8. A text
    // that is empty still gives a string, so the number of strings stays that of the fields.
    const std::pair<std::string_view, std::vector<std::string>> cases[] = {
        {":0Frn3=42*90", {"3", "42"}},
        {":0Frn-3=-42", {"-3", "-42"}},
        {":0Frng7", {"7"}},
        {":0Frs2=1,T=12#.30#+5", {"2", "1", "T=12:30*5"}},
        {":0Fees5=6,\xCF\xF0\xE8\xE2\xE5\xF2", {"5", "6", "Привет"}},
        {":0Frs0=0,", {"0", "0", ""}},
        {":0Fdt=2D86FCF0", {"2024-03-15 12:34:56"}},
        {":0Fdt=00000000", {"2000-01-01 00:00:00"}},
        {":0Fbr=auto", {"auto"}},
        {":0Fbr=0", {"0"}},
        {":0Fcfg=1F03", {"31", "3"}},
        {":0Fcfg=100FFFFFFFF", {"100FFFFFFFF"}},
        {":0Freboot", {}},
        {":0Fmode=3", {"3"}},
    };
    for (const auto& [line, strings] : cases) {
        const DecodedFrame d = DecodeFrame(line);
        ASSERT_TRUE(d.IsFrame()) << line << ": " << d.reason;
        EXPECT_EQ(FieldStrings(d.fields), strings) << line;
    }
    EXPECT_EQ(TrailerName(TrailerKind::None), "none");
    EXPECT_EQ(TrailerName(TrailerKind::Sum8), "cs8");
    EXPECT_EQ(TrailerName(TrailerKind::Crc16), "crc16");
}

// --- Round trip: whatever the encoder makes reads back as the encoder read it.

class Generator {
  public:
    // The seed fixes the sequence of draws, so the case number in a failure message is enough to
    // find its input again.
    explicit Generator(std::uint32_t seed) : rng_(seed) {}

    // Gives 0 to n - 1. n must not be 0, since the remainder would be undefined; the slight bias
    // of the remainder does not matter for test data.
    std::uint32_t Below(std::uint32_t n) { return rng_() % n; }

    // The text of a numeric box: numbers of every size and sign, with blanks,
    // signs and trailing junk as people type them.
    std::string NumberText() {
        // The edges of number reading: nothing to read, a sign alone, text that stops being a
        // number after its first digit, and values just inside and just outside 32 bits.
        static const char* const kSpecial[] = {
            "",           " ",          "-",           "+",          "abc",        "0x1F", "1 000",
            "2147483647", "2147483648", "-2147483648", "4294967295", "4294967297", "-0",   "\t 12"};
        // Four of the six draws have their own case; the other two fall to the default, so a third
        // of the numbers are small ones.
        switch (Below(6)) {
            case 0:
                return kSpecial[Below(std::size(kSpecial))];
            case 1:
                return std::to_string(static_cast<std::int32_t>(rng_()));
            case 2:
                // A product of two 32-bit draws is often beyond 32 bits, which tests the wrapping
                // that FieldToInt applies.
                return std::to_string(static_cast<std::uint64_t>(rng_()) * rng_());
            case 3:
                return (Below(2) ? "  -" : "+") + std::to_string(Below(1000)) +
                       (Below(2) ? "x" : "");
            default:
                return std::to_string(Below(300));
        }
    }

    // Bytes of a text box: every byte but the line's own carriage return,
    // weighted towards the frame's marks and the escape. "#." and "#+" are
    // left out: the escape cannot tell them from an escaped ':' or '*'.
    std::string Text() {
        // The blank after \xFF also ends the hex escape, which would otherwise take in the '0' and
        // the 'a' after it.
        static const std::string kMarks = ":*#.+,=-\n\x80\xFF 0aZ";
        std::string out;
        // A quarter of the texts may reach 199 bytes; the rest stay below 12, where the marks are
        // close to both ends.
        const std::uint32_t len = Below(4) == 0 ? Below(200) : Below(12);
        // The loop goes by the size reached, not by a count of draws, because a byte left out
        // below has to be drawn again.
        while (out.size() < len) {
            char c = Below(2) ? kMarks[Below(kMarks.size())] : static_cast<char>(Below(256));
            if (c == '\r') continue;
            // Looks at the last byte kept: after '#', a '.' or '+' is drawn again, while "##" and
            // "#:" are allowed, since they do read back as they were.
            if (!out.empty() && out.back() == '#' && (c == '.' || c == '+')) continue;
            out.push_back(c);
        }
        return out;
    }

    LocalTime Time() {
        // The clock's whole range, 2000-01-01 to 2136-02-06.
        const int year = 2000 + static_cast<int>(Below(136));
        // The years run from 2000 to 2135, inside the clock's range, so no value wraps and the
        // time expected is the time drawn. Days stop at 28 to be valid in each month; the walk
        // over all days above covers the rest.
        return LocalTime{year,
                         1 + static_cast<int>(Below(12)),
                         1 + static_cast<int>(Below(28)),
                         static_cast<int>(Below(24)),
                         static_cast<int>(Below(60)),
                         static_cast<int>(Below(60))};
    }

  private:
    std::mt19937 rng_;
};

TEST(Decode, EncodedFramesReadBackAsTheEncoderReadThem) {
    constexpr std::uint32_t kSeed = 104729;
    Generator gen(kSeed);
    // -1 and 4 are not named variants and must give frames without a trailer, as pvNone and pvNoCs
    // do.
    const TProtoVariant variants[] = {pvNone, pvCs8, pvNoCs, pvCrc16, -1, 4};
    for (int i = 0; i < 30000; ++i) {
        // The cast is valid because the table's ids are its indexes, which commands_test.cpp
        // checks.
        const Command c = static_cast<Command>(gen.Below(kCommands.size()));
        const TProtoVariant proto = variants[gen.Below(std::size(variants))];
        const std::string addrText = gen.NumberText();
        std::vector<std::string> texts;
        // One text for each box, in the order of the row; commands without boxes get an empty list
        // and take what they need from the context.
        for (const FieldInfo& f : Info(c).fields())
            texts.push_back(f.kind == FieldKind::Text ? gen.Text() : gen.NumberText());
        // Below(102) gives 0 to 101, so the levels 0 to 100 and the automatic position 101 can all
        // occur.
        const CommandContext ctx{static_cast<std::int32_t>(gen.Below(102)), gen.Time()};

        // The expected fields come from the typed texts by the encoder's own FieldToInt, not from
        // the wire. "1 000" or "abc" is therefore expected as the number the encoder sent,
        // whatever the user meant.
        Fields expected;
        switch (c) {
            case Command::DT:
                expected = {ClockField{ClockValue(ctx.clock), ctx.clock}};
                break;
            case Command::Bright:
                expected = {ctx.brightPosition == 101 ? BrightnessField{}
                                                      : BrightnessField{ctx.brightPosition}};
                break;
            case Command::SetCfg: {
                const std::int32_t a = FieldToInt(texts[0]), m = FieldToInt(texts[1]);
                // Two values from 0 to 255 take exactly two digits each and can be split again.
                // Otherwise the digits are expected as one run: 256 and 3 give 10003. Two negative
                // values give sixteen digits, the longest run the decoder accepts.
                if (a >= 0 && a <= 255 && m >= 0 && m <= 255)
                    expected = {a, m};
                else
                    expected = {ConfigField{RenderTemplate("%02X%02X", {a, m})}};
                break;
            }
            default:
                // texts and fields() have the same length and order, so one index serves both.
                for (std::size_t k = 0; k < texts.size(); ++k) {
                    if (Info(c).fields()[k].kind == FieldKind::Text)
                        expected.push_back(TextField{texts[k]});
                    else
                        expected.push_back(FieldToInt(texts[k]));
                }
        }

        const std::string wire = CompleteFrame(BodyFromTexts(c, addrText, texts, ctx), proto).wire;
        const std::string line = wire.substr(0, wire.size() - 1);
        const DecodedFrame d = DecodeFrame(line);
        ASSERT_TRUE(d.IsFrame()) << "seed " << kSeed << " case " << i << ": " << line << ": "
                                 << d.reason;
        // A negative address goes out as eight hex digits and must come back signed: -1 is sent as
        // FFFFFFFF.
        ASSERT_EQ(d.address, FieldToInt(addrText)) << line;
        ASSERT_EQ(d.command, c) << line;
        ASSERT_EQ(d.fields, expected) << line;
        ASSERT_EQ(d.trailer, proto == pvCs8     ? TrailerKind::Sum8
                             : proto == pvCrc16 ? TrailerKind::Crc16
                                                : TrailerKind::None)
            << line;
        ASSERT_TRUE(d.trailerRight) << line;

        // Any one byte of the trailer changed makes it wrong.
        if (d.trailer != TrailerKind::None) {
            std::string damaged = line;
            // Picks one of the trailer's digits by counting back from the end of the line: the
            // last two for a sum, the last four for a CRC.
            char& digit =
                damaged[damaged.size() - 1 - gen.Below(d.trailer == TrailerKind::Sum8 ? 2 : 4)];
            // The digit becomes a different upper-case hex digit: 'F' turns to '0', '9' to 'A',
            // and others to the next one. The trailer thus keeps its form and the line is still a
            // frame; a lower-case letter or other byte would give BadTrailer and not test the
            // comparison.
            digit = digit == 'F' ? '0' : (digit == '9' ? 'A' : static_cast<char>(digit + 1));
            const DecodedFrame bad = DecodeFrame(damaged);
            ASSERT_TRUE(bad.IsFrame()) << damaged;
            ASSERT_FALSE(bad.trailerRight) << damaged;
        }
    }
}

// The escape's one ambiguity: a text that holds "#." or "#+" reads back as ':'
// or '*', since EscapeText leaves '#' and '.' as they are.
TEST(Decode, TextHoldingAnEscapeReadsBackAsTheMark) {
    const std::string body = TextBody(Command::RSTR, 15, 1, 1, "a#.b#+c");
    // The text has neither ':' nor '*', so nothing is escaped and the body carries it as typed.
    EXPECT_EQ(body, ":0Frs1=1,a#.b#+c");
    const DecodedFrame d = DecodeFrame(body);
    ASSERT_TRUE(d.IsFrame());
    // The decoder sees "#." and "#+" and cannot know that they were typed. The generator above
    // leaves these pairs out for that reason; a change to the escape has to look at both places.
    EXPECT_EQ(std::get<TextField>(d.fields[2]).bytes, "a:b*c");
}

}  // namespace
}  // namespace brevikon
