// SPDX-License-Identifier: GPL-3.0-or-later
// The port against real pseudo-terminal pairs; the test holds the master
// side as the board.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <random>
#include <thread>

#include "link/rx_line.h"
#include "link/serial_port.h"
#include "link/serial_port_internal.h"
#include "protocol/frame.h"
#include "tests/link/pty_board.h"
#include "tests/link/rx_examples.h"

namespace brevikon {
namespace {

using namespace std::chrono_literals;
using test::PtyBoard;
using test::Pump;
using Clock = std::chrono::steady_clock;

// What a window's receive handler does: read Count bytes, assemble lines.
struct Receiver {
    std::string bytes;
    std::vector<std::string> lines;
    std::string rxLine;
    std::vector<int> counts;

    void Attach(TComPort& port) {
        port.SetOnRxChar([this](TComPort& sender, int count) {
            counts.push_back(count);
            std::string buf(static_cast<std::size_t>(count), '\0');
            const int n = sender.Read(buf.data(), count);
            buf.resize(static_cast<std::size_t>(n));
            bytes += buf;
            AssembleRx(rxLine, buf, lines);
        });
    }
};

std::string Message(const std::function<void()>& f) {
    try {
        f();
    } catch (const EComPort& e) {
        return e.what();
    }
    return "no exception";
}

class PortOnPty : public ::testing::Test {
protected:
    PortOnPty() {
        port.SetPort(board.Path());
        port.SetOnConnectionChange([this](bool open) { changes.push_back(open); });
        rx.Attach(port);
    }

    // The line settings as the device holds them.
    termios DeviceAttr() {
        termios t{};
        EXPECT_EQ(tcgetattr(board.Master(), &t), 0);
        return t;
    }

    PtyBoard board;
    TComPort port;
    Receiver rx;
    std::vector<bool> changes;
};

TEST_F(PortOnPty, FrameArrivesExactlyOnTheLine) {
    port.Open();
    ASSERT_TRUE(port.Connected());
    EXPECT_EQ(changes, std::vector<bool>{true});
    const Frame frame = CompleteFrame(":0Frn3=42", pvCs8);
    ASSERT_EQ(frame.wire, ":0Frn3=42*90\r");
    EXPECT_EQ(port.WriteStr(frame.wire), 13);
    EXPECT_EQ(board.Receive(13, 5s), frame.wire);
    EXPECT_EQ(board.Receive(1, 200ms), "");  // nothing added
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(board.Receive(1, 100ms), "");  // nothing at closing either
}

TEST_F(PortOnPty, WorkedExamplesThroughTheLineInRandomChunks) {
    port.Open();
    std::mt19937 rng(7);
    for (const test::RxExample& ex : test::kRxExamples) {
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE(ex.name + " round " + std::to_string(round));
            rx = Receiver{};
            rx.rxLine = ex.before;
            std::string all;
            for (const std::string& bytes : ex.received) {
                std::size_t pos = 0;
                while (pos < bytes.size()) {
                    const std::size_t n = round == 0 ? bytes.size() - pos
                                                     : std::uniform_int_distribution<std::size_t>(1, bytes.size() - pos)(rng);
                    const std::string chunk = bytes.substr(pos, n);
                    all += chunk;
                    pos += n;
                    board.Send(chunk);
                    // Each chunk is taken in before the next one is sent.
                    ASSERT_TRUE(Pump(port, [&] { return rx.bytes.size() == all.size(); }, 5s));
                }
            }
            EXPECT_EQ(rx.bytes, all);
            EXPECT_EQ(rx.lines, ex.lines);
            EXPECT_EQ(rx.rxLine, ex.after);
        }
    }
}

TEST_F(PortOnPty, ReadServesAWholeBatchAtOnce) {
    port.Open();
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += static_cast<char>(i % 251);
    board.Send(flood);
    ASSERT_TRUE(Pump(port, [&] { return rx.bytes.size() == flood.size(); }, 5s));
    EXPECT_EQ(rx.bytes, flood);
    // Each event's Count was read in full by its one Read.
    int total = 0;
    for (int c : rx.counts) total += c;
    EXPECT_EQ(total, static_cast<int>(flood.size()));
    EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(PortOnPty, RawBytesPassUntranslatedBothWays) {
    port.Open();
    const std::string bytes("\x00\x0D\x0A\x11\x13\xFF\x7F\x03\x04\x1A\x1C\x08\x15\x17\x12\x16\x0F\x80\xFE", 19);
    board.Send(bytes);
    ASSERT_TRUE(Pump(port, [&] { return rx.bytes.size() >= bytes.size(); }, 5s));
    EXPECT_EQ(rx.bytes, bytes);
    EXPECT_EQ(port.WriteStr(bytes), static_cast<int>(bytes.size()));
    EXPECT_EQ(board.Receive(bytes.size() + 1, 500ms), bytes);

    const termios t = DeviceAttr();
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP | IXON | IXOFF | INPCK | PARMRK), 0u);
}

