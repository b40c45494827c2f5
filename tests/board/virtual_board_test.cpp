// SPDX-License-Identifier: GPL-3.0-or-later
// The board's logic without a line: which lines get which reply, what the
// commands leave in its state, and how bytes become lines.
#include "board/virtual_board.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/commands.h"

namespace brevikon::board {
namespace {

// The frame (without its carriage return) of a body under a variant.
std::string Line(std::string_view body, TProtoVariant proto) {
    std::string wire = CompleteFrame(body, proto).wire;
    wire.pop_back();
    return wire;
}

struct ReplyCase {
    std::optional<TProtoVariant> accepts;  // none: any
    std::string line;
    Reply reply;
};

TEST(VirtualBoard, RepliesByAddressTrailerAndCommand) {
    const std::optional<TProtoVariant> any;
    const ReplyCase cases[] = {
        // Any right trailer, or none, under "any".
        {any, ":0Frn3=42", Reply::Ok},
        {any, ":0Frn3=42*90", Reply::Ok},
        {any, ":0Frn3=42*9306", Reply::Ok},
        {any, Line(":0Frs2=1,T=12#.30#+5", pvCrc16), Reply::Ok},
        {any, ":0Freboot*65", Reply::Ok},
        // Wrong or unreadable trailers.
        {any, ":0Frn3=42*91", Reply::ErrChecksum},
        {any, ":0Frn3=42*9307", Reply::ErrChecksum},
        {any, ":0Frn3=42*930", Reply::ErrChecksum},
        {any, ":0Frn3=42*", Reply::ErrChecksum},
        // A damaged frame whose trailer no longer fits is a checksum error,
        // even if the damage also made the command unreadable.
        {any, ":0Fxn3=42*90", Reply::ErrChecksum},
        // For this board, right trailer, but not one of the seventeen commands
        // with well-formed fields.
        {any, ":0Fxx3=42", Reply::ErrCommand},
        {any, ":0F", Reply::ErrCommand},
        {any, ":0Frn3", Reply::ErrCommand},
        {any, ":0Frn3=42x", Reply::ErrCommand},
        {any, Line(":0Frng7=1", pvCs8), Reply::ErrCommand},
        {any, ":0Fdt=123", Reply::ErrCommand},
        {any, ":0Fcfg=100FFFFFFFF", Reply::ErrCommand},
        // Other addresses and unreadable lines: silence.
        {any, ":10rn3=42*7B", Reply::None},
        {any, ":10rn3=42*00", Reply::None},
        {any, ":10xx", Reply::None},
        {any, ":F0rn3=42", Reply::None},
        {any, ":00Frn3=42", Reply::Ok},  // leading zero: still 15
        {any, ":FFFFFFFFrn3=42", Reply::None},
        {any, "", Reply::None},
        {any, "OK", Reply::None},
        {any, "ERR CHECKSUM", Reply::None},
        {any, " :0Frn3=42", Reply::None},
        {any, ":", Reply::None},
        {any, ":rn3=42", Reply::None},
        {any, "\n:0Frn3=42", Reply::None},
        // A named variant takes its own trailer kind only.
        {pvCs8, ":0Frn3=42*90", Reply::Ok},
        {pvCs8, ":0Frn3=42", Reply::ErrChecksum},
        {pvCs8, ":0Frn3=42*9306", Reply::ErrChecksum},
        {pvCs8, ":0Fxx", Reply::ErrChecksum},
        {pvCrc16, ":0Frn3=42*9306", Reply::Ok},
        {pvCrc16, ":0Frn3=42*90", Reply::ErrChecksum},
        {pvCrc16, ":0Frn3=42", Reply::ErrChecksum},
        {pvNone, ":0Frn3=42", Reply::Ok},
        {pvNone, ":0Frn3=42*90", Reply::ErrChecksum},
        {pvNoCs, ":0Frn3=42", Reply::Ok},
        {pvNoCs, ":0Frn3=42*9306", Reply::ErrChecksum},
        {pvNoCs, ":0Fxx", Reply::ErrCommand},
        {pvCs8, ":10rn3=42", Reply::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        VirtualBoard board(15, c.accepts);
        EXPECT_EQ(board.HandleLine(c.line), c.reply);
    }
}

TEST(VirtualBoard, AddressesOfAnyWidth) {
    VirtualBoard wide(300, std::nullopt);
    EXPECT_EQ(wide.HandleLine(":12Creboot"), Reply::Ok);
    EXPECT_EQ(wide.HandleLine(":2Creboot"), Reply::None);
    VirtualBoard negative(-1, std::nullopt);
    EXPECT_EQ(negative.HandleLine(":FFFFFFFFreboot*D9"), Reply::ErrChecksum);
    EXPECT_EQ(negative.HandleLine(Line(":FFFFFFFFreboot", pvCs8)), Reply::Ok);
    EXPECT_EQ(negative.HandleLine(":FFreboot"), Reply::None);
}

TEST(VirtualBoard, KeepsWhatTheCommandsSet) {
    VirtualBoard board(15, std::nullopt);
    const std::string frames[] = {
        ":0Frn3=42",
        ":0Frn-1=7",
        ":0Feen3=1",
        ":0Fnvn0=-5",
        ":0Feec2=2",
        ":0Frn3=43",
        ":0Frs2=1,T=12#.30#+5",
        ":0Frss0=0,",
        ":0Fnvs1=3,a\tb",
        ":0Fees9=-1,\xCF\xF0\xE8\xE2\xE5\xF2",
        ":0Fmode=4",
        ":0Fdt=2D86FCF0",
        ":0Fbr=50",
    };
    for (const auto& f : frames) ASSERT_EQ(board.HandleLine(f), Reply::Ok) << f;

    BoardState want;
    want.address = 15;
    want.mode = 4;
    want.brightness = BrightnessField{50};
    want.clock = ClockField{763821296, {2024, 3, 15, 12, 34, 56}};
    want.numbers[0] = {{-1, 7}, {3, 43}};
    want.numbers[1] = {{3, 1}};
    want.numbers[2] = {{0, -5}};
    want.numbers[3] = {{2, 2}};
    want.texts[0] = {{2, {1, "T=12:30*5"}}};
    want.texts[1] = {{0, {0, ""}}};
    want.texts[2] = {{1, {3, "a\tb"}}};
    want.texts[3] = {{9, {-1, "\xCF\xF0\xE8\xE2\xE5\xF2"}}};
    EXPECT_EQ(board.State(), want);

    EXPECT_EQ(board.Describe(),
              "board 15: mode 4, brightness 50, date and time 2024-03-15 12:34:56\n"
              "  RNUM -1 = 7\n"
              "  RNUM 3 = 43\n"
              "  EENUM 3 = 1\n"
              "  NVNUM 0 = -5\n"
              "  EECONST 2 = 2\n"
              "  RSTR 2 = \"T=12:30*5\" (profile 1)\n"
              "  RSTRS 0 = \"\" (profile 0)\n"
              "  NVSTR 1 = \"a[09]b\" (profile 3)\n"
              "  EESTR 9 = \"Привет\" (profile -1)\n");

    // Asking, resetting and frames it refuses leave everything as it was.
    for (const std::string f : {":0Frng3", ":0Feeng0", ":0Fnvng1", ":0Feecg2", ":0Freboot"})
        EXPECT_EQ(board.HandleLine(f), Reply::Ok) << f;
    EXPECT_EQ(board.HandleLine(":0Frn3=1*00"), Reply::ErrChecksum);
    EXPECT_EQ(board.HandleLine(":0Frn3=1x"), Reply::ErrCommand);
    EXPECT_EQ(board.HandleLine(":0Fcfg=12C03"), Reply::ErrCommand);
    EXPECT_EQ(board.HandleLine(":10rn3=1"), Reply::None);
    EXPECT_EQ(board.State(), want);

    EXPECT_EQ(board.HandleLine(":0Fbr=auto"), Reply::Ok);
    EXPECT_EQ(board.State().brightness, BrightnessField{});
}

// A text is shown as brevikon-cli prints a line: controls, DEL and the
// unassigned 0x98 as [XX], the rest as Windows-1251 characters.
TEST(VirtualBoard, ShowsTextBytesAsTheCommandLinePrintsThem) {
    struct Case {
        std::string bytes;
        std::string shown;
    };
    const Case cases[] = {
        {"A\x98" "B", "A[98]B"},
        {"\x7F", "[7F]"},
        {"\x01\x1F", "[01][1F]"},
        {"\x97\x99\xFF", "\xE2\x80\x94\xE2\x84\xA2\xD1\x8F"},
    };
    for (const Case& c : cases) {
        VirtualBoard board(15, std::nullopt);
        ASSERT_EQ(board.HandleLine(":0Frs2=1," + c.bytes), Reply::Ok);
        EXPECT_NE(board.Describe().find("RSTR 2 = \"" + c.shown + "\" (profile 1)"), std::string::npos)
            << board.Describe();
    }
}

TEST(VirtualBoard, SetCfgMovesTheAddressAndSetsTheMode) {
    VirtualBoard board(15, std::nullopt);
    ASSERT_EQ(board.HandleLine(":0Frn1=1"), Reply::Ok);
    // The reply to SetCfg still comes from the old address; then only the new one answers.
    EXPECT_EQ(board.HandleLine(Line(":0Fcfg=1F03", pvCs8)), Reply::Ok);
    EXPECT_EQ(board.State().address, 31);
    EXPECT_EQ(board.State().mode, 3);
    EXPECT_EQ(board.HandleLine(":0Frn1=2"), Reply::None);
    EXPECT_EQ(board.HandleLine(":1Frn1=2"), Reply::Ok);
    EXPECT_EQ(board.State().numbers[0].at(1), 2);
    EXPECT_TRUE(board.Describe().starts_with("board 31: mode 3,"));
    EXPECT_EQ(board.HandleLine(":1Fcfg=0000"), Reply::Ok);
    EXPECT_EQ(board.HandleLine(":00reboot"), Reply::Ok);
}

TEST(VirtualBoard, TellsWhenItsStateChanged) {
    VirtualBoard board(15, std::nullopt);
    EXPECT_FALSE(board.HasChanges());
    board.HandleLine(":0Frn3=42");
    EXPECT_TRUE(board.HasChanges());
    board.ForgetChanges();
    EXPECT_FALSE(board.HasChanges());
    const std::string same[] = {":0Frn3=42",   ":0Freboot",   ":0Frng3",  ":0Fbr=auto", ":0Fmode=0",
                                ":0Fcfg=0F00", ":0Frn3=1*00", ":10rn3=1", ":0Frn3=1x"};
    for (const auto& f : same) {
        board.HandleLine(f);
        EXPECT_FALSE(board.HasChanges()) << f;
    }
    board.HandleLine(":0Fcfg=0F01");
    EXPECT_TRUE(board.HasChanges());
}

// After the first full state, only what changed is told: the board's line
// and the variables set since, each once with its last value.
TEST(VirtualBoard, TellsOnlyWhatChanged) {
    VirtualBoard board(15, std::nullopt);
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(board.HandleLine(":0Frs" + std::to_string(i) + "=0,old"), Reply::Ok);
    board.HandleLine(":0Frn1=1");
    board.ForgetChanges();
    struct Case {
        std::vector<std::string> frames;
        std::string changes;  // "" when nothing changed
    };
    const Case cases[] = {
        {{":0Frn1=1", ":0Frs5=0,old"}, ""},
        {{":0Frn1=2", ":0Frn1=3", ":0Feen-4=1"},
         "board 15: mode 0, brightness auto, date and time not set\n"
         "  RNUM 1 = 3\n"
         "  EENUM -4 = 1\n"},
        {{":0Frs7=0,new", ":0Frs5=1,old", ":0Frs7=0,newer", ":0Fees0=2,x"},
         "board 15: mode 0, brightness auto, date and time not set\n"
         "  RSTR 5 = \"old\" (profile 1)\n"
         "  RSTR 7 = \"newer\" (profile 0)\n"
         "  EESTR 0 = \"x\" (profile 2)\n"},
        {{":0Fmode=2", ":0Fbr=9"}, "board 15: mode 2, brightness 9, date and time not set\n"},
        {{":0Fcfg=0703", ":07rn1=3"}, "board 7: mode 3, brightness 9, date and time not set\n"},
        // Set and set back: shown, with the value it has now.
        {{":07rn1=4", ":07rn1=3"},
         "board 7: mode 3, brightness 9, date and time not set\n  RNUM 1 = 3\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frames.front());
        for (const auto& f : c.frames) ASSERT_EQ(board.HandleLine(f), Reply::Ok) << f;
        EXPECT_EQ(board.HasChanges(), !c.changes.empty());
        if (!c.changes.empty()) {
            EXPECT_EQ(board.TakeChanges(), c.changes);
        }
        EXPECT_FALSE(board.HasChanges());
    }
}

TEST(VirtualBoard, FeedSplitsBytesIntoLinesAtCarriageReturns) {
    VirtualBoard board(15, std::nullopt);
    // A frame in pieces, then several lines in one read.
    EXPECT_EQ(board.Feed(":0Frn3"), "");
    EXPECT_EQ(board.Feed("=42*9"), "");
    EXPECT_EQ(board.Feed("0\r"), "OK\r");
    EXPECT_EQ(board.Feed(":0Frn3=42*91\r:10rn1=1\r\r:0Fxx\r:0Freboot\r:0Fmo"),
              "ERR CHECKSUM\rERR COMMAND\rOK\r");
    EXPECT_EQ(board.Feed("de=2\r"), "OK\r");
    EXPECT_EQ(board.State().mode, 2);
    // A line feed is part of a line, not its end.
    EXPECT_EQ(board.Feed(":0Frn1=1\n"), "");
    EXPECT_EQ(board.Feed("\r"), "ERR COMMAND\r");
}

TEST(VirtualBoard, AnOverlongLineIsDroppedUpToItsCarriageReturn) {
    VirtualBoard board(15, std::nullopt);
    const std::string prefix = ":0Frs1=1,";
    const std::string fits = prefix + std::string(VirtualBoard::kMaxLine - prefix.size(), 'x');
    EXPECT_EQ(board.Feed(fits + "\r"), "OK\r");
    EXPECT_EQ(board.State().texts[0].at(1).text.size(), VirtualBoard::kMaxLine - prefix.size());

    EXPECT_EQ(board.Feed(fits), "");
    EXPECT_EQ(board.Feed("y"), "");
    EXPECT_EQ(board.Feed(std::string(3 * VirtualBoard::kMaxLine, 'z')), "");
    EXPECT_EQ(board.Feed("\r:0Frn1=1\r"), "OK\r");
}

}  // namespace
}  // namespace brevikon::board
