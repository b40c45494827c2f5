// SPDX-License-Identifier: GPL-3.0-or-later
// The network port over the socket twins: connecting, the telnet options,
// the line settings by RFC 2217 with each answer checked, writes under the
// port's time-out rule, and reception into the same batches as a serial
// port's.
#include "link/net_port.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <thread>

#include "link/rx_line.h"

namespace brevikon::detail {

namespace {

using Clock = std::chrono::steady_clock;
using telnet::Event;

// Largest batch taken in by one round, as for a serial port.
constexpr std::size_t kMaxBatch = 256u << 10;
constexpr std::size_t kReadChunk = 64u << 10;

int MsLeft(Clock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, INT_MAX));
}

int MsSince(Clock::time_point start) {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(Clock::now() - start).count();
    return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
}

// The options each side may have: BINARY and SUPPRESS-GO-AHEAD both ways,
// COM-PORT-OPTION on ours.
bool WeMay(std::uint8_t option) {
    return option == telnet::kOptBinary || option == telnet::kOptSga || option == telnet::kOptComPort;
}
bool HeMay(std::uint8_t option) { return option == telnet::kOptBinary || option == telnet::kOptSga; }

std::string ParityName(int code) {
    switch (code) {
    case 1: return "no parity";
    case 2: return "odd parity";
    case 3: return "even parity";
    case 4: return "mark parity";
    case 5: return "space parity";
    default: return "parity code " + std::to_string(code);
    }
}
std::string StopName(int code) {
    switch (code) {
    case 1: return "1 stop bit";
    case 2: return "2 stop bits";
    case 3: return "1.5 stop bits";
    default: return "stop size code " + std::to_string(code);
    }
}
std::string ControlName(int code) {
    switch (code) {
    case 1: return "no flow control";
    case 2: return "XON/XOFF flow control";
    case 3: return "hardware flow control";
    default: return "flow control code " + std::to_string(code);
    }
}

// One COM-PORT-OPTION setting: its command, the value sent, and how a
// value is named in a message.
struct Setting {
    std::uint8_t code;
    std::string value;
    std::string (*name)(const std::string& value);
};

std::uint32_t Be32(const std::string& v) {
    std::uint32_t out = 0;
    for (const char c : v) out = (out << 8) | static_cast<std::uint8_t>(c);
    return out;
}

std::string RateName(const std::string& v) {
    return v.size() == 4 ? std::to_string(Be32(v)) + " bit/s" : "no rate it could say";
}
std::string OneByte(const std::string& v, std::string (*named)(int)) {
    return v.size() == 1 ? named(static_cast<std::uint8_t>(v[0])) : std::string("an answer of ") +
                                                                         std::to_string(v.size()) + " bytes";
}

std::vector<Setting> Settings(const NetLine& line) {
    const auto refuse = [] { throw EComPort(kErrSetCommState, ErrInvalid()); };
    if (line.rate <= 0) refuse();
    if (line.dataBits < dbFive || line.dataBits > dbEight) refuse();
    if (line.parity < prNone || line.parity > prSpace) refuse();
    if (line.stopBits < sbOneStopBit || line.stopBits > sbTwoStopBits) refuse();
    const TComFlowControl& f = line.flow;
    // RFC 2217 has one flow control for both ways: none, XON/XOFF or
    // RTS/CTS. DSR flow, DTR handshake and RTS toggling it cannot say.
    if (f.XonXoffOut != f.XonXoffIn || f.OutCTSFlow != (f.ControlRTS == rtsHandshake)) refuse();
    if (f.OutDSRFlow || f.ControlDTR == dtrHandshake || f.ControlRTS == rtsToggle) refuse();
    if (f.OutCTSFlow && f.XonXoffOut) refuse();
    if (f.ControlDTR < dtrDisable || f.ControlDTR > dtrHandshake) refuse();
    if (f.ControlRTS < rtsDisable || f.ControlRTS > rtsToggle) refuse();

    static constexpr char kParity[] = {1, 2, 3, 4, 5};
    static constexpr char kStop[] = {1, 3, 2};
    const char control = f.OutCTSFlow ? 3 : f.XonXoffOut ? 2 : 1;
    return {
        {telnet::kSetBaudrate, telnet::BaudValue(static_cast<std::uint32_t>(line.rate)), RateName},
        {telnet::kSetDatasize, std::string(1, static_cast<char>(5 + line.dataBits)),
         [](const std::string& v) {
             return v.size() == 1 ? std::to_string(static_cast<std::uint8_t>(v[0])) + " data bits"
                                  : std::string("an answer of ") + std::to_string(v.size()) + " bytes";
         }},
        {telnet::kSetParity, std::string(1, kParity[line.parity]),
         [](const std::string& v) { return OneByte(v, ParityName); }},
        {telnet::kSetStopsize, std::string(1, kStop[line.stopBits]),
         [](const std::string& v) { return OneByte(v, StopName); }},
        {telnet::kSetControl, std::string(1, control), [](const std::string& v) { return OneByte(v, ControlName); }},
    };
}

}  // namespace

