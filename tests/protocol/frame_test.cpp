// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frame.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

namespace brevikon {
namespace {

// The table is a compile-time constant.
static_assert(Crc16Table[0x01] == 0xC0C1);

// Entry i is what i becomes after eight right shifts, with 0xA001 XORed in whenever a 1 falls out.
// 0x80 needs seven shifts to bring its bit to the bottom, so the eighth leaves exactly 0xA001.
// Entries combine by XOR: 0xC0C1 ^ 0xC181 = 0x0140, the entry for 3.
TEST(Crc16, TableHasTheReflectedPolynomialEntries) {
    EXPECT_EQ(Crc16Table[0x00], 0x0000);
    EXPECT_EQ(Crc16Table[0x01], 0xC0C1);
    EXPECT_EQ(Crc16Table[0x02], 0xC181);
    EXPECT_EQ(Crc16Table[0x03], 0x0140);
    EXPECT_EQ(Crc16Table[0x80], 0xA001);
    EXPECT_EQ(Crc16Table[0xFF], 0x4040);
}

// The register starts at 0xFFFF and the result is compared without a final inversion or byte swap;
// another start value or an added final step would give a different check value.
TEST(Crc16, ModbusCheckValueOverTheNineDigits) {
    std::uint16_t crc = 0xFFFF;
    for (char c : std::string_view("123456789")) crc = Crc16Step(crc, static_cast<std::uint8_t>(c));
    EXPECT_EQ(crc, 0x4B37);
}

// Bit by bit, the way the polynomial is defined; the table step must agree.
std::uint16_t BitwiseCrcStep(std::uint16_t crc, std::uint8_t byte) {
    // The byte goes into the low half because the register shifts right, so its lowest bit is the
    // first to be tested.
    crc ^= byte;
    for (int i = 0; i < 8; ++i)
        crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u)
                         : static_cast<std::uint16_t>(crc >> 1);
    return crc;
}

TEST(Crc16, TableStepAgreesWithTheBitwiseDefinition) {
    // Five registers, with both extremes among them, each take the 256 byte values. ASSERT stops
    // at the first mismatch, so a broken table does not print up to 1280 failures.
    for (std::uint32_t crc : {0x0000u, 0xFFFFu, 0x1234u, 0x8001u, 0xBEEFu})
        for (unsigned b = 0; b < 256; ++b)
            ASSERT_EQ(Crc16Step(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(b)),
                      BitwiseCrcStep(static_cast<std::uint16_t>(crc), static_cast<std::uint8_t>(b)))
                << "crc " << crc << " byte " << b;
}

TEST(ChecksumStep, FollowsTheVariant) {
    // 8-bit sum: modulo 256, bytes counted unsigned.
    EXPECT_EQ(ChecksumStep(0x00FF, 0x02, pvCs8), 0x01);
    // 0x10 + 0xF0 = 0x100, of which the low byte 0x00 remains: a carry out of the 8-bit sum is
    // dropped.
    EXPECT_EQ(ChecksumStep(0x0010, 0xF0, pvCs8), 0x00);
    EXPECT_EQ(ChecksumStep(0x0001, 0x80, pvCs8), 0x81);
    // The CRC variant must give just what Crc16Step gives, also for a byte with its top bit set.
    EXPECT_EQ(ChecksumStep(0xFFFF, 0x3A, pvCrc16), Crc16Step(0xFFFF, 0x3A));
    EXPECT_EQ(ChecksumStep(0xFFFF, 0xC0, pvCrc16), Crc16Step(0xFFFF, 0xC0));
    // Values outside the two checksum variants, the extremes of the integer range included, leave
    // the running checksum as it was.
    for (TProtoVariant p : {pvNone, pvNoCs, -1, 4, INT32_MIN, INT32_MAX})
        EXPECT_EQ(ChecksumStep(0x1234, 0x55, p), 0x1234) << p;
}

// CurrentProto is shared by the whole process. The fixture saves it on construction, before the
// test body runs, and TearDown puts it back even when an assertion fails, so later tests do not
// depend on the order they run in.
class CurrentProtoGuard : public ::testing::Test {
  protected:
    void TearDown() override { CurrentProto = saved_; }
    TProtoVariant saved_ = CurrentProto;
};

// Calls without a variant must follow CurrentProto as it is at that moment, so the same body gets
// a two-digit, a four-digit and then no trailer as the global changes.
TEST_F(CurrentProtoGuard, DefaultsReadCurrentProtoAtEachCall) {
    CurrentProto = pvCs8;
    EXPECT_EQ(ChecksumStep(0x00FF, 0x02), 0x01);
    EXPECT_EQ(CompleteFrame(":0Frn3=42").logLine, ":0Frn3=42*90[0D]");
    CurrentProto = pvCrc16;
    EXPECT_EQ(ChecksumStep(0xFFFF, 0x3A), Crc16Step(0xFFFF, 0x3A));
    EXPECT_EQ(CompleteFrame(":0Frn3=42").logLine, ":0Frn3=42*9306[0D]");
    CurrentProto = -1;
    EXPECT_EQ(CompleteFrame(":0Frn3=42").logLine, ":0Frn3=42[0D]");
}

// The width is fixed, so small values keep their leading zero. 0x0D gives the same "[0D]" that
// ends the log lines checked below.
TEST(BracketedHex, TwoUppercaseDigitsInBrackets) {
    EXPECT_EQ(BracketedHex(0x0D), "[0D]");
    EXPECT_EQ(BracketedHex(0x00), "[00]");
    EXPECT_EQ(BracketedHex(0x0A), "[0A]");
    EXPECT_EQ(BracketedHex(0xFF), "[FF]");
}

// A body and the frame (without the end mark) under each checksum variant.
struct FrameCase {
    std::string_view body;
    std::string_view cs8;
    std::string_view crc16;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to show the parameter in
// failure messages, so it has to stay in the namespace of FrameCase.
void PrintTo(const FrameCase& c, std::ostream* os) {
    *os << '"' << c.body << '"';
}

class CompleteFrameTest : public ::testing::TestWithParam<FrameCase> {};

TEST_P(CompleteFrameTest, TrailerLogLineAndWire) {
    const FrameCase& c = GetParam();
    const std::string body(c.body);
    // Without a checksum variant there is no '*' either: the end mark follows the body directly,
    // as "[0D]" in the log line and as a single CR byte on the wire.
    for (TProtoVariant p : {pvNone, pvNoCs, -1, 4, INT32_MIN}) {
        Frame f = CompleteFrame(body, p);
        EXPECT_EQ(f.logLine, body + "[0D]") << "variant " << p;
        EXPECT_EQ(f.wire, body + "\r") << "variant " << p;
    }
    Frame cs8 = CompleteFrame(body, pvCs8);
    EXPECT_EQ(cs8.logLine, std::string(c.cs8) + "[0D]");
    EXPECT_EQ(cs8.wire, std::string(c.cs8) + "\r");
    Frame crc = CompleteFrame(body, pvCrc16);
    EXPECT_EQ(crc.logLine, std::string(c.crc16) + "[0D]");
    EXPECT_EQ(crc.wire, std::string(c.crc16) + "\r");
}

// The 8-bit sum takes in the '*' as well: the bytes of ":0Frn3=42" add up to 0x266, plus 0x2A is
// 0x290, hence the trailer 90. In the cases with \x escapes, a hex digit written right after an
// escape would be read as part of it; the '*' ends it.
INSTANTIATE_TEST_SUITE_P(
    WorkedExamples, CompleteFrameTest,
    ::testing::Values(FrameCase{":0Frn3=42", ":0Frn3=42*90", ":0Frn3=42*9306"},
                      FrameCase{":0Freboot", ":0Freboot*65", ":0Freboot*2FA9"},
                      FrameCase{":0Fmode=2", ":0Fmode=2*EE", ":0Fmode=2*2D5F"},
                      FrameCase{":0Fbr=auto", ":0Fbr=auto*A4", ":0Fbr=auto*4A58"},
                      // Leading zeros stay in the trailer.
                      FrameCase{":01rn0=17", ":01rn0=17*7A", ":01rn0=17*0017"},
                      FrameCase{":0Frn15=299", ":0Frn15=299*01", ":0Frn15=299*0EDF"},
                      FrameCase{":00rn3=42", ":00rn3=42*7A", ":00rn3=42*9D81"},
                      FrameCase{":12Crn3=42", ":12Crn3=42*C0", ":12Crn3=42*1206"},
                      FrameCase{":FFFFFFFFrn3=42", ":FFFFFFFFrn3=42*4A", ":FFFFFFFFrn3=42*6DE2"},
                      FrameCase{":0Frn-3=-42", ":0Frn-3=-42*EA", ":0Frn-3=-42*8E93"},
                      // Bytes from 0x80 count with their unsigned value.
                      FrameCase{":0Frs0=0,\xC0", ":0Frs0=0,\xC0*48", ":0Frs0=0,\xC0*B971"},
                      FrameCase{":0Frs1=0,\xCF\xF0\xE8\xE2\xE5\xF2",
                                ":0Frs1=0,\xCF\xF0\xE8\xE2\xE5\xF2*E9",
                                ":0Frs1=0,\xCF\xF0\xE8\xE2\xE5\xF2*B632"}));

// The frames are spelled out in hex so that the expectation does not rest on the same text
// building as the test above. The checksum travels as ASCII digits: 0x90 is sent as 0x39 0x30, not
// as one byte.
TEST(CompleteFrame, WireBytesOfTheFirstExample) {
    const std::string none = "\x3A\x30\x46\x72\x6E\x33\x3D\x34\x32\x0D";
    const std::string cs8 = "\x3A\x30\x46\x72\x6E\x33\x3D\x34\x32\x2A\x39\x30\x0D";
    const std::string crc = "\x3A\x30\x46\x72\x6E\x33\x3D\x34\x32\x2A\x39\x33\x30\x36\x0D";
    EXPECT_EQ(CompleteFrame(":0Frn3=42", pvNone).wire, none);
    EXPECT_EQ(CompleteFrame(":0Frn3=42", pvNoCs).wire, none);
    EXPECT_EQ(CompleteFrame(":0Frn3=42", pvCs8).wire, cs8);
    EXPECT_EQ(CompleteFrame(":0Frn3=42", pvCrc16).wire, crc);
}

}  // namespace
}  // namespace brevikon
