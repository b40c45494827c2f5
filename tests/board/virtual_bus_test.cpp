// SPDX-License-Identifier: GPL-3.0-or-later
// A bus of virtual boards without a line: who answers which address, SetCfg
// on a bus, two boards at one address, the state by board, and --addr lists.
#include "board/virtual_bus.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/board_args.h"
#include "protocol/commands.h"

namespace brevikon::board {
namespace {

// Completes a frame body such as ":06rn3=42" with its pvCs8 trailer, so the tests need not work
// out sums by hand. A bus given another variant rejects these frames.
std::string Wire(std::string_view body) {
    return CompleteFrame(body, pvCs8).wire;
}

// Asks one address whether a board is there. The address test counts stored numbers after probing,
// so it depends on this frame leaving numbers[0] empty.
std::string Probe(std::int32_t address) {
    return Wire(IndexBody(Command::RNG, address, 0));
}

// Replies sent at the same moment are modelled as taking turns, byte by byte. "OK\r" with "ERR
// COMMAND\r" gives O E, K R, CR R, and then the longer reply goes on alone with " COMMAND\r". An
// empty reply takes no turn.
TEST(Interleave, TakesOneByteOfEachReplyInTurn) {
    const struct {
        std::vector<std::string_view> replies;
        std::string line;
    } cases[] = {
        {{}, ""},
        {{"OK\r"}, "OK\r"},
        {{"OK\r", "OK\r"}, "OOKK\r\r"},
        {{"OK\r", "ERR COMMAND\r"}, "OEKR\rR COMMAND\r"},
        {{"OK\r", "OK\r", "OK\r"}, "OOOKKK\r\r\r"},
        {{"", "OK\r"}, "OK\r"},
    };
    for (const auto& c : cases) EXPECT_EQ(Interleave(c.replies), c.line);
}

TEST(VirtualBus, EachBoardAnswersItsOwnAddressOnlyAndOnce) {
    // The list has gaps, a run of neighbours and one address above a single byte. A board at 300
    // must not also answer at 44, which is 300 - 256.
    const std::vector<std::int32_t> addresses{1, 2, 5, 6, 7, 8, 15, 300};
    VirtualBus bus(addresses, std::nullopt);
    // The range ends past 300, so silence is checked below, between and above the boards.
    for (std::int32_t a = 0; a <= 320; ++a) {
        SCOPED_TRACE(a);
        const bool there = std::find(addresses.begin(), addresses.end(), a) != addresses.end();
        EXPECT_EQ(bus.Feed(Probe(a)), there ? "OK\r" : "");
    }
    // A frame for one board leaves the others' state alone.
    EXPECT_EQ(bus.Feed(Wire(":06rn3=42")), "OK\r");
    // Board(i) follows the order of the constructor's list, so addresses[i] names the board under
    // test. After the frame to 6, that board alone holds one number.
    for (std::size_t i = 0; i < bus.Size(); ++i)
        EXPECT_EQ(bus.Board(i).State().numbers[0].size(), addresses[i] == 6 ? 1u : 0u);
    // Each board judges the frame by the variant the bus was given.
    VirtualBus crc(std::vector<std::int32_t>{3, 4}, pvCrc16);
    // The probes carry a pvCs8 trailer, so the boards at 3 and 4 refuse them. Nobody is at 5, and
    // a bad frame to an empty address brings no error reply. Three frames in one Feed give their
    // replies one after another, not interleaved.
    EXPECT_EQ(crc.Feed(Probe(3) + Probe(4) + Probe(5)), "ERR CHECKSUM\rERR CHECKSUM\r");
}

TEST(VirtualBus, SetCfgMovesOneBoardAndTheOldAddressFallsSilent) {
    VirtualBus bus(std::vector<std::int32_t>{5, 6}, std::nullopt);
    // The value is two hexadecimal pairs: 09 is the new address and 01 the mode. The reply still
    // comes, although the board has left address 5 by the next frame.
    EXPECT_EQ(bus.Feed(Wire(":05cfg=0901")), "OK\r");
    EXPECT_EQ(bus.Feed(Probe(5)), "");
    EXPECT_EQ(bus.Feed(Probe(9)), "OK\r");
    EXPECT_EQ(bus.Feed(Probe(6)), "OK\r");
    // Board(0) is a position in the list, not an address, so it still finds the board after the
    // move.
    EXPECT_EQ(bus.Board(0).State().address, 9);
    EXPECT_EQ(bus.Board(0).State().mode, 1);
    EXPECT_EQ(bus.Board(1).State().address, 6);
    EXPECT_EQ(bus.Board(1).State().mode, 0);
    // Moved onto another board's address, both answer there.
    EXPECT_EQ(bus.Feed(Wire(":09cfg=0600")), "OK\r");
    // Both boards say "OK\r" at once, so each byte appears twice in a row.
    EXPECT_EQ(bus.Feed(Probe(6)), "OOKK\r\r");
}

TEST(VirtualBus, TwoBoardsAtOneAddressBothAnswerAtOnce) {
    // A repeated address is kept as a separate board and not merged: positions 1 and 2 are both at
    // 5.
    VirtualBus bus(std::vector<std::int32_t>{4, 5, 5}, std::nullopt);
    EXPECT_EQ(bus.Feed(Probe(5)), "OOKK\r\r");
    EXPECT_EQ(bus.Feed(Probe(4)), "OK\r");
    // Both take what the frame sets, and a SetCfg moves both.
    EXPECT_EQ(bus.Feed(Wire(":05rn1=2")), "OOKK\r\r");
    // The whole tables are compared, so a value stored by just one of the two boards would show.
    EXPECT_EQ(bus.Board(1).State().numbers, bus.Board(2).State().numbers);
    // Both boards take the frame while still at 5, hence the doubled reply. They then stay
    // together at 7.
    EXPECT_EQ(bus.Feed(Wire(":05cfg=0700")), "OOKK\r\r");
    EXPECT_EQ(bus.Feed(Probe(5)), "");
    EXPECT_EQ(bus.Feed(Probe(7)), "OOKK\r\r");
    // A wrong trailer garbles both error replies alike.
    EXPECT_EQ(bus.Feed(":07rn3=42*00\r"),
              Interleave(std::vector<std::string_view>{"ERR CHECKSUM\r", "ERR CHECKSUM\r"}));
}

TEST(VirtualBus, FeedCutsLinesAcrossPiecesOnce) {
    VirtualBus bus(std::vector<std::int32_t>{1, 2}, std::nullopt);
    const std::string both = Probe(1) + Probe(2);
    std::string replies;
    // Each view covers one byte of a loop variable that changes on the next pass, so the bus has
    // to keep the unfinished line itself between calls. A reply appears on the byte that closes
    // its frame.
    for (char c : both) replies += bus.Feed(std::string_view(&c, 1));
    EXPECT_EQ(replies, "OK\rOK\r");
    // An overlong line is dropped for every board, up to its carriage return.
    EXPECT_EQ(bus.Feed(":01" + std::string(LineSplitter::kMaxLine, 'x')), "");
    // The first carriage return ends the overlong line without a reply. The probe after it starts
    // a fresh line and is answered as usual.
    EXPECT_EQ(bus.Feed("\r" + Probe(2)), "OK\r");
}

TEST(VirtualBus, TheStateNamesEachBoard) {
    // A single board is named by its address alone; the "(#1)" position is added when there are
    // several.
    VirtualBus one(std::vector<std::int32_t>{15}, std::nullopt);
    EXPECT_EQ(one.Describe(), "board 15: mode 0, brightness auto, date and time not set\n");

    VirtualBus bus(std::vector<std::int32_t>{5, 6, 6}, std::nullopt);
    // Positions count from 1 and tell apart the two boards at address 6.
    EXPECT_EQ(bus.Describe(),
              "board 5 (#1): mode 0, brightness auto, date and time not set\n"
              "board 6 (#2): mode 0, brightness auto, date and time not set\n"
              "board 6 (#3): mode 0, brightness auto, date and time not set\n");
    EXPECT_FALSE(bus.HasChanges());
    // The first frame changes one board's address and mode, and the second reaches both boards at
    // 6, so all three have something to report.
    bus.Feed(Wire(":05cfg=0701") + Wire(":06rn3=42"));
    EXPECT_TRUE(bus.HasChanges());
    // Only the boards that changed, each under its own line.
    EXPECT_EQ(bus.TakeChanges(),
              "board 7 (#1): mode 1, brightness auto, date and time not set\n"
              "board 6 (#2): mode 0, brightness auto, date and time not set\n"
              "  RNUM 3 = 42\n"
              "board 6 (#3): mode 0, brightness auto, date and time not set\n"
              "  RNUM 3 = 42\n");
    // Taking the changes also clears them, so a second call would not report them again.
    EXPECT_FALSE(bus.HasChanges());
    bus.Feed(Wire(":07mode=2"));
    // Drops the pending change without producing its text.
    bus.ForgetChanges();
    EXPECT_FALSE(bus.HasChanges());
}

// Order and duplicates are kept, and a range includes both ends. The range ending at 2147483647
// matters because a loop that counts one past its end would overflow std::int32_t.
TEST(BoardArgs, AddrTakesOneAddressOrAList) {
    const struct {
        std::string addr;
        std::vector<std::int32_t> addresses;
    } cases[] = {
        {"15", {15}},
        {"-1", {-1}},
        {"300", {300}},
        {"1,2,5-8,15", {1, 2, 5, 6, 7, 8, 15}},
        {"5,5", {5, 5}},
        {"3-3", {3}},
        {"2147483646-2147483647", {2147483646, 2147483647}},
    };
    for (const auto& c : cases) {
        const char* args[] = {"--addr", c.addr.c_str()};
        EXPECT_EQ(ParseBoardArgs(args).addresses, c.addresses) << c.addr;
    }
    // Without --addr there is one board, at address 15.
    const char* none[] = {"--quiet"};
    EXPECT_EQ(ParseBoardArgs(none).addresses, std::vector<std::int32_t>{15});
    // 0-4095 is 4096 addresses, exactly the limit, and also shows the "--addr=" form.
    const char* most[] = {"--addr=0-4095"};
    EXPECT_EQ(ParseBoardArgs(most).addresses.size(), kMaxBoards);
}

// The limit applies to the list as a whole: 0-4000 gives 4001 addresses and 1-100 another 100,
// together 4101 and over 4096. A --baud is refused without --port, also when --link is given, and
// so is a rate that is not in the list.
TEST(BoardArgs, MalformedListsAndRatesAreUsageErrors) {
    const std::vector<std::vector<const char*>> cases = {
        {"--addr", ""},
        {"--addr", "1,"},
        {"--addr", ",1"},
        {"--addr", "1,,2"},
        {"--addr", "5-3"},
        {"--addr", "5-"},
        {"--addr", "a-b"},
        {"--addr", "1-2-3"},
        {"--addr", "1 2"},
        {"--addr", "0-4096"},
        {"--addr", "0-2147483647"},
        {"--addr", "0-4000,1-100"},
        {"--addr", "99999999999"},
        {"--baud", "115200"},
        {"--link", "x", "--baud", "9600"},
        {"--port", "x", "--baud", "9601"},
        {"--port", "x", "--baud", "Custom"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args.back());
        EXPECT_THROW(ParseBoardArgs(args), UsageError);
    }
    // The accepted counterpart of the --baud cases above: the same option passes once a port is
    // named and the rate is known.
    const char* rate[] = {"--port", "/dev/ttyUSB0", "--baud", "115200"};
    EXPECT_EQ(ParseBoardArgs(rate).baud, br115200);
}

}  // namespace
}  // namespace brevikon::board