NetPort::NetPort(const NetAddress& address, const NetLine& line) : address_(address) {
    const Clock::time_point start = Clock::now();
    socket_.Connect(address_, kNetTimeoutMs);
    roundTripMs_ = MsSince(start);
    if (!Telnet()) {
        opened_ = true;
        return;
    }

    using telnet::Negotiation;
    ourWill_[telnet::kOptBinary] = ourWill_[telnet::kOptSga] = ourWill_[telnet::kOptComPort] = true;
    hisWill_[telnet::kOptBinary] = hisWill_[telnet::kOptSga] = true;
    SendControl(Negotiation(telnet::kWill, telnet::kOptBinary) + Negotiation(telnet::kDo, telnet::kOptBinary) +
                    Negotiation(telnet::kWill, telnet::kOptSga) + Negotiation(telnet::kDo, telnet::kOptSga) +
                    Negotiation(telnet::kWill, telnet::kOptComPort),
                kErrOpen);
    AwaitServer([this] { return comPortAgreed_ || comPortRefused_; }, kErrOpen,
                [] { return std::string("the telnet negotiation of the COM port control option"); });
    if (comPortRefused_)
        throw EComPort(std::string(kErrOpen) + ": " + address_.HostPort() +
                           " refuses the COM port control option (RFC 2217)" + ServerSaid(),
                       ErrNotSupported());
    const Clock::time_point asked = Clock::now();
    ApplyLine(line);
    // The settings' answers went through the server and its device: the
    // round trip a reply of the line will take beyond the line itself.
    roundTripMs_ = std::max(roundTripMs_, MsSince(asked));
    opened_ = true;
}

std::string NetPort::ServerSaid() const {
    const std::string_view said = std::string_view(rx_).substr(rxPos_, 200);
    if (said.empty()) return {};
    return "; it said \"" + BracketControls(said) + "\"";
}

void NetPort::SendControl(const std::string& command, std::string_view step) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kNetTimeoutMs);
    // What an earlier send owes goes first.
    const std::string bytes = owed_ + command;
    owed_.clear();
    std::size_t sent = 0;
    // A command cut short leaves the rest owed to the stream.
    const auto owe = [&] {
        if (sent > 0) owed_ = bytes.substr(sent);
    };
    while (sent < bytes.size()) {
        std::size_t n = 0;
        try {
            n = socket_.Send(bytes.data() + sent, bytes.size() - sent);
        } catch (const EComPort& e) {
            if (opened_) throw;
            // Closed while being set up: what the gateway said before is
            // the reason.
            bool hungUp = false;
            try {
                TakeInUpTo(hungUp, 4096);
            } catch (const EComPort&) {
            }
            rxStopped_ = true;
            throw EComPort(std::string(kErrOpen) + ": " + address_.HostPort() + " closed the connection" +
                               ServerSaid(),
                           e.ErrorCode());
        }
        sent += n;
        if (n > 0) continue;
        const int left = MsLeft(deadline);
        if (left == 0) {
            owe();
            throw EComPort(std::string(step) + ": " + address_.HostPort() + " took no telnet command within " +
                               std::to_string(kNetTimeoutMs / 1000) + " s",
                           ErrTimedOut());
        }
        if (socket_.WaitWritable(left) == NetSocket::Wake::Interrupted) {
            owe();
            throw EComPort(std::string(step) + ": a stop signal came while talking to " + address_.HostPort(),
                           ErrInterrupted());
        }
    }
}

bool NetPort::PayOwed(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    while (!owed_.empty()) {
        const std::size_t n = socket_.Send(owed_.data(), owed_.size());
        owed_.erase(0, n);
        if (n > 0) continue;
        const int left = timeoutMs < 0 ? -1 : MsLeft(deadline);
        if (left == 0 || TComPort::Interrupted()) return false;
        if (socket_.WaitWritable(left) == NetSocket::Wake::Interrupted) return false;
    }
    return true;
}

