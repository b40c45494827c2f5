// SPDX-License-Identifier: GPL-3.0-or-later
// The Win32 port under wine against a pseudo-terminal board that
// tests/win/pty_board_server.py holds on the Linux side and maps as COM1.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <random>
#include <thread>

#include "link/rx_line.h"
#include "link/serial_port.h"
#include "link/serial_port_win_internal.h"
#include "protocol/frame.h"
#include "tests/link/rx_examples.h"
#include "tests/win/remote_board.h"

namespace brevikon {
namespace {

using namespace std::chrono_literals;
using test::RemoteBoard;
using Clock = std::chrono::steady_clock;

// termios values of the Linux side, as the board reports them.
constexpr unsigned kCSTOPB = 0100;
constexpr unsigned kCRTSCTS = 020000000000;
constexpr unsigned kIXON = 02000;
constexpr unsigned kIXOFF = 010000;
constexpr unsigned kB9600 = 015;
constexpr unsigned kB19200 = 016;

// What the receive handler of a program does: read Count bytes, assemble lines.
struct Receiver {
    std::string bytes;
    std::vector<std::string> lines;
    std::string rxLine;
    std::vector<int> counts;

    void Attach(TComPort& port) {
        port.SetOnRxChar([this](TComPort& sender, int count) {
            counts.push_back(count);
            std::string buf(static_cast<std::size_t>(count), '\0');
            buf.resize(static_cast<std::size_t>(sender.Read(buf.data(), count)));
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

// The loop of a program without an event loop: WaitEvents until `done`.
bool Pump(TComPort& port, const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() >= deadline) return false;
        port.WaitEvents(20);
    }
    return true;
}

class PortOnBoard : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!board.Connected()) GTEST_SKIP() << "no board: run under tests/win/pty_board_server.py";
        port.SetPort(RemoteBoard::kPort);
        port.SetOnConnectionChange([this](bool open) { changes.push_back(open); });
        rx.Attach(port);
    }

