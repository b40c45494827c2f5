// SPDX-License-Identifier: GPL-3.0-or-later
// Ports behind the network: TComPort opened by name (as the window and the
// tools open any port) through Debian's ser2net on loopback, raw TCP and
// RFC 2217, and servers of the test's own that misbehave.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "link/net_name.h"
#include "link/rx_line.h"
#include "link/serial_port.h"
#include "link/telnet.h"
#include "tests/link/pty_board.h"
#include "tests/link/ser2net_gateway.h"

namespace brevikon {
namespace {

using namespace std::chrono_literals;
using test::PtyBoard;
using test::Ser2netGateway;

// Every byte value, 0xFF included, through the gateway both ways.
std::string AllBytes() {
    std::string all;
    for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
    return all + all;
}

// Reads at the port, through its watched handle as a window does, until
// `count` bytes have come.
std::string ReceiveAtPort(TComPort& port, std::size_t count) {
    std::string got;
    port.SetOnRxChar([&](TComPort& sender, int n) {
        std::string buf(static_cast<std::size_t>(n), '\0');
        buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), n)));
        got += buf;
    });
    test::Pump(port, [&] { return got.size() >= count; }, 10000ms);
    return got;
}

// Until the gateway has the line open and raw: bytes the board sent before
// would be read as a terminal's cooked input. Over raw TCP the port is open
// as soon as the connection is, before ser2net has set its device up.
bool WaitUntilGatewayHolds(const PtyBoard& board) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
        termios t{};
        if (tcgetattr(board.Master(), &t) == 0 && !(t.c_iflag & ICRNL) && !(t.c_lflag & ICANON)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
}

class ThroughSer2net : public ::testing::TestWithParam<bool> {
  protected:
    std::string Name() const { return GetParam() ? gateway.Rfc2217() : gateway.Tcp(); }
    PtyBoard board;
    Ser2netGateway gateway{board.Path()};
};

TEST_P(ThroughSer2net, EveryByteValueCrossesIntactBothWays) {
    TComPort port;
    port.SetPort(Name());
    port.Open();
    port.PurgeInput();
    ASSERT_TRUE(WaitUntilGatewayHolds(board));
    EXPECT_GE(port.RoundTripMs(), 0);
    const std::string all = AllBytes();
    EXPECT_EQ(port.WriteStr(all), static_cast<int>(all.size()));
    EXPECT_EQ(board.Receive(all.size(), 10000ms), all);
    board.Send(all);
    EXPECT_EQ(ReceiveAtPort(port, all.size()), all);
    port.Close();
    EXPECT_FALSE(port.Connected());
}

TEST_P(ThroughSer2net, KilledGatewayIsAHangUp) {
    TComPort port;
    port.SetPort(Name());
    port.Open();
    ASSERT_TRUE(WaitUntilGatewayHolds(board));
    board.Send("before\r");
    EXPECT_EQ(ReceiveAtPort(port, 7), "before\r");
    gateway.Kill();
    // The end of the connection ends reception.
    bool receiving = true;
    for (int i = 0; i < 100 && receiving; ++i) receiving = port.WaitEvents(5000);
    EXPECT_FALSE(receiving);
    EXPECT_LT(port.WatchHandle(), 0);
    EXPECT_TRUE(port.Connected());
    port.Close();
}

INSTANTIATE_TEST_SUITE_P(Rfc2217AndRaw, ThroughSer2net, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Rfc2217" : "RawTcp"; });

TEST(Rfc2217, LineSettingsReachTheDevice) {
    PtyBoard board;
    Ser2netGateway gateway(board.Path());
    TComPort port;
    port.SetPort(gateway.Rfc2217());
    port.SetBaudRate(br19200);
    port.SetStopBits(sbTwoStopBits);
    port.Open();
    // A pseudo-terminal keeps only the rate and the stop bits of the line.
    termios t{};
    ASSERT_EQ(tcgetattr(board.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    // While open, as the setup dialog changes it.
    port.SetBaudRate(br57600);
    port.SetStopBits(sbOneStopBit);
    ASSERT_EQ(tcgetattr(board.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), B57600);
    EXPECT_FALSE(t.c_cflag & CSTOPB);
    board.Send("still\r");
    EXPECT_EQ(ReceiveAtPort(port, 6), "still\r");
}

// An RFC 2217 server of the test's own: it agrees to the option (or refuses
// it) and answers every setting, the rate always as 38400 bit/s.
class FakeGateway {
  public:
    // `chatter`: line data sent before each answer, as a board's reply that
    // crosses the settings.
    // `repeat`: how many times each answer is sent (a doubled answer).
    explicit FakeGateway(bool refuse, std::string chatter = {}, int repeat = 1)
        : chatter_(std::move(chatter)), repeat_(repeat) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        ::listen(listen_, 1);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, refuse] { Serve(refuse); });
    }
    ~FakeGateway() {
        ::shutdown(listen_, SHUT_RDWR);
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        if (conn_ >= 0) ::close(conn_);
    }
    std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }

  private:
    void Serve(bool refuse) {
        conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_ < 0) return;
        const std::string hello = telnet::Negotiation(refuse ? telnet::kDont : telnet::kDo, telnet::kOptComPort);
        ::send(conn_, hello.data(), hello.size(), MSG_NOSIGNAL);
        telnet::Decoder decoder;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return;
            std::string data;
            std::vector<telnet::Event> events;
            decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), data, events);
            for (const telnet::Event& e : events) {
                if (e.type != telnet::Event::Type::Sub || e.option != telnet::kOptComPort || e.sub.empty()) continue;
                const auto code = static_cast<std::uint8_t>(e.sub[0]);
                const std::string value = code == telnet::kSetBaudrate ? telnet::BaudValue(38400) : e.sub.substr(1);
                const std::string answer =
                    chatter_ + telnet::ComPortCommand(static_cast<std::uint8_t>(code + telnet::kServerOffset), value);
                for (int i = 0; i < repeat_; ++i) ::send(conn_, answer.data(), answer.size(), MSG_NOSIGNAL);
            }
        }
    }

    std::string chatter_;
    int repeat_ = 1;
    int listen_ = -1;
    std::atomic<int> conn_{-1};
    int port_ = 0;
    std::thread thread_;
};