void NetPort::AwaitServer(const std::function<bool()>& done, std::string_view failText,
                          const std::function<std::string()>& what) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kNetTimeoutMs);
    for (;;) {
        bool hungUp = false;
        // Without the batch's limit: the answer may come behind much data.
        TakeInUpTo(hungUp, SIZE_MAX);
        // While a purge is awaited, what comes is to be discarded anyway.
        if (purging_) DropPending();
        if (done()) {
            // Data that came with the answers waits for the next round; the
            // socket no longer says so.
            if (Pending() > 0) socket_.SetWakeUp(true);
            return;
        }
        if (hungUp) {
            rxStopped_ = true;
            // While being set up, a gateway that will not serve (another
            // client has the line) closes the connection: the port did not open.
            throw EComPort(std::string(opened_ ? failText : kErrOpen) + ": " + address_.HostPort() +
                               " closed the connection" +
                               ServerSaid(),
                           ErrConnReset());
        }
        const int left = MsLeft(deadline);
        if (left == 0)
            throw EComPort(std::string(failText) + ": " + address_.HostPort() + " never answered " + what() +
                               " within " + std::to_string(kNetTimeoutMs / 1000) + " s",
                           ErrTimedOut());
        if (socket_.WaitReadable(left) == NetSocket::Wake::Interrupted)
            throw EComPort(std::string(failText) + ": a stop signal came while waiting for " +
                               address_.HostPort(),
                           ErrInterrupted());
    }
}

void NetPort::Handle(const Event& e, std::size_t dataAt) {
    using telnet::Negotiation;
    const std::uint8_t o = e.option;
    switch (e.type) {
    case Event::Type::Do:
        if (!WeMay(o)) {
            SendControl(Negotiation(telnet::kWont, o), kErrWriteFile);
            break;
        }
        if (!ourWill_[o]) SendControl(Negotiation(telnet::kWill, o), kErrWriteFile);
        ourWill_[o] = true;
        if (o == telnet::kOptComPort) comPortAgreed_ = true;
        break;
    case Event::Type::Dont:
        if (o == telnet::kOptComPort) {
            comPortRefused_ = true;
            comPortAgreed_ = false;
        }
        if (ourWill_[o] && WeMay(o)) SendControl(Negotiation(telnet::kWont, o), kErrWriteFile);
        ourWill_[o] = false;
        break;
    case Event::Type::Will:
        if (!HeMay(o)) {
            SendControl(Negotiation(telnet::kDont, o), kErrWriteFile);
            break;
        }
        if (!hisWill_[o]) SendControl(Negotiation(telnet::kDo, o), kErrWriteFile);
        hisWill_[o] = true;
        break;
    case Event::Type::Wont:
        if (hisWill_[o]) SendControl(Negotiation(telnet::kDont, o), kErrWriteFile);
        hisWill_[o] = false;
        break;
    case Event::Type::Sub:
        // The server's answers: the command's code plus 100, then the value.
        // Notifications of line and modem state are not asked for and go
        // unused.
        if (o != telnet::kOptComPort || e.sub.empty()) break;
        const auto code = static_cast<std::uint8_t>(e.sub[0]);
        if (code < telnet::kServerOffset || code >= telnet::kServerOffset + 100) break;
        const std::uint8_t asked = code - telnet::kServerOffset;
        if (outstanding_[asked] > 0) --outstanding_[asked];
        answer_[asked] = e.sub.substr(1);
        if (asked == telnet::kPurgeData && purging_ && outstanding_[asked] == 0) {
            purging_ = false;
            purgeCut_ = dataAt;
        }
        break;
    }
}

void NetPort::TakeIn(bool& hungUp) {
    TakeInUpTo(hungUp, kMaxBatch);
}

