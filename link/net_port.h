// SPDX-License-Identifier: GPL-3.0-or-later
// Private to link/: the open connection of a port behind the network, as
// TComPort uses it when its name is "tcp://..." or "rfc2217://...". Raw TCP
// passes the bytes as they are; RFC 2217 speaks telnet with the COM port
// control option, sets the gateway's line and checks each answer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "link/net_name.h"
#include "link/net_socket.h"
#include "link/serial_port.h"
#include "link/telnet.h"

namespace brevikon::detail {

// How long the connection, and each answer of the server, may take.
inline constexpr int kNetTimeoutMs = 5000;

// The line settings as a gateway gets them.
struct NetLine {
    int rate = 9600;
    TDataBits dataBits = dbEight;
    TStopBits stopBits = sbOneStopBit;
    TParityBits parity = prNone;
    TComFlowControl flow;
};

class NetPort {
  public:
    // Connects, negotiates (RFC 2217) and sets the line. Throws EComPort.
    NetPort(const NetAddress& address, const NetLine& line);
    NetPort(const NetPort&) = delete;
    NetPort& operator=(const NetPort&) = delete;

    // RFC 2217: sends the settings and checks every answer; raw TCP: the
    // gateway's settings hold and nothing is sent. Throws EComPort.
    void ApplyLine(const NetLine& line);
    // As TComPort::WriteStr: the bytes the far end took, in data bytes.
    int Write(std::string_view text, const TComTimeouts& timeouts);
    bool Drain(int timeoutMs);
    // RFC 2217: PURGE-DATA (the receive buffer) and what came before its
    // answer; raw TCP: what waits on the connection.
    void PurgeInput();
    int Read(void* buffer, int count);
    int InputCount();

    bool Receiving() const { return !rxStopped_; }
    void StopReceiving() { rxStopped_ = true; }
    int WatchHandle() const { return rxStopped_ ? -1 : socket_.Handle(); }
    void* ArmEventWait();
    // Reads and decodes what waits on the connection; `hungUp` when the far
    // end has closed it.
    void TakeIn(bool& hungUp);
    std::size_t Pending() const { return rx_.size() - rxPos_; }
    void DropPending() {
        rx_.clear();
        rxPos_ = 0;
    }
    NetSocket::Wake WaitInput(int timeoutMs) { return socket_.WaitReadable(timeoutMs); }
    int RoundTripMs() const { return roundTripMs_; }

  private:
    bool Telnet() const { return address_.kind == NetKind::Rfc2217; }
    // Sends all of `bytes` (telnet commands), within the answer time-out.
    void SendControl(const std::string& bytes, std::string_view step);
    // Sends what is owed to keep the telnet stream sound, waiting at most
    // `timeoutMs` (negative: without limit); whether all of it went.
    bool PayOwed(int timeoutMs);
    void Handle(const telnet::Event& event, std::size_t dataAt);
    // Takes in until `done` holds; throws EComPort(failText + ...) naming
    // `what` was awaited when the connection closes, kNetTimeoutMs pass or a
    // stop signal comes first.
    void AwaitServer(const std::function<bool()>& done, std::string_view failText,
                     const std::function<std::string()>& what);
    void TakeInUpTo(bool& hungUp, std::size_t limit);
    std::string ServerSaid() const;

    NetAddress address_;
    NetSocket socket_;
    telnet::Decoder decoder_;
    std::string rx_;
    std::size_t rxPos_ = 0;
    bool rxStopped_ = false;
    int roundTripMs_ = 0;
    bool opened_ = false;  // connected and set up
    // RFC 2217: bytes that must go before any other, for the server to read
    // the stream as it was meant: the rest of a telnet command cut short by
    // a time-out or a stop signal, or a NOP after a write that ended between
    // the halves of a doubled 0xFF (so that lone IAC is no data byte).
    std::string owed_;

    // Telnet options: agreed (or asked for) on our side and on the server's.
    bool comPortAgreed_ = false;
    bool comPortRefused_ = false;
    bool ourWill_[256] = {};
    bool hisWill_[256] = {};
    // The latest answer to each COM-PORT-OPTION command, by its code.
    // Requests of each code not answered yet: an answer is taken for the
    // latest request only once every earlier one has had its own, so a late
    // answer to an earlier request is never read as the present one's.
    int outstanding_[256] = {};
    std::string answer_[256];
    // Whether a PURGE-DATA answer is awaited: data before it is dropped.
    bool purging_ = false;
    std::size_t purgeCut_ = 0;
    NetLine applied_;  // the settings the server last took
    bool haveApplied_ = false;
};

// TComPort's event rounds over a network port. `net` may be closed (reset)
// by the handler.
bool NetHandleEvents(TComPort& sender, std::unique_ptr<NetPort>& net, const TComPort::TRxCharEvent& onRxChar);
bool NetWaitEvents(TComPort& sender, std::unique_ptr<NetPort>& net, const TComPort::TRxCharEvent& onRxChar,
                   int timeoutMs);
// Opens the port `name` names; EComPort(kErrOpen) when the name is malformed.
std::unique_ptr<NetPort> OpenNetPort(const std::string& name, const NetLine& line, const Rs485Settings& rs485);
// The text of a refusal of RS-485 direction control on a network port.
inline constexpr std::string_view kNetRs485 =
    ": a gateway switches the line's direction itself; RS-485 direction control is for local ports";

}  // namespace brevikon::detail