    RemoteBoard board;
    TComPort port;
    Receiver rx;
    std::vector<bool> changes;
};

TEST_F(PortOnBoard, FrameArrivesExactlyOnTheLine) {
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

TEST_F(PortOnBoard, WorkedExamplesThroughTheLineInRandomChunks) {
    port.Open();
    std::mt19937 rng(7);
    for (const test::RxExample& ex : test::kRxExamples) {
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(ex.name + " round " + std::to_string(round));
            rx = Receiver{};
            rx.rxLine = ex.before;
            std::string all;
            for (const std::string& bytes : ex.received) {
                std::size_t pos = 0;
                while (pos < bytes.size()) {
                    const std::size_t n = round == 0 ? bytes.size() - pos
                                                     : std::uniform_int_distribution<std::size_t>(
                                                           1, bytes.size() - pos)(rng);
                    const std::string chunk = bytes.substr(pos, n);
                    all += chunk;
                    pos += n;
                    board.Send(chunk);
                    // Each chunk is taken in before the next one is sent.
                    ASSERT_TRUE(Pump(
                        port, [&] { return rx.bytes.size() == all.size(); }, 5s));
                }
            }
            EXPECT_EQ(rx.bytes, all);
            EXPECT_EQ(rx.lines, ex.lines);
            EXPECT_EQ(rx.rxLine, ex.after);
        }
    }
}

TEST_F(PortOnBoard, EveryByteValuePassesUnchangedBothWays) {
    port.Open();
    std::string all;
    for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
    EXPECT_EQ(port.WriteStr(all), 256);
    EXPECT_EQ(board.Receive(256, 5s), all);
    board.Send(all);
    ASSERT_TRUE(Pump(
        port, [&] { return rx.bytes.size() >= all.size(); }, 5s));
    EXPECT_EQ(rx.bytes, all);
}

TEST_F(PortOnBoard, AFloodIsHandedOverInFullBatches) {
    port.Open();
    std::string flood;
    for (int i = 0; i < 3000; ++i) flood += static_cast<char>(i % 251);
    board.Send(flood);
    ASSERT_TRUE(Pump(
        port, [&] { return rx.bytes.size() >= flood.size(); }, 5s));
    EXPECT_EQ(rx.bytes, flood);
    // Each event's Count was read in full by its one Read.
    int total = 0;
    for (int c : rx.counts) total += c;
    EXPECT_EQ(total, static_cast<int>(flood.size()));
    EXPECT_EQ(port.InputCount(), 0);
}

TEST_F(PortOnBoard, MissingPort) {
    port.SetPort("COM9");
    for (int attempt = 0; attempt < 2; ++attempt) {  // the next click tries again
        EXPECT_EQ(Message([&] { port.Open(); }), "Unable to open com port (win error code: 2)");
        EXPECT_FALSE(port.Connected());
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(port.WatchHandle(), -1);
    EXPECT_FALSE(port.WaitEvents(0));
}

// Wine's driver takes 1.5 stop bits at 8 data bits but puts in 2 (what a
// 16550 does with 1.5 at more than 5 data bits); the port reads back what the
// driver took and refuses, as Windows' own serial driver refuses the pair.
TEST_F(PortOnBoard, OneAndAHalfStopBitsAsTheDriverAnswers) {
    const std::string refused =
        "SetCommState function failed: the device did not take 1.5 stop bits; it has 2 stop "
        "bits (win error code: 87)";
    port.SetStopBits(sbOne5StopBits);
    EXPECT_EQ(Message([&] { port.Open(); }), refused);
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(port.StopBits(), sbOne5StopBits);  // stays stored, fails again
    EXPECT_EQ(Message([&] { port.Open(); }), refused);

    port.SetStopBits(sbOneStopBit);
    port.Open();
    EXPECT_EQ(board.LineSettings().cflag & kCSTOPB, 0u);
    // While open: refused, the previous settings stay in force.
    EXPECT_EQ(Message([&] { port.SetStopBits(sbOne5StopBits); }), refused);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(board.LineSettings().cflag & kCSTOPB, 0u);
    port.SetStopBits(sbTwoStopBits);
    EXPECT_NE(board.LineSettings().cflag & kCSTOPB, 0u);
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

TEST_F(PortOnBoard, SettingsReachTheDevice) {
    port.Open();
    RemoteBoard::Line line = board.LineSettings();
    EXPECT_EQ(line.ospeed, kB9600);
    EXPECT_EQ(line.cflag & (kCSTOPB | kCRTSCTS), 0u);
    EXPECT_EQ(line.iflag & (kIXON | kIXOFF), 0u);

    // The setup dialog's OK while open: the line changes, the port stays open.
    port.StoreSetup(RemoteBoard::kPort, br19200, dbEight, sbTwoStopBits, prNone, fcSoftware);
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(changes, std::vector<bool>{true});
    line = board.LineSettings();
    EXPECT_EQ(line.ospeed, kB19200);
    EXPECT_NE(line.cflag & kCSTOPB, 0u);
    EXPECT_EQ(line.iflag & (kIXON | kIXOFF), kIXON | kIXOFF);

    port.StoreSetup(RemoteBoard::kPort, br19200, dbEight, sbOneStopBit, prNone, fcHardware);
    line = board.LineSettings();
    EXPECT_NE(line.cflag & kCRTSCTS, 0u);
    EXPECT_EQ(line.iflag & (kIXON | kIXOFF), 0u);
}

// The DCB handed to the driver: what the modem lines and the flow control
// switches become, which a pseudo-terminal has no way to show.
TEST_F(PortOnBoard, TheDriverIsAskedForTheSettings) {
    port.Open();
    const DCB& start = detail::TraceOf(port).requested;
    EXPECT_EQ(start.BaudRate, 9600u);
    EXPECT_EQ(start.ByteSize, 8);
    EXPECT_EQ(start.Parity, NOPARITY);
    EXPECT_EQ(start.StopBits, ONESTOPBIT);
    EXPECT_EQ(start.fDtrControl, DWORD{DTR_CONTROL_DISABLE});  // DTR and RTS inactive
    EXPECT_EQ(start.fRtsControl, DWORD{RTS_CONTROL_DISABLE});
    EXPECT_FALSE(start.fOutxCtsFlow || start.fOutxDsrFlow || start.fOutX || start.fInX);
    EXPECT_TRUE(start.fBinary);
    EXPECT_FALSE(start.fParity);  // received bytes are never tested for parity
    EXPECT_FALSE(start.fNull);    // zero bytes are delivered
    EXPECT_FALSE(start.fErrorChar || start.fAbortOnError);
    EXPECT_EQ(start.XonChar, 0x11);
    EXPECT_EQ(start.XoffChar, 0x13);
    EXPECT_EQ(start.XonLim, 256);
    EXPECT_EQ(start.XoffLim, 256);
    EXPECT_EQ(start.EvtChar, 0);
    EXPECT_EQ(start.EofChar, 0);

    port.StoreSetup(RemoteBoard::kPort, br115200, dbSeven, sbTwoStopBits, prEven, fcNone);
    const DCB& line = detail::TraceOf(port).requested;
    EXPECT_EQ(line.BaudRate, 115200u);
    EXPECT_EQ(line.ByteSize, 7);
    EXPECT_EQ(line.Parity, EVENPARITY);
    EXPECT_EQ(line.StopBits, TWOSTOPBITS);
    EXPECT_FALSE(line.fParity);

    struct Case {
        TFlowControl choice;
        DWORD rts;
        bool cts, xon;
    };
    const Case cases[] = {
        {fcHardware, RTS_CONTROL_HANDSHAKE, true, false},
        {fcSoftware, RTS_CONTROL_DISABLE, false, true},
        {fcNone, RTS_CONTROL_DISABLE, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FlowControlItems()[c.choice]);
        ASSERT_NO_THROW(
            port.StoreSetup(RemoteBoard::kPort, br9600, dbEight, sbOneStopBit, prNone, c.choice));
        const DCB& dcb = detail::TraceOf(port).requested;
        EXPECT_EQ(dcb.fRtsControl, c.rts);
        EXPECT_EQ(bool(dcb.fOutxCtsFlow), c.cts);
        EXPECT_EQ(bool(dcb.fOutX), c.xon);
        EXPECT_EQ(bool(dcb.fInX), c.xon);
        EXPECT_EQ(dcb.fDtrControl, DWORD{DTR_CONTROL_DISABLE});  // no choice touches DTR
    }

    // Switches the dialog does not offer reach the driver as they are.
    TComFlowControl flow = port.FlowControl();
    flow.ControlDTR = dtrEnable;
    flow.OutDSRFlow = true;
    ASSERT_NO_THROW(port.SetFlowControl(flow));
    const DCB& custom = detail::TraceOf(port).requested;
    EXPECT_EQ(custom.fDtrControl, DWORD{DTR_CONTROL_ENABLE});
    EXPECT_TRUE(custom.fOutxDsrFlow);
    // Wine's driver has no RTS direction switching and says so: refused,
    // the port stays open.
    flow.ControlRTS = rtsToggle;
    EXPECT_EQ(detail::TraceOf(port).requested.fRtsControl, DWORD{RTS_CONTROL_DISABLE});
    EXPECT_EQ(Message([&] { port.SetFlowControl(flow); }),
              "SetCommState function failed (win error code: 50)");
    EXPECT_EQ(detail::TraceOf(port).requested.fRtsControl, DWORD{RTS_CONTROL_TOGGLE});
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

TEST_F(PortOnBoard, WriteToABoardThatStopsReadingEndsAtTheTimeOut) {
    port.Open();
    ASSERT_GT(board.StopReading(), 0u);

    const std::string wire = ":0Freboot*65\r";  // 13 bytes: 1000 + 100 x 13 ms
    const auto start = Clock::now();
    int written = -1;
    EXPECT_NO_THROW(written = port.WriteStr(wire));
    const auto took = Clock::now() - start;
    EXPECT_LT(written, 13);
    EXPECT_GE(took, 2250ms);
    EXPECT_LT(took, 2300ms + 1500ms);
    EXPECT_TRUE(port.Connected());

    // The next frame goes out once the board reads again; the one cut short
    // is not sent late.
    board.Resume();
    EXPECT_EQ(port.WriteStr(wire), 13);
    EXPECT_EQ(board.Receive(13, 5s), wire);
    EXPECT_EQ(board.Receive(1, 200ms), "");
}

TEST_F(PortOnBoard, FailureInABatchStopsReceptionUntilReopened) {
    port.Open();
    int calls = 0;
    port.SetOnRxChar([&](TComPort&, int) {
        ++calls;
        throw std::runtime_error("handler failed");
    });
    board.Send("A");
    ASSERT_TRUE(Pump(
        port, [&] { return calls == 1; }, 5s));
    EXPECT_EQ(port.WatchHandle(), -1);
    EXPECT_FALSE(port.WaitEvents(50));
    EXPECT_TRUE(port.Connected());
    board.Send("B");
    Pump(
        port, [] { return false; }, 200ms);
    EXPECT_EQ(calls, 1);

    // Closing discards what waited unread (the B); reopening resumes.
    rx.Attach(port);
    port.Close();
    port.Open();
    EXPECT_GE(port.WatchHandle(), 0);
    board.Send("C\r");
    ASSERT_TRUE(Pump(
        port, [&] { return !rx.lines.empty(); }, 5s));
    EXPECT_EQ(rx.lines, std::vector<std::string>{"C[0D]"});
}

TEST_F(PortOnBoard, DialogOkWithAMissingPortStaysClosed) {
    port.Open();
    EXPECT_EQ(Message([&] {
                  port.StoreSetup("COM9", br115200, dbSeven, sbTwoStopBits, prEven, fcSoftware);
              }),
              "Unable to open com port (win error code: 2)");
    EXPECT_FALSE(port.Connected());
    EXPECT_EQ(changes, (std::vector<bool>{true, false}));
    // The new name is kept; the choices below it are not stored.
    EXPECT_EQ(port.Port(), "COM9");
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.Parity(), prNone);
    EXPECT_EQ(FlowChoice(port.FlowControl()), fcNone);
}

TEST_F(PortOnBoard, RefusedValuesAtOpeningStayStored) {
    struct Case {
        const char* name;
        std::function<void(TComPort&)> set;
        std::function<void(TComPort&)> undo;
        const char* message;
    };
    const Case cases[] = {
        {"no input queue",
         [](TComPort& p) {
             p.SetBuffer({0, 1024});
         },
         [](TComPort& p) { p.SetBuffer({}); }, "SetupComm function failed (win error code: 87)"},
        {"negative write time-out",
         [](TComPort& p) {
             p.SetTimeouts({-1, 0, 0, 100, -5});
         },
         [](TComPort& p) { p.SetTimeouts({}); }, "SetCommTimeouts failed (win error code: 87)"},
        {"rate of 0 bit/s", [](TComPort& p) { p.SetBaudRate(brCustom), p.SetCustomBaudRate(0); },
         [](TComPort& p) { p.SetCustomBaudRate(9600); },
         "SetCommState function failed (win error code: 87)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.set(port);
        EXPECT_EQ(Message([&] { port.Open(); }), c.message);
        EXPECT_FALSE(port.Connected());
        EXPECT_EQ(Message([&] { port.Open(); }), c.message);  // tried again, refused again
        c.undo(port);
        port.Open();
        EXPECT_TRUE(port.Connected());
        // Refused while open: the port stays open.
        EXPECT_EQ(Message([&] { c.set(port); }), c.message);
        EXPECT_TRUE(port.Connected());
        c.undo(port);
        port.Close();
    }
}

TEST_F(PortOnBoard, ABoardThatHangsUp) {
    port.Open();
    board.Send("AB");
    ASSERT_TRUE(Pump(
        port, [&] { return rx.bytes == "AB"; }, 5s));
    board.HangUp();
    // The driver reports the hang-up as a failure: reception ends for this
    // connection, without a message, and writes fail.
    EXPECT_TRUE(Pump(
        port, [&] { return port.WatchHandle() < 0; }, 5s));
    EXPECT_FALSE(port.WaitEvents(50));
    EXPECT_EQ(rx.bytes, "AB");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(Message([&] { port.WriteStr("x\r"); }).substr(0, 42),
              "WriteFile function failed (win error code:");
    port.Close();
    EXPECT_FALSE(port.Connected());
    // COM1 now leads to a new board, which the reopened port reaches.
    port.Open();
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

TEST_F(PortOnBoard, WaitEventsWaitsForDataAndTheTimeLimit) {
    port.Open();
    const auto start = Clock::now();
    EXPECT_TRUE(port.WaitEvents(300));  // nothing comes: time is up
    EXPECT_GE(Clock::now() - start, 290ms);
    EXPECT_TRUE(rx.bytes.empty());

    std::thread later([&] {
        std::this_thread::sleep_for(200ms);
        board.Send("OK\r");
    });
    const auto sent = Clock::now();
    const bool receiving = port.WaitEvents(5000);
    const auto took = Clock::now() - sent;
    later.join();
    EXPECT_TRUE(receiving);
    EXPECT_LT(took, 4000ms);  // woken by the data, not by the limit
    ASSERT_TRUE(Pump(
        port, [&] { return rx.lines.size() == 1; }, 5s));
    EXPECT_EQ(rx.lines, std::vector<std::string>{"OK[0D]"});

    port.Close();
    EXPECT_FALSE(port.WaitEvents(100));  // nothing more can arrive
}

TEST_F(PortOnBoard, InterruptWakesAWaitWithoutLimit) {
    // Interrupt() lasts for the rest of the process: run it in a child.
    EXPECT_EXIT(
        {
            TComPort child;
            child.SetPort(RemoteBoard::kPort);
            child.Open();
            std::thread waker([] {
                std::this_thread::sleep_for(300ms);
                TComPort::Interrupt();  // as a console control handler's thread does
            });
            const bool receiving = child.WaitEvents(-1);
            waker.join();
            std::exit(receiving && TComPort::Interrupted() && child.WaitEvents(-1) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(TComPort::Interrupted());
}

// Wine runs a pseudo-terminal only at the rates termios has codes for and
// puts 38400 in for the others without an error; the port reads the rate
// back and says so, and the previous rate stays in force.
TEST_F(PortOnBoard, ARateThePseudoTerminalCannotTakeIsReported) {
    struct Case {
        TBaudRate rate;
        bool taken;
    };
    const Case cases[] = {
        {br110, true},    {br9600, true},  {br14400, false}, {br19200, true},   {br38400, true},
        {br56000, false}, {br57600, true}, {br115200, true}, {br128000, false}, {br256000, false},
    };
    port.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(BaudRateToStr(c.rate));
        const std::string text = Message([&] { port.SetBaudRate(c.rate); });
        if (c.taken) {
            EXPECT_EQ(text, "no exception");
            EXPECT_EQ(detail::TraceOf(port).requested.BaudRate,
                      static_cast<DWORD>(BaudRateValue(c.rate, 9600)));
        } else {
            EXPECT_EQ(text, "SetCommState function failed: the device did not take " +
                                std::string(BaudRateToStr(c.rate)) +
                                " bit/s; it runs at 38400 bit/s (win error code: 87)");
            // Open, at the rate it had: a frame still goes out.
            EXPECT_TRUE(port.Connected());
            port.SetBaudRate(br9600);
            EXPECT_EQ(board.LineSettings().ospeed, kB9600);
            EXPECT_EQ(port.WriteStr("x\r"), 2);
            EXPECT_EQ(board.Receive(2, 5s), "x\r");
        }
    }
    // At opening: refused, closed, and refused again at the next try.
    port.Close();
    port.SetBaudRate(br256000);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(Message([&] { port.Open(); }),
                  "SetCommState function failed: the device did not take 256000 bit/s; it runs "
                  "at 38400 bit/s (win error code: 87)");
        EXPECT_FALSE(port.Connected());
    }
}

// Every way of writing COM1 that Windows opens as COM1.
constexpr const char* kComOneSpellings[] = {
    "COM1",          "com1",           "Com1",           "COM1:",
    "\\\\.\\COM1",   "\\\\.\\com1",    "\\\\?\\COM1",    "\\\\?\\com1",
    "//./COM1",      "//?/COM1",       "\\\\./COM1",     "/\\.\\com1",
    "\\??\\COM1",    "\\\\.\\Global\\COM1", "\\\\?\\GLOBALROOT\\GLOBAL??\\COM1",
    "COM1.",         "COM1 ",          "\\\\.\\COM1.",
};

// Wine's driver lets any number of handles open one pseudo-terminal; the
// port's mutex keeps a second opener out, whatever the spelling of the name:
// each spelling opens the board's port when it is free, and is refused while
// another holds it, and holding it refuses the others.
TEST_F(PortOnBoard, ASecondOpenerOfThePortIsRefusedWhateverTheSpelling) {
    port.Open();
    for (const char* name : kComOneSpellings) {
        SCOPED_TRACE(name);
        TComPort second;
        second.SetPort(name);
        EXPECT_EQ(Message([&] { second.Open(); }), "Unable to open com port (win error code: 5)");
        EXPECT_FALSE(second.Connected());
    }
    // The holder's line is untouched.
    EXPECT_EQ(port.WriteStr("ping\r"), 5);
    EXPECT_EQ(board.Receive(5, 5s), "ping\r");
    board.Send("OK\r");
    ASSERT_TRUE(Pump(
        port, [&] { return rx.lines.size() == 1; }, 5s));
    // Closed, the port is free again; a missing port leaves no mutex behind.
    port.Close();
    TComPort second;
    second.SetPort("COM9");
    EXPECT_EQ(Message([&] { second.Open(); }), "Unable to open com port (win error code: 2)");
    for (const char* name : kComOneSpellings) {
        SCOPED_TRACE(name);
        second.SetPort(name);
        second.Open();
        ASSERT_TRUE(second.Connected());
        EXPECT_EQ(second.WriteStr("x\r"), 2);
        EXPECT_EQ(board.Receive(2, 5s), "x\r");
        EXPECT_EQ(Message([&] { port.Open(); }), "Unable to open com port (win error code: 5)");
        second.Close();
    }
    port.Open();
    EXPECT_TRUE(port.Connected());
}

// The DCB the device had before opening is what it has after closing: the
// rate, the stop bits, the flow control the port set are gone again, on the
// terminal the board sees as on the DCB another program reads.
TEST_F(PortOnBoard, ClosingPutsBackTheDcbFoundAtOpening) {
    const auto readDcb = [](DCB& out, const std::function<void(HANDLE)>& change = {}) {
        const HANDLE h = CreateFileW(L"\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                     OPEN_EXISTING, 0, nullptr);
        if (h == INVALID_HANDLE_VALUE) return false;
        if (change) change(h);
        out = DCB{};
        out.DCBlength = sizeof out;
        const bool read = GetCommState(h, &out);
        CloseHandle(h);
        return read;
    };
    // Another program left the line at 57600 bit/s, 2 stop bits, XON/XOFF.
    DCB before{};
    ASSERT_TRUE(readDcb(before, [](HANDLE h) {
        DCB d{};
        d.DCBlength = sizeof d;
        GetCommState(h, &d);
        d.BaudRate = 57600;
        d.StopBits = TWOSTOPBITS;
        d.fOutX = d.fInX = TRUE;
        SetCommState(h, &d);
    }));
    ASSERT_EQ(before.BaudRate, 57600u);
    const RemoteBoard::Line lineBefore = board.LineSettings();
    ASSERT_NE(lineBefore.iflag & kIXON, 0u);

    // Opened at the tool's settings, then at 19200 bit/s with hardware flow.
    port.Open();
    EXPECT_EQ(board.LineSettings().ospeed, kB9600);
    EXPECT_EQ(board.LineSettings().iflag & kIXON, 0u);
    port.SetBaudRate(br19200);
    TComFlowControl hardware = port.FlowControl();
    ApplyFlowChoice(hardware, fcHardware);
    port.SetFlowControl(hardware);
    EXPECT_NE(board.LineSettings().cflag & kCRTSCTS, 0u);
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
    port.Close();

    const RemoteBoard::Line lineAfter = board.LineSettings();
    EXPECT_EQ(lineAfter.cflag, lineBefore.cflag);
    EXPECT_EQ(lineAfter.iflag, lineBefore.iflag);
    EXPECT_EQ(lineAfter.ospeed, lineBefore.ospeed);
    DCB after{};
    ASSERT_TRUE(readDcb(after));
    EXPECT_EQ(after.BaudRate, before.BaudRate);
    EXPECT_EQ(after.StopBits, before.StopBits);
    EXPECT_EQ(after.ByteSize, before.ByteSize);
    EXPECT_EQ(after.Parity, before.Parity);
    EXPECT_EQ(after.fOutX, before.fOutX);
    EXPECT_EQ(after.fInX, before.fInX);
    EXPECT_EQ(after.fOutxCtsFlow, before.fOutxCtsFlow);
    EXPECT_EQ(after.fRtsControl, before.fRtsControl);
    EXPECT_EQ(after.fDtrControl, before.fDtrControl);

    // A failed opening puts it back too.
    port.SetBaudRate(br256000);
    EXPECT_NE(Message([&] { port.Open(); }), "no exception");
    EXPECT_EQ(board.LineSettings().ospeed, lineBefore.ospeed);

    // The next test finds the line as a fresh board has it.
    readDcb(after, [](HANDLE h) {
        DCB d{};
        d.DCBlength = sizeof d;
        GetCommState(h, &d);
        d.BaudRate = 9600;
        d.StopBits = ONESTOPBIT;
        d.fOutX = d.fInX = FALSE;
        SetCommState(h, &d);
    });
}

// Wine's driver has no RTS toggle on a pseudo-terminal: RS-485 mode is
// refused, the port stays closed and nothing goes out. The DCB asked for
// shows what a driver with the toggle gets.
TEST_F(PortOnBoard, RS485ModeAsTheDriverAnswers) {
    Rs485Settings rs485;
    rs485.enabled = true;
    port.SetRs485(rs485);
    EXPECT_EQ(Message([&] { port.Open(); }), "Unable to set RS-485 mode (win error code: 50)");
    EXPECT_FALSE(port.Connected());
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(board.Receive(1, 200ms), "");
    const DCB& asked = detail::TraceOf(port).requested;
    EXPECT_EQ(asked.fRtsControl, DWORD{RTS_CONTROL_TOGGLE});
    EXPECT_EQ(asked.BaudRate, 9600u);
    EXPECT_EQ(asked.fDtrControl, DWORD{DTR_CONTROL_DISABLE});

    // What the toggle cannot do is refused before the driver is asked.
    Rs485Settings delayed = rs485;
    delayed.delayAfterMs = 5;
    EXPECT_TRUE(TComPort::Rs485Limits(delayed).has_value());
    EXPECT_FALSE(TComPort::Rs485Limits(rs485).has_value());
    EXPECT_FALSE(TComPort::Rs485Limits({}).has_value());

    // Open without it; asked for while open, refused, and the port stays open
    // with its line as it was.
    port.SetRs485({});
    port.Open();
    EXPECT_EQ(detail::TraceOf(port).requested.fRtsControl, DWORD{RTS_CONTROL_DISABLE});
    EXPECT_EQ(Message([&] { port.SetRs485(rs485); }),
              "Unable to set RS-485 mode (win error code: 50)");
    EXPECT_TRUE(port.Connected());
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

// The DCB a driver gets for RS-485 mode and how a setting it did not take is
// named: values, as no device here takes them.
TEST(ComPortSettings, RS485DcbAndSettingsNotTaken) {
    DCB line{};
    line.DCBlength = sizeof line;
    line.BaudRate = 19200;
    line.StopBits = ONESTOPBIT;
    line.fRtsControl = RTS_CONTROL_DISABLE;
    line.fDtrControl = DTR_CONTROL_DISABLE;
    Rs485Settings rs485;
    rs485.enabled = true;
    const DCB toggled = detail::Rs485Dcb(line, rs485);
    EXPECT_EQ(toggled.fRtsControl, DWORD{RTS_CONTROL_TOGGLE});
    EXPECT_EQ(toggled.BaudRate, 19200u);
    EXPECT_EQ(toggled.fDtrControl, DWORD{DTR_CONTROL_DISABLE});
    EXPECT_EQ(detail::Rs485Dcb(line, {}).fRtsControl, DWORD{RTS_CONTROL_DISABLE});

    struct Case {
        const char* name;
        DCB want;
        void (*change)(DCB&);
        std::optional<std::string> named;
    };
    const Case cases[] = {
        {"all taken", line, [](DCB&) {}, std::nullopt},
        {"rate", line, [](DCB& d) { d.BaudRate = 38400; }, "19200 bit/s; it runs at 38400 bit/s"},
        // A driver may report the rate its divisor gives: within 2 % it is
        // taken, as on Linux, beyond it not.
        {"rate 1.6 % low", line, [](DCB& d) { d.BaudRate = 18900; }, std::nullopt},
        {"rate 2 % high", line, [](DCB& d) { d.BaudRate = 19584; }, std::nullopt},
        {"rate 2.1 % high", line, [](DCB& d) { d.BaudRate = 19600; },
         "19200 bit/s; it runs at 19600 bit/s"},
        {"stop bits", line, [](DCB& d) { d.StopBits = TWOSTOPBITS; },
         "1 stop bit; it has 2 stop bits"},
        {"toggle", toggled, [](DCB& d) { d.fRtsControl = RTS_CONTROL_ENABLE; },
         "RTS_CONTROL_TOGGLE (RS-485 direction control)"},
        // A pseudo-terminal reports 8 bits without parity whatever it got.
        {"data bits and parity", line,
         [](DCB& d) {
             d.ByteSize = 7;
             d.Parity = EVENPARITY;
         },
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DCB got = c.want;
        c.change(got);
        EXPECT_EQ(detail::DcbNotTaken(c.want, got), c.named);
    }
}

// How a port's name is reduced to its device: every spelling Windows opens
// as the same device comes to one name and one lock; other devices and
// paths stay apart.
TEST(ComPortSettings, SpellingsOfAPortComeToItsDevice) {
    const std::pair<std::string_view, std::optional<std::string>> cases[] = {
        {"COM3", "COM3"},
        {"com3", "COM3"},
        {"COM3:", "COM3"},
        {"COM3.", "COM3"},
        {"COM3 ", "COM3"},
        {"\\\\.\\COM3. :", "COM3"},
        {"\\\\.\\COM3", "COM3"},
        {"\\\\?\\com3", "COM3"},
        {"//./COM3", "COM3"},
        {"//?/COM3:", "COM3"},
        {"\\\\./com3", "COM3"},
        {"\\??\\COM3", "COM3"},
        {"\\GLOBAL??\\com3", "COM3"},
        {"\\\\.\\Global\\COM3", "COM3"},
        {"\\\\?\\GLOBALROOT\\GLOBAL??\\COM3", "COM3"},
        {"\\\\.\\GLOBALROOT\\??\\COM3", "COM3"},
        {"COM10", "COM10"},
        {"CNCA0", "CNCA0"},
        {"\\\\?\\GLOBALROOT\\Device\\Serial2", std::nullopt},
        {"C:\\ports\\COM3", std::nullopt},
        {"", std::nullopt},
        {":", std::nullopt},
        {"\\\\.\\", std::nullopt},
    };
    for (const auto& [name, device] : cases) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(detail::PortDeviceName(name), device);
        if (device) {
            EXPECT_EQ(TComPort::DevicePath(name), "\\\\.\\" + *device);
            EXPECT_EQ(detail::PortMutexName(name), detail::PortMutexName(*device));
        }
        // A backslash past the namespace's would name another namespace.
        EXPECT_EQ(detail::PortMutexName(name).find('\\', 7), std::string::npos);
    }
    EXPECT_NE(detail::PortMutexName("COM1"), detail::PortMutexName("COM10"));
    EXPECT_NE(detail::PortMutexName("COM1"), detail::PortMutexName("COM11"));
    // Windows takes "." and ".." steps out of a device-namespace path before
    // opening it, so these open COM3 too; a verbatim path keeps them.
    for (const std::string_view name : {"\\\\.\\x\\..\\COM3", "//./x/../com3", "\\\\.\\COM3\\.",
                                        "\\\\.\\.\\COM3", "\\\\.\\GLOBALROOT\\DosDevices\\COM3"})
        EXPECT_EQ(detail::PortMutexName(name), detail::PortMutexName("COM3")) << name;
    EXPECT_NE(detail::PortMutexName("\\\\?\\x\\..\\COM3"), detail::PortMutexName("COM3"));
    // A path into the object root is its device's own name.
    EXPECT_EQ(detail::PortLockKey("//?/globalroot/device/serial2"), "\\DEVICE\\SERIAL2");
    // A name too long for an object name is stood for by its hash.
    const std::string longName(400, 'A');
    EXPECT_LE(detail::PortMutexName(longName).size(), 200u);
    EXPECT_NE(detail::PortMutexName(longName), detail::PortMutexName(longName + "B"));
}

// The board stops reading: waiting for the output to drain ends at its limit
// (or at once, where the device holds nothing itself, as a pseudo-terminal),
// never later; what was sent before is at the board.
TEST_F(PortOnBoard, DrainWithABoardThatStopsReading) {
    port.Open();
    EXPECT_EQ(port.WriteStr(":0Freboot*65\r"), 13);
    EXPECT_EQ(board.Receive(13, 5s), ":0Freboot*65\r");
    ASSERT_GT(board.StopReading(), 0u);
    for (const int limit : {0, 300}) {
        const auto start = Clock::now();
        port.DrainOutput(limit);
        EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(limit) + 1s) << limit;
    }
    EXPECT_TRUE(port.Connected());
    board.Resume();
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_TRUE(port.DrainOutput(1000));
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

// Bytes that waited in the device before it was opened (late replies to an
// earlier session) are there to read until PurgeInput drops them.
TEST_F(PortOnBoard, PurgeInputDropsLeftoversFromBeforeOpening) {
    board.Send("stale\r");
    port.Open();
    int waiting = 0;
    for (auto end = Clock::now() + 5s; waiting < 6 && Clock::now() < end;) {
        waiting = port.InputCount();
        if (waiting < 6) std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(waiting, 6);
    port.PurgeInput();
    EXPECT_EQ(port.InputCount(), 0);
    board.Send("new\r");
    ASSERT_TRUE(Pump(
        port, [&] { return !rx.lines.empty(); }, 5s));
    EXPECT_EQ(rx.lines, std::vector<std::string>{"new[0D]"});
    EXPECT_TRUE(rx.bytes.find("stale") == std::string::npos);
}

// Interrupt(), as a console control handler calls it, ends a write that
// waits for a board that stopped reading, long before its time-out.
// Interrupt() lasts for the rest of the process: run it in a child, which
// opens the port itself.
TEST_F(PortOnBoard, InterruptEndsABlockedWrite) {
    EXPECT_EXIT(
        {
            TComPort child;
            child.SetPort(RemoteBoard::kPort);
            child.Open();
            if (board.StopReading() == 0) std::exit(2);
            std::thread handler([] {
                std::this_thread::sleep_for(300ms);
                TComPort::Interrupt();
            });
            const std::string wire(100, 'x');  // 11 s of write time-out
            const auto before = Clock::now();
            const int written = child.WriteStr(wire);
            const auto took = Clock::now() - before;
            handler.join();
            child.DrainOutput(5000);  // returns at once too
            const auto total = Clock::now() - before;
            std::exit(written < 100 && took < 3s && total < 4s ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_FALSE(TComPort::Interrupted());
    // The line works for the next one.
    board.Resume();
    port.Open();
    EXPECT_EQ(port.WriteStr("x\r"), 2);
    EXPECT_EQ(board.Receive(2, 5s), "x\r");
}

TEST(ComPortList, TheRegistrysPortsInNameOrder) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                        REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        GTEST_SKIP() << "the port list cannot be written here";
    const std::pair<const char*, const char*> added[] = {
        {"\\Device\\BrevikonTest10", "COM10"},
        {"\\Device\\BrevikonTest2", "com2"},
        {"\\Device\\BrevikonTest3", "COM3"},
    };
    for (const auto& [name, data] : added)
        RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(data),
                       static_cast<DWORD>(strlen(data) + 1));
    std::vector<std::string> ports;
    EXPECT_NO_THROW(ports = TComPort::EnumComPorts());
    for (const auto& [name, data] : added) RegDeleteValueA(key, name);
    RegCloseKey(key);

    // Wine lists its own COM1 beside them.
    std::erase_if(ports, [](const std::string& p) {
        return p != "COM10" && p != "com2" && p != "COM3" && p != "COM1";
    });
    EXPECT_EQ(ports, (std::vector<std::string>{"COM1", "com2", "COM3", "COM10"}));
}

// Windows makes the key when the first serial port's driver starts: without
// it the machine has no serial ports, which is no registry error.
TEST(ComPortList, WithoutTheKeyTheListIsEmpty) {
    constexpr const char* kKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        GTEST_SKIP() << "no port list to take away here";
    // Keep what is there, to put it back.
    std::vector<std::pair<std::string, std::string>> kept;
    for (DWORD i = 0;; ++i) {
        char name[256], data[256];
        DWORD nameLen = sizeof name, dataLen = sizeof data, type = 0;
        if (RegEnumValueA(key, i, name, &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data),
                          &dataLen) != ERROR_SUCCESS)
            break;
        if (type == REG_SZ) kept.emplace_back(name, std::string(data, strnlen(data, dataLen)));
    }
    RegCloseKey(key);
    if (RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey) != ERROR_SUCCESS)
        GTEST_SKIP() << "the port list cannot be taken away here";

    std::vector<std::string> ports{"unchanged"};
    EXPECT_NO_THROW(ports = TComPort::EnumComPorts());
    EXPECT_TRUE(ports.empty());

    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    for (const auto& [name, data] : kept)
        RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                       static_cast<DWORD>(data.size() + 1));
    RegCloseKey(key);
}

TEST(ComPortSettings, SystemErrorTexts) {
    for (const int code : std::initializer_list<int>{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                                     ERROR_INVALID_PARAMETER, 12345678}) {
        const std::string text = OsErrorText(code);
        EXPECT_FALSE(text.empty()) << code;
        EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(text.back(), '.') << text;
    }
    EXPECT_NE(OsErrorText(ERROR_FILE_NOT_FOUND), OsErrorText(ERROR_ACCESS_DENIED));
    // How Windows refuses a port another program holds, in words that say so.
    EXPECT_EQ(OsErrorText(ERROR_ACCESS_DENIED), "in use by another program");
}

TEST(ComPortSettings, WindowsDevicePaths) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"COM1", "\\\\.\\COM1"},
        {"COM10", "\\\\.\\COM10"},
        {"com3", "\\\\.\\COM3"},
        {"CNCA0", "\\\\.\\CNCA0"},
        {"\\\\.\\COM4", "\\\\.\\COM4"},
        {"//?/globalroot/Device/Serial0", "\\\\?\\globalroot\\Device\\Serial0"},
    };
    for (const auto& [name, path] : cases) EXPECT_EQ(TComPort::DevicePath(name), path) << name;
    // Messages name a port as the operator wrote it.
    for (const char* name : {"COM2", "com2", "\\\\.\\COM2", "//./COM2"})
        EXPECT_EQ(TComPort::ShownName(name), name);
}

}  // namespace
}  // namespace brevikon