void NetPort::TakeInUpTo(bool& hungUp, std::size_t limit) {
    // Bytes already read leave the batch, so a handler that takes less than
    // it was offered cannot make the buffer grow.
    rx_.erase(0, rxPos_);
    rxPos_ = 0;
    socket_.SetWakeUp(false);
    std::string chunk(kReadChunk, '\0');
    std::vector<Event> events;
    while (rx_.size() < limit) {
        std::size_t taken = 0;
        const NetSocket::Got got = socket_.Recv(chunk.data(), chunk.size(), taken);
        if (got == NetSocket::Got::Nothing) return;
        if (got == NetSocket::Got::Closed) {
            hungUp = true;
            return;
        }
        if (!Telnet()) {
            rx_.append(chunk.data(), taken);
            continue;
        }
        events.clear();
        decoder_.Feed(std::string_view(chunk.data(), taken), rx_, events);
        bool cut = false;
        for (const Event& e : events) {
            const bool wasPurging = purging_;
            Handle(e, e.at);
            if (wasPurging && !purging_) cut = true;
        }
        // What came before the answer to PURGE-DATA was waiting before it.
        if (cut) {
            rx_.erase(0, std::min(purgeCut_, rx_.size()));
            rxPos_ = 0;
        }
        // While an answer is awaited, the data before it is kept up to a
        // device's queue of it; what a flood brings beyond is dropped, as a
        // full input queue drops it.
        if (limit == SIZE_MAX && rx_.size() > kMaxBatch) rx_.resize(kMaxBatch);
    }
}

void NetPort::ApplyLine(const NetLine& line) {
    const std::vector<Setting> settings = Settings(line);
    if (!Telnet()) return;  // raw TCP: the gateway's settings hold

    std::string request;
    for (const Setting& s : settings) request += telnet::ComPortCommand(s.code, s.value);
    const auto putBack = [&] {
        // The server gets back what it had, unchecked; the failure stands.
        if (!haveApplied_) return;
        std::string back;
        const std::vector<Setting> previous = Settings(applied_);
        for (const Setting& s : previous) back += telnet::ComPortCommand(s.code, s.value);
        try {
            SendControl(back, kErrSetCommState);
            for (const Setting& s : previous) ++outstanding_[s.code];
        } catch (const EComPort&) {
        }
    };
    SendControl(request, kErrSetCommState);
    for (const Setting& s : settings) ++outstanding_[s.code];
    try {
        AwaitServer(
            [&] {
                return std::all_of(settings.begin(), settings.end(),
                                   [&](const Setting& s) { return outstanding_[s.code] == 0; });
            },
            kErrSetCommState,
            [&] {
                for (const Setting& s : settings)
                    if (outstanding_[s.code] != 0) return std::string(telnet::CommandName(s.code));
                return std::string("the line settings");
            });
    } catch (const EComPort&) {
        putBack();
        throw;
    }
    for (const Setting& s : settings) {
        const std::string& got = answer_[s.code];
        if (got == s.value) continue;
        putBack();
        throw EComPort(std::string(kErrNotTaken) + s.name(s.value) + "; it runs at " + s.name(got) + " (" +
                           address_.HostPort() + " answered " + std::string(telnet::CommandName(s.code)) + ")",
                       ErrInvalid());
    }
    applied_ = line;
    haveApplied_ = true;
}