TEST_F(PortOnPty, MissingDevice) {
    port.SetPort("/dev/brevikon-no-such-port");
    EXPECT_EQ(Message([&] { port.Open(); }), "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(port.WatchHandle(), -1);
    EXPECT_TRUE(changes.empty());
    // Not a terminal at all.
    port.SetPort("/dev/null");
    EXPECT_EQ(Message([&] { port.Open(); }), "Unable to open com port (win error code: 25)");
    EXPECT_FALSE(port.Connected());
    // The next attempt tries again.
    port.SetPort(board.Path());
    port.Open();
    EXPECT_TRUE(port.Connected());
}

TEST_F(PortOnPty, HeldByAnotherPort) {
    const auto exclusive = [&] {
        int on = -1;
        EXPECT_EQ(ioctl(board.Slave(), TIOCGEXCL, &on), 0);
        return on;
    };
    TComPort other;
    other.SetPort(board.Path());
    other.Open();
    EXPECT_EQ(exclusive(), 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Message([&] { port.SetConnected(true); }), "Unable to open com port (win error code: 16)");
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(exclusive(), 1);
    // The holder's line was not touched.
    EXPECT_EQ(other.WriteStr("ping\r"), 5);
    EXPECT_EQ(board.Receive(5, 5s), "ping\r");
    other.Close();
    EXPECT_EQ(exclusive(), 0);
    port.SetConnected(true);
    EXPECT_TRUE(port.Connected());
}

// A pseudo-terminal has no RS-485 mode: the port stays closed, nothing goes
// out, the terminal's settings are as they were; while open, the port stays
// open without it.
TEST_F(PortOnPty, RS485ModeRefusedByTheDriver) {
    termios before = DeviceAttr();
    Rs485Settings rs485;
    rs485.enabled = true;
    port.SetRs485(rs485);
    EXPECT_EQ(port.Rs485(), rs485);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Message([&] { port.Open(); }), "Unable to set RS-485 mode (win error code: 25)");
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(board.Receive(1, 100ms), "");
    const termios after = DeviceAttr();
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);

    port.SetRs485({});
    port.Open();
    EXPECT_EQ(Message([&] { port.SetRs485(rs485); }),
              "Unable to set RS-485 mode (win error code: 25)");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

TEST_F(PortOnPty, OneAndAHalfStopBitsAtOpening) {
    port.SetStopBits(sbOne5StopBits);
    EXPECT_EQ(Message([&] { port.Open(); }), "SetCommState function failed (win error code: 22)");
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(port.StopBits(), sbOne5StopBits);  // stays stored, fails again
    EXPECT_EQ(Message([&] { port.Open(); }), "SetCommState function failed (win error code: 22)");
    port.SetStopBits(sbTwoStopBits);
    port.Open();
    EXPECT_NE(DeviceAttr().c_cflag & CSTOPB, 0u);
}