// Opened as the window opens a port (the setup dialog's StoreSetup, then
// SetConnected), a reply that came in among the answers to the settings is
// announced by the watched handle, not left until more data comes.
TEST(Rfc2217, DataAmongTheAnswersIsAnnouncedToTheWatcher) {
    FakeGateway gateway(false, "hi\r");
    TComPort port;
    port.StoreSetup(gateway.Name(), br38400, dbEight, sbOneStopBit, prNone, fcNone);
    port.SetConnected(true);
    ASSERT_GE(port.WatchHandle(), 0);
    pollfd ready{port.WatchHandle(), POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 0), 1);
    EXPECT_EQ(ReceiveAtPort(port, 15), "hi\rhi\rhi\rhi\rhi\r");
    // Nothing more waits: the handle is quiet again.
    ready.revents = 0;
    EXPECT_EQ(poll(&ready, 1, 0), 0);
    // The same after a change while open.
    port.StoreSetup(gateway.Name(), br38400, dbEight, sbTwoStopBits, prNone, fcNone);
    ready.revents = 0;
    EXPECT_EQ(poll(&ready, 1, 0), 1);
    EXPECT_EQ(ReceiveAtPort(port, 15), "hi\rhi\rhi\rhi\rhi\r");
}

// Every answer comes twice: the second of each is taken for no later
// request, so changing the rate again and again keeps working.
TEST(Rfc2217, DoubledAnswersAreNotTakenForLaterRequests) {
    FakeGateway gateway(false, {}, 2);
    TComPort port;
    port.SetPort(gateway.Name());
    port.SetBaudRate(br38400);
    port.Open();
    port.PurgeInput();
    for (int i = 0; i < 20; ++i) {
        port.SetStopBits(i % 2 ? sbOneStopBit : sbTwoStopBits);
        port.PurgeInput();
    }
    EXPECT_TRUE(port.Connected());
}

// A rate the server answers differently fails as a local driver's does; a
// server that refuses the option is told apart from one that never answers.
TEST(Rfc2217, ServerAnswersAreCheckedAndRefusalIsNamed) {
    {
        FakeGateway gateway(false);
        TComPort port;
        port.SetPort(gateway.Name());
        port.SetBaudRate(br38400);
        port.Open();  // the answer agrees
        try {
            port.SetBaudRate(br19200);
            FAIL() << "a rate the server did not take was taken";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.Text().substr(0, kErrNotTaken.size()), kErrNotTaken);
            EXPECT_NE(std::string(e.what()).find("19200 bit/s; it runs at 38400 bit/s"), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(port.Connected());
    }
    {
        FakeGateway gateway(true);
        TComPort port;
        port.SetPort(gateway.Name());
        try {
            port.Open();
            FAIL() << "a server that refuses RFC 2217 was taken";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ErrorCode(), EOPNOTSUPP);
            EXPECT_NE(std::string(e.what()).find("refuses the COM port control option"), std::string::npos)
                << e.what();
        }
        EXPECT_FALSE(port.Connected());
    }
}