int NetPort::Write(std::string_view text, const TComTimeouts& t) {
    const std::string escaped = Telnet() ? telnet::Escape(text) : std::string();
    const std::string_view wire = Telnet() ? std::string_view(escaped) : text;
    const auto dataIn = [&](std::size_t bytes) {
        return static_cast<int>(Telnet() ? telnet::DataBytesIn(escaped, bytes) : bytes);
    };
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    // The time-out counts the data, as on a serial line; both write fields
    // zero: no time-out at all.
    const bool bounded = t.WriteTotalConstant != 0 || t.WriteTotalMultiplier != 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<std::int64_t>(t.WriteTotalConstant) +
                                                 static_cast<std::int64_t>(t.WriteTotalMultiplier) * size);

    // What an earlier write or command owes the stream goes before the data;
    // the data's time-out covers it.
    if (!PayOwed(bounded ? MsLeft(deadline) : -1)) return 0;
    std::size_t sent = 0;
    while (sent < wire.size()) {
        const std::size_t n = socket_.Send(wire.data() + sent, wire.size() - sent);
        sent += n;
        if (n > 0) continue;
        if (TComPort::Interrupted()) break;
        const int left = bounded ? MsLeft(deadline) : -1;
        if (left == 0) break;
        socket_.WaitWritable(left);
    }
    // A doubled 0xFF cut between its halves: the lone IAC the socket holds
    // is closed by a NOP, so the far end drops it and reads on as data what
    // comes next; that 0xFF is not sent. The NOP goes now if it can, else
    // before the next bytes.
    bool nopQueued = false;
    if (Telnet() && sent < wire.size() && telnet::EndsInsidePair(escaped, sent)) {
        owed_ = std::string(1, static_cast<char>(telnet::kNop));
        nopQueued = PayOwed(0);
    }
    // Until the far end has acknowledged every byte. A socket cannot take
    // bytes back: those it still holds at the time-out or a stop signal are
    // not counted, and go out when the gateway takes them.
    for (;;) {
        // The socket's queue ends with the NOP when it went.
        const std::size_t queued = socket_.Unacknowledged();
        const std::size_t unacknowledged = std::min(nopQueued ? queued - std::min<std::size_t>(queued, 1) : queued, sent);
        if (unacknowledged == 0 && sent == wire.size()) return static_cast<int>(text.size());
        if (TComPort::Interrupted() || (bounded && Clock::now() >= deadline) || unacknowledged == 0)
            return dataIn(sent - unacknowledged);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool NetPort::Drain(int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        if (socket_.Unacknowledged() == 0) return true;
        if (TComPort::Interrupted()) return false;
        if (timeoutMs >= 0 && Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void NetPort::PurgeInput() {
    DropPending();
    if (rxStopped_) return;
    if (!Telnet()) {
        // What waits on the connection now; the gateway's own buffer is
        // beyond reach.
        bool hungUp = false;
        do {
            DropPending();
            TakeInUpTo(hungUp, kMaxBatch);
        } while (Pending() > 0 && !hungUp);
        DropPending();
        if (hungUp) rxStopped_ = true;
        return;
    }
    purging_ = true;
    SendControl(telnet::ComPortCommand(telnet::kPurgeData, std::string(1, '\x01')), kErrPurgeComm);
    ++outstanding_[telnet::kPurgeData];
    AwaitServer([this] { return !purging_; }, kErrPurgeComm, [] { return std::string("PURGE-DATA"); });
}

int NetPort::Read(void* buffer, int count) {
    if (count <= 0) return 0;
    if (Pending() == 0 && !rxStopped_) {
        bool hungUp = false;
        TakeIn(hungUp);  // a hang-up is for the next round to see
    }
    const std::size_t n = std::min(Pending(), static_cast<std::size_t>(count));
    std::memcpy(buffer, rx_.data() + rxPos_, n);
    rxPos_ += n;
    return static_cast<int>(n);
}

int NetPort::InputCount() {
    const std::size_t waiting = rxStopped_ ? 0 : socket_.Waiting();
    return static_cast<int>(std::min<std::size_t>(Pending() + waiting, 1u << 30));
}

void* NetPort::ArmEventWait() { return rxStopped_ ? nullptr : socket_.ArmEvent(Pending() > 0); }

bool NetHandleEvents(TComPort& sender, std::unique_ptr<NetPort>& net, const TComPort::TRxCharEvent& onRxChar) {
    if (!net || !net->Receiving()) return false;
    NetPort* const port = net.get();
    try {
        bool hungUp = false;
        port->TakeIn(hungUp);
        const int count = static_cast<int>(port->Pending());
        if (!onRxChar) {
            port->DropPending();  // nobody listens
        } else if (count > 0) {
            onRxChar(sender, count);
        }
        // The handler may have closed the port.
        if (hungUp && net.get() == port) port->StopReceiving();
    } catch (...) {
        // As a failing event watcher: reception ends for this connection.
        if (net.get() == port) port->StopReceiving();
    }
    return sender.WatchHandle() >= 0;
}

bool NetWaitEvents(TComPort& sender, std::unique_ptr<NetPort>& net, const TComPort::TRxCharEvent& onRxChar,
                   int timeoutMs) {
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        if (!net || !net->Receiving()) return false;
        if (TComPort::Interrupted()) return true;
        // Data taken in while waiting for an answer raises no event.
        if (net->Pending() > 0) return NetHandleEvents(sender, net, onRxChar);
        const NetSocket::Wake wake = net->WaitInput(timeoutMs < 0 ? -1 : MsLeft(deadline));
        if (wake == NetSocket::Wake::Ready) return NetHandleEvents(sender, net, onRxChar);
        if (wake == NetSocket::Wake::TimeUp) return true;
    }
}

std::unique_ptr<NetPort> OpenNetPort(const std::string& name, const NetLine& line, const Rs485Settings& rs485) {
    std::string problem;
    const auto address = ParseNetworkPortName(name, problem);
    if (!address) throw EComPort(std::string(kErrOpen) + ": " + problem, ErrInvalid());
    if (rs485.enabled) throw EComPort(std::string(kErrRs485) + std::string(kNetRs485), ErrInvalid());
    return std::make_unique<NetPort>(*address, line);
}

}  // namespace brevikon::detail
