// SPDX-License-Identifier: GPL-3.0-or-later
// Ports behind the network without a network: their names and the telnet
// stream. Built for Windows too.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/net_name.h"
#include "link/serial_port.h"
#include "link/telnet.h"

namespace brevikon {
namespace {

// A huge name is refused with a problem of a line's length, whatever part
// of it is huge.
TEST(NetworkPortName, HugeNamesGiveShortProblems) {
    // The long text is tried as a plain host, inside brackets with and without a leading "::", as
    // a tail after the port, and behind a bracket that is never closed. Each shape fails for a
    // different reason, and each message has to shorten what it quotes.
    const std::string huge(100000, 'a');
    for (const std::string& name : {"tcp://" + huge + ":1", "tcp://[" + huge + ":1]:1", "tcp://[::" + huge + "]:1",
                                    "tcp://h:1/" + huge, "rfc2217://[" + huge}) {
        std::string problem;
        // The name is cut to 40 characters so that a failure does not print 100000 of them.
        EXPECT_FALSE(ParseNetworkPortName(name, problem)) << name.substr(0, 40);
        EXPECT_FALSE(problem.empty());
        EXPECT_LT(problem.size(), 200u) << problem.substr(0, 200);
    }
}

// For a good name the kind, host and port are compared; for a bad one only a piece of the problem
// text is, so the rest of the wording may change freely.
TEST(NetworkPortName, ReadsHostAndPortOrSaysWhatIsWrong) {
    struct Case {
        const char* name;
        bool ok;
        NetKind kind;
        const char* host;
        int port;
        const char* problem;  // a piece of it
    };
    // The good rows show what is normalised: the scheme may be in capitals, one "/" may follow the
    // port, and the brackets around an IPv6 address are not part of the host. A control character
    // in a bad host is quoted as its hex code, [1B], so that it cannot act on a terminal.
    const Case cases[] = {
        {"tcp://127.0.0.1:7000", true, NetKind::Tcp, "127.0.0.1", 7000, ""},
        {"RFC2217://gateway-1.local:23", true, NetKind::Rfc2217, "gateway-1.local", 23, ""},
        {"rfc2217://[::1]:65535/", true, NetKind::Rfc2217, "::1", 65535, ""},
        {"tcp://[fe80::1%eth0]:1", true, NetKind::Tcp, "fe80::1%eth0", 1, ""},
        {"tcp://host", false, NetKind::Tcp, "", 0, "port number"},
        {"tcp://host:0", false, NetKind::Tcp, "", 0, "1 to 65535, not 0"},
        {"tcp://host:65536", false, NetKind::Tcp, "", 0, "1 to 65535"},
        {"tcp://host:7x", false, NetKind::Tcp, "", 0, "1 to 65535"},
        {"tcp://:7000", false, NetKind::Tcp, "", 0, "host is missing"},
        {"tcp://::1:7000", false, NetKind::Tcp, "", 0, "brackets"},
        {"tcp://[::1:7000", false, NetKind::Tcp, "", 0, "']'"},
        {"tcp://[::1]7000", false, NetKind::Tcp, "", 0, "port number"},
        {"tcp://a b:7000", false, NetKind::Tcp, "", 0, "name or an address"},
        {"tcp://-x:7000", false, NetKind::Tcp, "", 0, "name or an address"},
        {"rfc2217://host:7000/path", false, NetKind::Tcp, "", 0, "ends at its port number; \"/path\" follows"},
        {"tcp://host:7000?x=1", false, NetKind::Tcp, "", 0, "\"?x=1\" follows"},
        {"tcp://[::1\x1b[2J]:1", false, NetKind::Tcp, "", 0, "\"::1[1B][2J\" is not an IPv6"},
        {"tcp://[]:1", false, NetKind::Tcp, "", 0, "\"\" is not an IPv6"},
        {"tcp://[gg::1]:1", false, NetKind::Tcp, "", 0, "not an IPv6"},
        {"tcp://[::1%]:1", false, NetKind::Tcp, "", 0, "not an IPv6"},
        {"tcp://[::ffff:127.0.0.1]:1", true, NetKind::Tcp, "::ffff:127.0.0.1", 1, ""},
        {"serial://x:1", false, NetKind::Tcp, "", 0, "begins with"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string problem;
        const auto got = ParseNetworkPortName(c.name, problem);
        // This has to be an ASSERT: the checks below dereference `got`, which is empty for a
        // refused name.
        ASSERT_EQ(got.has_value(), c.ok) << problem;
        if (c.ok) {
            EXPECT_EQ(got->kind, c.kind);
            EXPECT_EQ(got->host, c.host);
            EXPECT_EQ(got->port, c.port);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
    EXPECT_TRUE(IsNetworkPortName("TCP://x:1"));
    EXPECT_FALSE(IsNetworkPortName("/dev/ttyS0"));
    EXPECT_FALSE(IsNetworkPortName("COM3"));
    // A network name passes through DevicePath unchanged.
    EXPECT_EQ(TComPort::DevicePath("rfc2217://[::1]:7000"), "rfc2217://[::1]:7000");
    // HostPort puts the brackets back around an IPv6 address; without them the port could not be
    // told from the address.
    EXPECT_EQ((NetAddress{NetKind::Tcp, "::1", 7}).HostPort(), "[::1]:7");
    EXPECT_EQ(NetworkPortUsageProblem("/dev/ttyUSB0", true), std::nullopt);
    // The flag alone decides here: the same network name is a problem with it set and none without
    // it, while a local device is accepted with it set.
    EXPECT_NE(NetworkPortUsageProblem("tcp://h:1", true), std::nullopt);
    EXPECT_EQ(NetworkPortUsageProblem("tcp://h:1", false), std::nullopt);
}

TEST(Telnet, DoublesIacOnTheWayOutAndCountsWholeDataBytes) {
    // The literal is split before "b" because b is a hex digit and would otherwise be read as part
    // of the \xff escape.
    const std::string data = "a\xff\xff" "b";
    const std::string escaped = telnet::Escape(data);
    EXPECT_EQ(escaped, std::string("a\xff\xff\xff\xff" "b"));
    // Sent prefixes of the escaped text, and the data bytes they carry whole.
    const std::size_t expected[] = {0, 1, 1, 2, 2, 3, 4};
    // Where a cut leaves the far end a lone IAC.
    const bool inside[] = {false, false, true, false, true, false, false};
    // The bound is inclusive, so the 6 escaped bytes give 7 prefixes, from nothing sent to all
    // sent. With 2 bytes sent, "a" and one 0xFF are out: one data byte is whole and the cut lies
    // inside a pair. With 3 the pair is complete and the count is 2.
    for (std::size_t sent = 0; sent <= escaped.size(); ++sent) {
        EXPECT_EQ(telnet::DataBytesIn(escaped, sent), expected[sent]) << sent;
        EXPECT_EQ(telnet::EndsInsidePair(escaped, sent), inside[sent]) << sent;
    }
    // The rate goes out as four bytes, highest first: 00 00 ff 00. Its 0xFF is doubled like any
    // data, which makes 4 + 5 + 2 = 11 bytes. The length is given because the zero bytes would
    // otherwise end the literal.
    EXPECT_EQ(telnet::ComPortCommand(telnet::kSetBaudrate, telnet::BaudValue(0x0000ff00)),
              std::string("\xff\xfa\x2c\x01\x00\x00\xff\xff\x00\xff\xf0", 11));
}

// Any way the stream is cut into pieces, the data comes out undoubled, the
// commands as events, each at its place in the data.
TEST(Telnet, DecoderUndoublesAndSeparatesCommandsAcrossEveryCut) {
    // The stream mixes data, an escaped 0xFF, a negotiation, a subnegotiation with a doubled 0xFF
    // inside, a NOP and a last negotiation. The NOP must vanish: it yields neither data nor an
    // event.
    const std::string stream = std::string("ab\xff\xff", 4) + "\xff\xfb\x03" +            // WILL SGA
                               std::string("\xff\xfa\x2c\x65\x00\x00\xff\xff\x00\xff\xf0", 11) +  // answer
                               "c\xff\xf1" + "d" + std::string("\xff\xfe\x01", 3);     // NOP, DONT ECHO
    // Both ends are included, so one of the two pieces is empty at the first and last cut.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE(cut);
        // A new decoder for each cut, since it carries a half-read command from one Feed to the
        // next.
        telnet::Decoder decoder;
        std::string data;
        std::vector<telnet::Event> events;
        decoder.Feed(std::string_view(stream).substr(0, cut), data, events);
        decoder.Feed(std::string_view(stream).substr(cut), data, events);
        EXPECT_EQ(data, "ab\xff" "cd");
        ASSERT_EQ(events.size(), 3u);
        EXPECT_EQ(events[0].type, telnet::Event::Type::Will);
        EXPECT_EQ(events[0].option, telnet::kOptSga);
        // `at` counts decoded bytes from the start of `data`, not of the piece being fed: "ab" and
        // one 0xFF come before the first command, and "c" and "d" bring it to 5 for the last.
        EXPECT_EQ(events[0].at, 3u);
        EXPECT_EQ(events[1].type, telnet::Event::Type::Sub);
        EXPECT_EQ(events[1].option, telnet::kOptComPort);
        EXPECT_EQ(events[1].sub, std::string("\x65\x00\x00\xff\x00", 5));
        EXPECT_EQ(events[2].type, telnet::Event::Type::Dont);
        EXPECT_EQ(events[2].at, 5u);
    }
    // A subnegotiation that never ends keeps only its first bytes.
    telnet::Decoder decoder;
    std::string data;
    std::vector<telnet::Event> events;
    // The payload is far longer than the decoder keeps, and its end is held back for the next
    // call.
    decoder.Feed("\xff\xfa\x2c" + std::string(100000, 'x'), data, events);
    // The end must still be recognised after the surplus was dropped, and "z" must come out as
    // ordinary data again.
    decoder.Feed("\xff\xf0z", data, events);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].sub.size(), telnet::Decoder::kMaxSub);
    EXPECT_EQ(data, "z");
}

}  // namespace
}  // namespace brevikon