// Bytes that waited before the opening are discarded by PurgeInput; those
// after it are kept.
TEST(Rfc2217, PurgeDropsWhatWaitedBeforeOpening) {
    PtyBoard board;
    Ser2netGateway gateway(board.Path());
    TComPort port;
    port.SetPort(gateway.Rfc2217());
    port.Open();
    board.Send("stale\r");
    // The stale bytes are on their way before the purge is asked for.
    std::this_thread::sleep_for(0ms);
    port.PurgeInput();
    board.Send("fresh\r");
    const std::string got = ReceiveAtPort(port, 6);
    EXPECT_EQ(got.substr(got.size() >= 6 ? got.size() - 6 : 0), "fresh\r");
    EXPECT_LE(got.size(), 12u);
}

TEST(Rfc2217, SecondClientIsToldTheGatewayRefusedIt) {
    PtyBoard board;
    Ser2netGateway gateway(board.Path());
    TComPort first, second;
    first.SetPort(gateway.Rfc2217());
    first.Open();
    second.SetPort(gateway.Rfc2217());
    try {
        second.Open();
        FAIL() << "the second client was let in";
    } catch (const EComPort& e) {
        const std::string text = e.what();
        EXPECT_NE(text.find("127.0.0.1:" + std::to_string(gateway.TelnetPort()) + " closed the connection"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("already in use"), std::string::npos) << text;
        EXPECT_TRUE(text.starts_with(kErrOpen)) << text;
    }
    EXPECT_FALSE(second.Connected());
    EXPECT_TRUE(first.Connected());
}

// A loopback server that accepts and then says nothing, reads nothing.
class MuteServer {
  public:
    MuteServer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        // A small receive buffer fills soon.
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        ::listen(fd_, 4);
        port_ = ntohs(a.sin_port);
    }
    ~MuteServer() { ::close(fd_); }
    int Port() const { return port_; }

  private:
    int fd_ = -1;
    int port_ = 0;
};

TEST(NetworkPortFailures, SilentServerTimesOutAndSaysSo) {
    MuteServer server;
    TComPort port;
    port.SetPort("rfc2217://127.0.0.1:" + std::to_string(server.Port()));
    const auto start = std::chrono::steady_clock::now();
    try {
        port.Open();
        FAIL() << "a server that never negotiates was taken";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.ErrorCode(), ETIMEDOUT);
        EXPECT_NE(std::string(e.what()).find("never answered the telnet negotiation"), std::string::npos)
            << e.what();
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, 4900ms);
    EXPECT_FALSE(port.Connected());
}

TEST(NetworkPortFailures, RefusedAndUnknownHostNameTheHostAndTheReason) {
    const std::uint16_t closed = test::FreeLoopbackPort();
    struct Case {
        std::string name;
        std::string piece;
        int code;
    };
    // A label longer than 63 characters is refused by the resolver itself,
    // without asking any server.
    const std::string unknown = std::string(64, 'a') + ".invalid";
    const Case cases[] = {
        {"tcp://127.0.0.1:" + std::to_string(closed), "cannot connect to 127.0.0.1:" + std::to_string(closed),
         ECONNREFUSED},
        {"rfc2217://[::1]:" + std::to_string(closed), "cannot connect to [::1]:" + std::to_string(closed),
         ECONNREFUSED},
        {"rfc2217://" + unknown + ":23", "cannot find the host " + unknown + ": ", 0},
        {"tcp://host", "port number", EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TComPort port;
        port.SetPort(c.name);
        try {
            port.Open();
            FAIL() << "opened";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ErrorCode(), c.code) << e.what();
            EXPECT_TRUE(std::string(e.Text()).starts_with(kErrOpen)) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.piece), std::string::npos) << e.what();
        }
        EXPECT_FALSE(port.Connected());
    }
}

// A gateway that takes no more: the write ends at its time-out and counts
// only what the far end acknowledged.
TEST(NetworkPortFailures, StalledGatewayWriteTimesOutWithTheCountTaken) {
    MuteServer server;
    TComPort port;
    port.SetPort("tcp://127.0.0.1:" + std::to_string(server.Port()));
    port.SetTimeouts({-1, 0, 0, 0, 300});
    port.Open();
    const std::string big(64u << 20, 'x');
    const int took = port.WriteStr(big);
    EXPECT_GT(took, 0);
    EXPECT_LT(took, static_cast<int>(big.size()));
}