TEST_F(PortOnPty, OneAndAHalfStopBitsWhileOpenKeepsThePreviousSettings) {
    port.SetBaudRate(br19200);
    port.Open();
    EXPECT_EQ(Message([&] { port.SetStopBits(sbOne5StopBits); }), "SetCommState function failed (win error code: 22)");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.StopBits(), sbOne5StopBits);
    termios t = DeviceAttr();
    EXPECT_EQ(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));

    // The dialog's OK stores every choice, then the refusal leaves the device
    // as it was.
    EXPECT_EQ(Message([&] { port.StoreSetup(board.Path(), br115200, dbSeven, sbOne5StopBits, prOdd, fcHardware); }),
              "SetCommState function failed (win error code: 22)");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.BaudRate(), br115200);
    EXPECT_EQ(port.Parity(), prOdd);
    EXPECT_EQ(FlowChoice(port.FlowControl()), fcHardware);
    t = DeviceAttr();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B19200));
    EXPECT_EQ(t.c_cflag & (PARODD | CRTSCTS | CSTOPB), 0u);
    EXPECT_EQ(changes, std::vector<bool>{true});
    // Still a working line.
    EXPECT_EQ(port.WriteStr("x"), 1);
    EXPECT_EQ(board.Receive(1, 5s), "x");
}

TEST_F(PortOnPty, HangUpStopsReceptionAndWritesFail) {
    port.Open();
    board.Send("AB");
    ASSERT_TRUE(Pump(port, [&] { return rx.bytes == "AB"; }, 5s));
    board.HangUp();

    // The loop a window runs, for a second, after the hang-up.
    const auto cpuBefore = test::ThreadCpuTime();
    const auto wallBefore = Clock::now();
    Pump(port, [] { return false; }, 1000ms);
    const auto cpu = test::ThreadCpuTime() - cpuBefore;
    const auto wall = Clock::now() - wallBefore;
    EXPECT_GE(wall, 900ms);
    EXPECT_LT(cpu, 200ms) << "the watch loop spins on a hung-up device";
    EXPECT_EQ(port.WatchHandle(), -1);
    EXPECT_FALSE(port.HandleEvents());
    EXPECT_TRUE(port.Connected());

    EXPECT_EQ(Message([&] { port.WriteStr(":0Freboot\r"); }), "WriteFile function failed (win error code: 5)");
    EXPECT_TRUE(port.Connected());
    // A gone device can still be closed.
    port.Close();
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
}

// Closing right after a write: on a pseudo-terminal the frame is already in
// the board's input, and closing must not take it back.
TEST_F(PortOnPty, ClosingRightAfterAWriteKeepsTheFrameAtTheBoard) {
    port.Open();
    const Frame frame = CompleteFrame(":0Freboot", pvCs8);
    EXPECT_EQ(port.WriteStr(frame.wire), static_cast<int>(frame.wire.size()));
    port.Close();
    EXPECT_EQ(board.Receive(frame.wire.size(), 2s), frame.wire);
}

// WaitEvents: the loop of a program without an event loop.
TEST_F(PortOnPty, WaitEventsHandsOverDataAndReportsAHangUp) {
    EXPECT_FALSE(port.WaitEvents(0)) << "a closed port has nothing to wait for";
    port.Open();

    const auto before = Clock::now();
    EXPECT_TRUE(port.WaitEvents(150));
    EXPECT_GE(Clock::now() - before, 140ms) << "the time-out was not waited";
    EXPECT_TRUE(rx.bytes.empty());

    board.Send("OK\r");
    for (auto end = Clock::now() + 5s; rx.lines.empty() && Clock::now() < end;) ASSERT_TRUE(port.WaitEvents(100));
    EXPECT_EQ(rx.lines, (std::vector<std::string>{"OK[0D]"}));

    board.HangUp();
    bool receiving = true;
    for (auto end = Clock::now() + 5s; receiving && Clock::now() < end;) receiving = port.WaitEvents(-1);
    EXPECT_FALSE(receiving);
    EXPECT_EQ(port.WatchHandle(), -1);
}

// The board takes a part of a long frame, then hangs up: the write fails,
// and its failure says how much had left before it, not nothing.
TEST_F(PortOnPty, AWriteThatFailsPartWaySaysHowMuchLeft) {
    port.Open();
    const std::string wire(100000, 'x');  // more than the terminal holds
    std::string got;
    std::thread boardSide([&] {
        got = board.Receive(5000, 20s);
        board.HangUp();
    });
    std::int64_t sent = -1;
    std::string message;
    try {
        port.WriteStr(wire);
    } catch (const EComPort& e) {
        sent = e.Sent();
        message = e.what();
    }
    boardSide.join();
    EXPECT_EQ(message.rfind("WriteFile function failed", 0), 0u) << message;
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_GE(sent, 5000);
    EXPECT_LT(sent, 100000);
}