// A gateway that closes the connection under a write (ser2net's raw accepter
// to a second client) is a hang-up at once, not a write that times out.
TEST(NetworkPortFailures, GatewayClosingUnderAWriteIsAHangUp) {
    std::uint16_t listening = 0;
    const int listener = test::ListenOnLoopback(listening);
    TComPort port;
    port.SetPort("tcp://127.0.0.1:" + std::to_string(listening));
    port.SetTimeouts({-1, 0, 0, 100, 60000});
    port.Open();
    const int conn = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(conn, 0);
    ::close(conn);
    ::close(listener);
    const auto start = std::chrono::steady_clock::now();
    // The first write may still be taken before the reset comes back.
    try {
        for (int i = 0; i < 100; ++i) port.WriteStr(":0Fmode=1*ED\r");
        FAIL() << "writes to a closed connection were taken";
    } catch (const EComPort& e) {
        EXPECT_NE(std::string(e.what()).find("the port hung up"), std::string::npos) << e.what();
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

// An RFC 2217 server that answers the settings, then reads nothing until
// told to; then it reads the rest of the stream as telnet until a carriage
// return comes in the data, or the connection ends.
class PausingGateway {
  public:
    PausingGateway() {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A small receive buffer fills soon.
        const int small = 4096;
        ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
        ::listen(listen_, 1);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~PausingGateway() {
        Resume();
        ::shutdown(listen_, SHUT_RDWR);
        if (conn_ >= 0) ::shutdown(conn_, SHUT_RDWR);
        thread_.join();
        ::close(listen_);
        if (conn_ >= 0) ::close(conn_);
    }
    std::string Name() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
    void Resume() { paused_ = false; }
    // The data read after resuming, once a carriage return ended it.
    std::string Data() {
        thread_.join();
        thread_ = std::thread([] {});
        return data_;
    }

  private:
    void Serve() {
        conn_ = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (conn_ < 0) return;
        const std::string hello = telnet::Negotiation(telnet::kDo, telnet::kOptComPort);
        ::send(conn_, hello.data(), hello.size(), MSG_NOSIGNAL);
        telnet::Decoder decoder;
        std::vector<telnet::Event> events;
        char buf[4096];
        bool setUp = false;
        while (!setUp) {
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return;
            events.clear();
            std::string ignored;
            decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), ignored, events);
            for (const telnet::Event& e : events) {
                if (e.type != telnet::Event::Type::Sub || e.sub.empty()) continue;
                const auto code = static_cast<std::uint8_t>(e.sub[0]);
                const std::string answer =
                    telnet::ComPortCommand(static_cast<std::uint8_t>(code + telnet::kServerOffset), e.sub.substr(1));
                ::send(conn_, answer.data(), answer.size(), MSG_NOSIGNAL);
                if (code == telnet::kSetControl) setUp = true;
            }
        }
        while (paused_) std::this_thread::sleep_for(1ms);
        while (data_.find('\r') == std::string::npos) {
            const ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) return;
            events.clear();
            decoder.Feed(std::string_view(buf, static_cast<std::size_t>(n)), data_, events);
        }
    }

    int listen_ = -1;
    std::atomic<int> conn_{-1};
    std::atomic<bool> paused_{true};
    int port_ = 0;
    std::thread thread_;
    std::string data_;
};

// A write of 0xFF bytes that times out against a gateway that stalls ends
// wherever the socket stopped taking bytes, between the two halves of a
// doubled 0xFF too (one byte before the 0xFFs moves the pairs). The stream
// stays sound: what the gateway reads afterwards is only whole 0xFF bytes,
// at least as many as were counted, and then the next write's bytes.
TEST(Rfc2217, WriteCutShortKeepsTheStreamWhole) {
    for (const std::string lead : {"", "x"}) {
        SCOPED_TRACE(lead.empty() ? "pairs from the start" : "pairs after one byte");
        PausingGateway gateway;
        TComPort port;
        port.SetPort(gateway.Name());
        port.SetTimeouts({-1, 0, 0, 0, 200});
        port.Open();
        const std::string big = lead + std::string(4u << 20, '\xff');
        const int took = port.WriteStr(big);
        EXPECT_GE(took, 0);
        EXPECT_LT(took, static_cast<int>(big.size()));
        gateway.Resume();
        port.SetTimeouts({-1, 0, 0, 0, 10000});
        EXPECT_EQ(port.WriteStr("AB\r"), 3);
        const std::string data = gateway.Data();
        ASSERT_TRUE(data.starts_with(lead)) << data.substr(0, 8);
        ASSERT_TRUE(data.ends_with("AB\r")) << BracketControls(data.substr(data.size() - std::min<std::size_t>(data.size(), 8)));
        const std::string_view between = std::string_view(data).substr(lead.size(), data.size() - lead.size() - 3);
        EXPECT_EQ(between.find_first_not_of('\xff'), std::string_view::npos);
        EXPECT_GE(lead.size() + between.size(), static_cast<std::size_t>(took));
    }
}

TEST(NetworkPortFailures, Rs485IsRefusedOnANetworkPort) {
    MuteServer server;
    TComPort port;
    port.SetPort("tcp://127.0.0.1:" + std::to_string(server.Port()));
    Rs485Settings rs485;
    rs485.enabled = true;
    port.SetRs485(rs485);
    EXPECT_THROW(port.Open(), EComPort);
    EXPECT_FALSE(port.Connected());
}

}  // namespace
}  // namespace brevikon