// Interrupt lasts for the rest of the process, so it is tried in a child.
TEST_F(PortOnPty, InterruptWakesAWaitWithoutLimit) {
    port.Open();
    EXPECT_EXIT(
        {
            std::thread later([] {
                std::this_thread::sleep_for(100ms);
                TComPort::Interrupt();
            });
            const bool receiving = port.WaitEvents(-1);
            later.join();
            // Once interrupted, every later wait returns at once.
            const auto before = Clock::now();
            port.WaitEvents(5000);
            // Not the wait's own 5 s (a busy machine may take a while).
            const bool prompt = Clock::now() - before < 4s;
            std::exit(receiving && TComPort::Interrupted() && prompt ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(TComPort::Interrupted());
}

TEST_F(PortOnPty, WriteToABoardThatStopsReadingEndsAtTheTimeOut) {
    port.Open();
    const std::size_t queued = board.StopReading();
    ASSERT_GT(queued, 0u);

    const std::string wire = ":0Freboot*65\r";  // 13 bytes: 1000 + 100 x 13 ms
    const auto start = Clock::now();
    int written = -1;
    EXPECT_NO_THROW(written = port.WriteStr(wire));
    const auto took = Clock::now() - start;
    EXPECT_EQ(written, 0);
    EXPECT_GE(took, 2250ms);
    EXPECT_LT(took, 2300ms + 10s) << "ended long after its time-out";
    EXPECT_TRUE(port.Connected());

    // A pseudo-terminal has no output queue of its own: what it held for the
    // board is already in the board's input, earlier frames that were
    // reported sent, and stays there. The next frame follows them.
    const std::string late = board.Receive(queued, 5s);
    EXPECT_EQ(late.size(), queued);
    EXPECT_EQ(late.find_first_not_of('z'), std::string::npos);
    EXPECT_EQ(port.WriteStr(wire), 13);
    EXPECT_EQ(board.Receive(13, 5s), wire);
    EXPECT_EQ(board.Receive(1, 100ms), "");
}

// Interrupt lasts for the rest of the process, so it is tried in a child.
TEST_F(PortOnPty, InterruptEndsABlockedWrite) {
    port.Open();
    ASSERT_GT(board.StopReading(), 0u);
    EXPECT_EXIT(
        {
            std::thread later([] {
                std::this_thread::sleep_for(100ms);
                TComPort::Interrupt();
            });
            const std::string wire(100, 'x');  // 11 s of write time-out
            const auto before = Clock::now();
            const int written = port.WriteStr(wire);
            const auto took = Clock::now() - before;
            later.join();
            // Well before the write's own 11 s, also on a busy machine.
            std::exit(written < 100 && took < 5s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

// What waited in the device before PurgeInput is gone; what comes after it
// is received.
TEST_F(PortOnPty, PurgeInputDiscardsWhatWaits) {
    port.Open();
    board.Send("stale\r");
    for (int waiting = 0; waiting == 0;) {
        std::this_thread::sleep_for(2ms);
        ASSERT_EQ(ioctl(board.Slave(), FIONREAD, &waiting), 0);
    }
    port.PurgeInput();
    EXPECT_EQ(port.InputCount(), 0);
    board.Send("new\r");
    Pump(port, [&] { return !rx.lines.empty(); }, 5s);
    EXPECT_EQ(rx.lines, (std::vector<std::string>{"new[0D]"}));
    EXPECT_TRUE(port.DrainOutput(0)) << "a pseudo-terminal holds no output of its own";
}

TEST_F(PortOnPty, FailureInABatchStopsReceptionUntilReopened) {
    port.Open();
    int calls = 0;
    port.SetOnRxChar([&](TComPort&, int) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    board.Send("A");
    ASSERT_TRUE(Pump(port, [&] { return calls == 1; }, 5s));
    EXPECT_EQ(port.WatchHandle(), -1);
    EXPECT_TRUE(port.Connected());
    board.Send("B");
    Pump(port, [] { return false; }, 200ms);
    EXPECT_EQ(calls, 1);

    rx.Attach(port);
    port.Close();
    port.Open();
    EXPECT_GE(port.WatchHandle(), 0);
    board.Send("C\r");
    ASSERT_TRUE(Pump(port, [&] { return !rx.lines.empty(); }, 5s));
    EXPECT_EQ(rx.lines, std::vector<std::string>{"C[0D]"});
}

TEST_F(PortOnPty, PendingTextSurvivesClosingAndReopening) {
    const std::string saved = RxLine;
    RxLine.clear();
    std::vector<std::string> lines;
    port.SetOnRxChar([&](TComPort& sender, int count) {
        std::string buf(static_cast<std::size_t>(count), '\0');
        buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
        AssembleRx(RxLine, buf, lines);
    });
    port.Open();
    board.Send("AB");
    ASSERT_TRUE(Pump(port, [&] { return RxLine == "AB"; }, 5s));
    port.Close();
    port.Open();
    board.Send("C\r");
    ASSERT_TRUE(Pump(port, [&] { return !lines.empty(); }, 5s));
    EXPECT_EQ(lines, std::vector<std::string>{"ABC[0D]"});
    EXPECT_EQ(RxLine, "");
    RxLine = saved;
}

TEST_F(PortOnPty, ModemLinesRequestedInactive) {
    // A pseudo-terminal has no modem lines: what can be checked is that the
    // port asked for them and took the refusal in its stride.
    const detail::PortTrace& trace = detail::TraceOf(port);
    port.Open();
    EXPECT_EQ(trace.modemClearBits, TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(trace.modemSetBits, 0);
    EXPECT_EQ(trace.modemControlErrno, ENOTTY);
    EXPECT_EQ(trace.modemStatusErrno, ENOTTY);

    // Handshake: RTS starts active, ready to receive; the driver lowers it
    // when its queue fills. Switching CRTSCTS on does not raise it by itself.
    port.StoreSetup(board.Path(), br9600, dbEight, sbOneStopBit, prNone, fcHardware);
    EXPECT_EQ(trace.modemClearBits, TIOCM_DTR);
    EXPECT_EQ(trace.modemSetBits, TIOCM_RTS);
    TComFlowControl flow = port.FlowControl();
    flow.ControlDTR = dtrEnable;
    port.SetFlowControl(flow);
    EXPECT_EQ(trace.modemClearBits, 0);
    EXPECT_EQ(trace.modemSetBits, TIOCM_DTR | TIOCM_RTS);
    // Back to "None": RTS inactive again; the DTR mode stays as it was.
    port.StoreSetup(board.Path(), br9600, dbEight, sbOneStopBit, prNone, fcNone);
    EXPECT_EQ(trace.modemClearBits, TIOCM_RTS);
    EXPECT_EQ(trace.modemSetBits, TIOCM_DTR);
}

TEST_F(PortOnPty, DialogOkWithAnotherPortReopens) {
    PtyBoard second;
    port.Open();
    port.StoreSetup(second.Path(), br57600, dbEight, sbTwoStopBits, prNone, fcNone);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(changes, (std::vector<bool>{true, false, true}));
    termios t{};
    ASSERT_EQ(tcgetattr(second.Master(), &t), 0);
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B57600));
    EXPECT_NE(t.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(port.WriteStr("2"), 1);
    EXPECT_EQ(second.Receive(1, 5s), "2");
    EXPECT_EQ(board.Receive(1, 100ms), "");

    // Same name: the connection stays.
    port.SetPort(second.Path());
    EXPECT_EQ(changes.size(), 3u);
}

TEST_F(PortOnPty, DialogOkWithAMissingPortStaysClosed) {
    port.Open();
    EXPECT_EQ(Message([&] { port.StoreSetup("/dev/brevikon-gone", br115200, dbSeven, sbTwoStopBits, prEven, fcSoftware); }),
              "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    EXPECT_EQ(port.Port(), "/dev/brevikon-gone");
    // The choices below the port were not stored.
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.Parity(), prNone);
    EXPECT_EQ(FlowChoice(port.FlowControl()), fcNone);
}

TEST_F(PortOnPty, EveryListedRateReachesTheDevice) {
    port.Open();
    for (int i = br256000; i >= brCustom; --i) {
        const auto rate = static_cast<TBaudRate>(i);
        SCOPED_TRACE(BaudRateToStr(rate));
        port.SetBaudRate(rate);
        const unsigned expected = static_cast<unsigned>(BaudRateValue(rate, 9600));
        EXPECT_EQ(test::ProbeOutputRate(board.Master()), expected);
        EXPECT_EQ(port.WriteStr("r"), 1);
        EXPECT_EQ(board.Receive(1, 5s), "r");
    }
    // Also at opening.
    port.Close();
    port.SetBaudRate(br128000);
    port.Open();
    EXPECT_EQ(test::ProbeOutputRate(board.Master()), 128000u);
}

TEST_F(PortOnPty, FrameSettingsReachTheDevice) {
    // A pseudo-terminal has no wire and always reports 8 data bits without
    // parity; the request handed to it shows those two, the device the rest.
    const detail::PortTrace& trace = detail::TraceOf(port);
    port.Open();
    const tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    struct ParityCase {
        TParityBits parity;
        tcflag_t bits;
    };
    const ParityCase parities[] = {{prNone, 0},
                                   {prOdd, PARENB | PARODD},
                                   {prEven, PARENB},
                                   {prMark, PARENB | PARODD | CMSPAR},
                                   {prSpace, PARENB | CMSPAR}};
    for (int db = dbFive; db <= dbEight; ++db) {
        for (const ParityCase& p : parities) {
            for (TStopBits sb : {sbOneStopBit, sbTwoStopBits}) {
                SCOPED_TRACE(std::to_string(db) + " " + std::to_string(p.parity) + " " + std::to_string(sb));
                port.StoreSetup(board.Path(), br9600, static_cast<TDataBits>(db), sb, p.parity, fcNone);
                EXPECT_EQ(trace.requested.cflag & CSIZE, kSizes[db]);
                EXPECT_EQ(trace.requested.cflag & (PARENB | PARODD | CMSPAR), p.bits);
                const termios t = DeviceAttr();
                EXPECT_EQ(t.c_cflag & (PARODD | CMSPAR), p.bits & (PARODD | CMSPAR));
                EXPECT_EQ((t.c_cflag & CSTOPB) != 0, sb == sbTwoStopBits);
                EXPECT_EQ(t.c_iflag & INPCK, 0u);  // parity never checked
            }
        }
    }
}

TEST_F(PortOnPty, FlowControlReachesTheDevice) {
    port.Open();
    struct Case {
        TFlowControl choice;
        bool crtscts, ixon, ixoff;
    };
    const Case cases[] = {
        {fcHardware, true, false, false},
        {fcSoftware, false, true, true},
        {fcNone, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.choice);
        port.StoreSetup(board.Path(), br9600, dbEight, sbOneStopBit, prNone, c.choice);
        const termios t = DeviceAttr();
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
        EXPECT_EQ((t.c_iflag & IXOFF) != 0, c.ixoff);
        EXPECT_EQ(t.c_cc[VSTART], 0x11);
        EXPECT_EQ(t.c_cc[VSTOP], 0x13);
    }
    // One-sided XON/XOFF.
    TComFlowControl flow = port.FlowControl();
    flow.XonXoffIn = true;
    port.SetFlowControl(flow);
    EXPECT_EQ(FlowChoice(port.FlowControl()), fcCustom);
    EXPECT_EQ(DeviceAttr().c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXOFF));
}

TEST_F(PortOnPty, SwitchesLinuxCannotHonourAreRefused) {
    port.Open();
    const TComFlowControl none;
    TComFlowControl dsr = none;
    dsr.OutDSRFlow = true;
    TComFlowControl dtrShake = none;
    dtrShake.ControlDTR = dtrHandshake;
    TComFlowControl ctsOnly = none;
    ctsOnly.OutCTSFlow = true;
    TComFlowControl toggle = none;
    toggle.ControlRTS = rtsToggle;
    for (const TComFlowControl& flow : {dsr, dtrShake, ctsOnly, toggle}) {
        EXPECT_EQ(Message([&] { port.SetFlowControl(flow); }), "SetCommState function failed (win error code: 22)");
        EXPECT_TRUE(port.Connected());
        EXPECT_EQ(DeviceAttr().c_cflag & CRTSCTS, 0u);
        port.SetFlowControl(none);
    }
}

// The settings a device had before opening come back at every close.
TEST_F(PortOnPty, ClosingPutsBackTheDevicesOwnSettings) {
    using detail::KernelLine;
    const auto device = [&] {
        KernelLine k;
        EXPECT_EQ(detail::GetKernelLine(board.Slave(), k), 0);
        return k;
    };
    const auto same = [](const KernelLine& a, const KernelLine& b) {
        return a.iflag == b.iflag && a.oflag == b.oflag && a.cflag == b.cflag && a.lflag == b.lflag &&
               a.line == b.line && std::equal(a.cc, a.cc + detail::kKernelNccs, b.cc) && a.ispeed == b.ispeed &&
               a.ospeed == b.ospeed;
    };
    // What the device held: a fresh terminal (cooked, 38400), and a line
    // someone left at an odd rate with its own characters.
    KernelLine odd = device();
    odd.iflag |= IXON | ICRNL;
    odd.lflag &= ~static_cast<std::uint32_t>(ECHO);
    odd.cc[VMIN] = 0;
    odd.cc[VTIME] = 7;
    const std::vector<std::pair<const char*, std::function<void()>>> before = {
        {"fresh", [] {}},
        {"odd rate", [&] { ASSERT_EQ(detail::SetKernelLine(board.Slave(), odd, 31250), 0); }},
    };
    // What happens between opening and closing.
    const std::vector<std::pair<const char*, std::function<void()>>> whileOpen = {
        {"plain", [&] { port.Open(); port.Close(); }},
        {"changed while open", [&] {
             port.Open();
             port.SetBaudRate(br115200);
             port.SetParity(prEven);
             port.SetFlowControl(TComFlowControl{.XonXoffOut = true, .XonXoffIn = true});
             port.Close();
         }},
        {"failed apply while open", [&] {
             port.Open();
             EXPECT_ANY_THROW(port.SetStopBits(sbOne5StopBits));
             port.Close();
             port.SetStopBits(sbOneStopBit);
         }},
        {"failed opening", [&] {
             port.SetStopBits(sbOne5StopBits);
             EXPECT_ANY_THROW(port.Open());
             port.SetStopBits(sbOneStopBit);
         }},
        {"destroyed while open", [&] {
             TComPort other;
             other.SetPort(board.Path());
             other.SetBaudRate(br1200);
             other.Open();
         }},
        {"reopened under another name", [&] {
             PtyBoard second;
             port.Open();
             port.SetPort(second.Path());
             port.Close();
             port.SetPort(board.Path());
         }},
    };
    for (const auto& [setting, prepare] : before) {
        for (const auto& [what, run] : whileOpen) {
            SCOPED_TRACE(std::string(setting) + ", " + what);
            port.SetBaudRate(br9600);
            port.SetParity(prNone);
            port.SetFlowControl(TComFlowControl{});
            prepare();
            const KernelLine was = device();
            run();
            EXPECT_FALSE(port.Connected());
            EXPECT_TRUE(same(device(), was));
            int excl = -1;
            EXPECT_EQ(ioctl(board.Slave(), TIOCGEXCL, &excl), 0);
            EXPECT_EQ(excl, 0);
        }
    }
    // Opened settings really differ from those put back.
    ASSERT_EQ(detail::SetKernelLine(board.Slave(), odd, 31250), 0);
    port.Open();
    EXPECT_EQ(test::ProbeOutputRate(board.Slave()), 9600u);
    port.Close();
    EXPECT_EQ(test::ProbeOutputRate(board.Slave()), 31250u);
}

}  // namespace
}  // namespace brevikon
