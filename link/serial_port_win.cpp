// SPDX-License-Identifier: GPL-3.0-or-later
// TComPort over the Win32 serial communications functions: CreateFile with
// overlapped I/O, SetupComm, SetCommState, SetCommTimeouts, WaitCommEvent,
// ClearCommError, ReadFile and WriteFile.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>

#include "link/net_name.h"
#include "link/net_port.h"
#include "link/rs485.h"
#include "link/serial_port.h"
#include "link/serial_port_win_internal.h"

namespace brevikon {

namespace {

// Largest batch taken in by one HandleEvents, so a flood cannot stall the
// caller's loop.
constexpr std::size_t kMaxBatch = 256u << 10;
constexpr DWORD kReadChunk = 64u << 10;
// How often WaitEvents looks at the input queue of a device that cannot wait
// for events.
constexpr DWORD kPollMs = TComPort::kQueuePollMs;

// The ten event kinds watched while the port is open.
constexpr DWORD kEventMask = EV_RXCHAR | EV_TXEMPTY | EV_RXFLAG | EV_RING | EV_BREAK | EV_CTS |
                             EV_DSR | EV_ERR | EV_RLSD | EV_RX80FULL;

int LastError() {
    return static_cast<int>(GetLastError());
}

// A manual-reset event, closed with its owner.
class Event {
  public:
    Event() : h_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Event() {
        if (h_ != nullptr) CloseHandle(h_);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return h_; }

  private:
    HANDLE h_;
};

// Interrupt() signals this event so that a WaitEvents blocked in
// WaitForMultipleObjects wakes up; a flag alone would be missed by a wait
// that had not started yet. Made before main, so that a console control
// handler (which runs on a thread of its own) only has to set it.
class InterruptEvent {
  public:
    void Raise() noexcept {
        raised_.store(true);
        if (event_.Get() != nullptr) SetEvent(event_.Get());
    }
    bool Raised() const noexcept { return raised_.load(); }
    HANDLE Handle() const noexcept { return event_.Get(); }

  private:
    Event event_;
    std::atomic<bool> raised_{false};
};

InterruptEvent gInterrupt;

// Throws away what the device still holds of a write cut short, and says
// how many bytes that was (the output queue as the driver counts it).
DWORD DropUnsent(HANDLE h) {
    DWORD errors = 0;
    COMSTAT stat{};
    const DWORD queued = ClearCommError(h, &errors, &stat) ? stat.cbOutQue : 0;
    PurgeComm(h, PURGE_TXABORT | PURGE_TXCLEAR);
    return queued;
}

// Errors by which the driver says that the device has gone away (a USB
// adapter pulled out): nothing is pending on it any more.
bool DeviceGone(DWORD err) {
    return err == ERROR_BAD_COMMAND || err == ERROR_DEVICE_REMOVED || err == ERROR_ACCESS_DENIED;
}

}  // namespace

struct TComPort::Impl {
    // Settings.
    std::string port = "COM1";
    TBaudRate baudRate = br9600;
    int customBaudRate = 9600;
    TDataBits dataBits = dbEight;
    TStopBits stopBits = sbOneStopBit;
    TParityBits parity = prNone;
    TComFlowControl flow;
    TComBuffer buffer;
    TComTimeouts timeouts;
    Rs485Settings rs485;

    // Connection.
    HANDLE h = INVALID_HANDLE_VALUE;
    HANDLE portMutex = nullptr;  // held while open: see PortMutexName
    bool rxStopped = false;
    std::string rx;  // taken in by HandleEvents, not yet read
    std::size_t rxPos = 0;
    DCB applied{};  // the line settings in force on the device
    bool haveApplied = false;
    // What the device had before this opening, put back at closing.
    DCB original{};
    COMMTIMEOUTS originalTimeouts{};
    bool haveOriginal = false;

    // The WaitCommEvent in flight (at most one), and the reads and writes,
    // each with an event of its own.
    Event commEvent, readEvent, writeEvent;
    OVERLAPPED commOv{};
    DWORD commMask = 0;
    bool commPending = false;
    // The driver cannot wait for events: WaitEvents looks at the input
    // queue every kPollMs instead.
    bool pollQueue = false;

    // A port behind the network ("tcp://...", "rfc2217://...") instead of h.
    std::unique_ptr<detail::NetPort> net;

    TRxCharEvent onRxChar;
    TConnectionEvent onConnectionChange;
    detail::PortTrace trace;

    bool Open() const { return h != INVALID_HANDLE_VALUE || net; }
    detail::NetLine NetLine() const {
        return {BaudRateValue(baudRate, customBaudRate), dataBits, stopBits, parity, flow};
    }
    void DoOpen();
    void DoClose(bool notify);
    void CloseDevice();
    void ApplyBuffer();
    void ApplyLine();
    void ApplyTimeouts();
    void ApplyAll() {
        ApplyBuffer();
        ApplyLine();
        ApplyTimeouts();
    }
    std::size_t Pending() const { return rx.size() - rxPos; }
    DWORD Waiting();
    DWORD ReadNow(char* out, DWORD count);
    void TakeIn();
    void ArmCommEvent();
    void CollectCommEvent(bool wait);
};

// Waits for the outstanding WaitCommEvent, if any, so that its OVERLAPPED
// is no longer in use, then closes the device.
void TComPort::Impl::CloseDevice() {
    if (net) {
        net.reset();
        return;
    }
    if (commPending) {
        SetCommMask(h, 0);  // completes a pending WaitCommEvent
        CancelIoEx(h, &commOv);
        CollectCommEvent(true);
    }
    // The device gets back the line settings (RTS toggle included) and
    // time-outs it had before opening, as a terminal program leaves it. This
    // comes after any purge, so nothing still queued goes out at the old
    // rate, and while the port is still held, so no other opener sees the
    // settings change under it. A device that is gone refuses; it closes all
    // the same.
    if (haveOriginal) {
        SetCommState(h, &original);
        SetCommTimeouts(h, &originalTimeouts);
    }
    haveOriginal = false;
    CloseHandle(h);
    h = INVALID_HANDLE_VALUE;
    if (portMutex != nullptr) CloseHandle(portMutex);
    portMutex = nullptr;
    rx.clear();
    rxPos = 0;
    haveApplied = false;
}

void TComPort::Impl::DoOpen() {
    if (IsNetworkPortName(port)) {
        net = detail::OpenNetPort(port, NetLine(), rs485);
        if (onConnectionChange) onConnectionChange(true);
        return;
    }
    const std::string path = DevicePath(port);
    // Some drivers (wine's on a pseudo-terminal, some virtual ports) let a
    // second program open a port, which would then take half the replies.
    // A named mutex keeps a device to one Brevikon program, whatever the
    // spelling of its name (detail::PortLockKey); it comes before the device
    // so that a losing opener leaves the holder's port alone.
    const std::string mutexName = detail::PortMutexName(port);
    HANDLE m = CreateMutexW(nullptr, FALSE, detail::WideFromUtf8(mutexName).c_str());
    if (m == nullptr) throw EComPort(kErrOpen, LastError());
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(m);
        throw EComPort(kErrOpen, ERROR_ACCESS_DENIED);  // what Windows says of a held port
    }
    // No sharing: Windows refuses every other opener while the port is held.
    HANDLE f = CreateFileW(detail::WideFromUtf8(path).c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                           nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (f == INVALID_HANDLE_VALUE) {
        const int err = LastError();
        CloseHandle(m);
        throw EComPort(kErrOpen, err);
    }
    portMutex = m;
    // Kept to be put back at closing. Unreadable settings are refused
    // below, when the line is set up.
    original = DCB{};
    original.DCBlength = sizeof original;
    haveOriginal = GetCommState(f, &original) && GetCommTimeouts(f, &originalTimeouts);
    // Drop DTR and RTS before anything else happens; the line settings below
    // set them as the flow control asks. A device without modem lines may
    // refuse, which changes nothing.
    EscapeCommFunction(f, CLRDTR);
    EscapeCommFunction(f, CLRRTS);

    h = f;
    rxStopped = false;
    commPending = false;
    pollQueue = false;
    rx.clear();
    rxPos = 0;
    try {
        ApplyAll();
    } catch (...) {
        CloseDevice();
        throw;
    }

    // The event watcher: the ten kinds, waited for by WaitEvents. A device
    // that cannot report them has its input queue looked at instead.
    if (!SetCommMask(h, kEventMask)) pollQueue = true;

    if (onConnectionChange) onConnectionChange(true);

    // A device without modem lines (a pseudo-terminal under wine) answers
    // ERROR_NOT_SUPPORTED; the status is of no use to the tool anyway.
    DWORD status = 0;
    if (!GetCommModemStatus(h, &status) && GetLastError() != ERROR_NOT_SUPPORTED)
        throw EComPort(kErrModemStatus, LastError());
}

void TComPort::Impl::DoClose(bool notify) {
    if (net) {
        CloseDevice();
        if (notify && onConnectionChange) onConnectionChange(false);
        return;
    }
    // Cancel what is pending and discard what is still queued either way.
    // On a device that has gone away there is nothing left to discard, and
    // refusing to close would leave the port stuck open.
    if (!PurgeComm(h, PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR)) {
        const DWORD err = GetLastError();
        if (!DeviceGone(err)) throw EComPort(kErrPurgeComm, static_cast<int>(err));
    }
    CloseDevice();
    if (notify && onConnectionChange) onConnectionChange(false);
}

void TComPort::Impl::ApplyBuffer() {
    if (net) return;
    if (buffer.InputSize <= 0 || buffer.OutputSize <= 0)
        throw EComPort(kErrSetupComm, ERROR_INVALID_PARAMETER);
    if (!SetupComm(h, static_cast<DWORD>(buffer.InputSize), static_cast<DWORD>(buffer.OutputSize)))
        throw EComPort(kErrSetupComm, LastError());
}

void TComPort::Impl::ApplyTimeouts() {
    if (net) return;
    if (timeouts.WriteTotalMultiplier < 0 || timeouts.WriteTotalConstant < 0 ||
        timeouts.ReadTotalMultiplier < 0 || timeouts.ReadTotalConstant < 0 ||
        timeouts.ReadInterval < -1)
        throw EComPort(kErrSetCommTimeouts, ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS t{};
    // -1 is MAXDWORD: with both read totals 0, a read returns at once with
    // what is waiting.
    t.ReadIntervalTimeout = static_cast<DWORD>(timeouts.ReadInterval);
    t.ReadTotalTimeoutMultiplier = static_cast<DWORD>(timeouts.ReadTotalMultiplier);
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeouts.ReadTotalConstant);
    t.WriteTotalTimeoutMultiplier = static_cast<DWORD>(timeouts.WriteTotalMultiplier);
    t.WriteTotalTimeoutConstant = static_cast<DWORD>(timeouts.WriteTotalConstant);
    if (!SetCommTimeouts(h, &t)) throw EComPort(kErrSetCommTimeouts, LastError());
}

void TComPort::Impl::ApplyLine() {
    if (net) {
        if (rs485.enabled)
            throw EComPort(std::string(kErrRs485) + std::string(detail::kNetRs485), ERROR_INVALID_PARAMETER);
        return net->ApplyLine(NetLine());
    }
    const auto refuse = [](int err) { throw EComPort(kErrSetCommState, err); };

    const int rate = BaudRateValue(baudRate, customBaudRate);
    if (rate <= 0) refuse(ERROR_INVALID_PARAMETER);
    if (dataBits < dbFive || dataBits > dbEight) refuse(ERROR_INVALID_PARAMETER);
    if (parity < prNone || parity > prSpace) refuse(ERROR_INVALID_PARAMETER);
    if (stopBits < sbOneStopBit || stopBits > sbTwoStopBits) refuse(ERROR_INVALID_PARAMETER);
    if (flow.ControlDTR < dtrDisable || flow.ControlDTR > dtrHandshake)
        refuse(ERROR_INVALID_PARAMETER);
    if (flow.ControlRTS < rtsDisable || flow.ControlRTS > rtsToggle)
        refuse(ERROR_INVALID_PARAMETER);

    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!GetCommState(h, &dcb)) refuse(LastError());
    DCB previous = dcb;

    static constexpr BYTE kParity[] = {NOPARITY, ODDPARITY, EVENPARITY, MARKPARITY, SPACEPARITY};
    static constexpr BYTE kStopBits[] = {ONESTOPBIT, ONE5STOPBITS, TWOSTOPBITS};
    static constexpr DWORD kDtr[] = {DTR_CONTROL_DISABLE, DTR_CONTROL_ENABLE,
                                     DTR_CONTROL_HANDSHAKE};
    static constexpr DWORD kRts[] = {RTS_CONTROL_DISABLE, RTS_CONTROL_ENABLE, RTS_CONTROL_HANDSHAKE,
                                     RTS_CONTROL_TOGGLE};
    dcb.BaudRate = static_cast<DWORD>(rate);
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;  // received bytes are never tested for parity
    dcb.fOutxCtsFlow = flow.OutCTSFlow;
    dcb.fOutxDsrFlow = flow.OutDSRFlow;
    dcb.fDtrControl = kDtr[flow.ControlDTR];
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = FALSE;
    dcb.fOutX = flow.XonXoffOut;
    dcb.fInX = flow.XonXoffIn;
    dcb.fErrorChar = FALSE;
    dcb.fNull = DiscardNull;
    dcb.fRtsControl = kRts[flow.ControlRTS];
    dcb.fAbortOnError = FALSE;
    dcb.XonLim = XonLimit;
    dcb.XoffLim = XoffLimit;
    dcb.ByteSize = static_cast<BYTE>(5 + dataBits);
    dcb.Parity = kParity[parity];
    dcb.StopBits = kStopBits[stopBits];
    dcb.XonChar = XonChar;
    dcb.XoffChar = XoffChar;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = EventChar;
    // Windows leaves a refused state as it was; a driver that took part of
    // it, or put in something else, gets the previous state back.
    const auto Restore = [&] { SetCommState(h, haveApplied ? &applied : &previous); };
    trace.requested = dcb;
    if (!SetCommState(h, &dcb)) {
        const int err = LastError();
        Restore();
        refuse(err);
    }
    // RS-485 direction control as a second step, so that a driver without
    // it is told apart from one that refuses the line.
    if (rs485.enabled) {
        if (const auto limit = Rs485Limits(rs485)) {
            Restore();
            throw EComPort(std::string(kErrRs485) + ": " + *limit, ERROR_INVALID_PARAMETER);
        }
        dcb = detail::Rs485Dcb(dcb, rs485);
        trace.requested = dcb;
        if (!SetCommState(h, &dcb)) {
            const int err = LastError();
            Restore();
            throw EComPort(kErrRs485, err);
        }
    }

    // A driver may put in something else for what it cannot do (1.5 stop
    // bits, a rate it lacks) without saying so: read back what it took.
    DCB got{};
    got.DCBlength = sizeof got;
    if (!GetCommState(h, &got)) {
        const int err = LastError();
        Restore();
        refuse(err);
    }
    if (const auto missing = detail::DcbNotTaken(dcb, got)) {
        Restore();
        throw EComPort(std::string(kErrNotTaken) + *missing, ERROR_INVALID_PARAMETER);
    }
    applied = dcb;
    haveApplied = true;
}

// Bytes in the device's input queue.
DWORD TComPort::Impl::Waiting() {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!ClearCommError(h, &errors, &stat)) throw EComPort(kErrClearCommError, LastError());
    return stat.cbInQue;
}

// One read of up to `count` bytes; with the port's read time-outs it returns
// at once with what is waiting.
DWORD TComPort::Impl::ReadNow(char* out, DWORD count) {
    OVERLAPPED ov{};
    ov.hEvent = readEvent.Get();
    ResetEvent(ov.hEvent);
    DWORD n = 0;
    if (!ReadFile(h, out, count, &n, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) throw EComPort(kErrReadFile, LastError());
        if (!GetOverlappedResult(h, &ov, &n, TRUE)) throw EComPort(kErrReadFile, LastError());
    }
    return n;
}

// Reads everything the device holds (up to kMaxBatch) into the batch.
void TComPort::Impl::TakeIn() {
    // Bytes already read leave the batch, so a handler that takes less than
    // it was offered cannot make the buffer grow.
    rx.erase(0, rxPos);
    rxPos = 0;
    while (rx.size() < kMaxBatch) {
        const DWORD waiting = Waiting();
        if (waiting == 0) return;
        const std::size_t old = rx.size();
        const DWORD want = std::min<DWORD>(waiting, kReadChunk);
        rx.resize(old + want);
        DWORD n = 0;
        try {
            n = ReadNow(rx.data() + old, want);
        } catch (...) {
            rx.resize(old);
            throw;
        }
        rx.resize(old + n);
        if (n == 0) return;
    }
}

// Starts a WaitCommEvent unless one is in flight. Its event is set when a
// watched event has happened (at once, if it completed on the spot).
void TComPort::Impl::ArmCommEvent() {
    if (commPending) return;
    std::memset(&commOv, 0, sizeof commOv);
    commOv.hEvent = commEvent.Get();
    ResetEvent(commOv.hEvent);
    commMask = 0;
    if (WaitCommEvent(h, &commMask, &commOv)) {
        SetEvent(commOv.hEvent);
    } else if (GetLastError() != ERROR_IO_PENDING) {
        // The device cannot wait for these events (wine refuses the modem
        // events on a device without modem lines): look at the queue now
        // and then instead.
        pollQueue = true;
        return;
    }
    commPending = true;
}

// Takes the result of the WaitCommEvent in flight if it has completed (or,
// with `wait`, once it has).
void TComPort::Impl::CollectCommEvent(bool wait) {
    if (!commPending) return;
    DWORD n = 0;
    if (GetOverlappedResult(h, &commOv, &n, wait ? TRUE : FALSE)) {
        commPending = false;
    } else if (GetLastError() != ERROR_IO_INCOMPLETE) {
        // Nothing here cancels a wait while the port stays open, so a wait
        // that ends cancelled was given up by the driver (wine does so at
        // once on a device without modem lines): look at the queue now and
        // then instead.
        if (GetLastError() == ERROR_OPERATION_ABORTED) pollQueue = true;
        commPending = false;
    }
}

TComPort::TComPort() : d_(std::make_unique<Impl>()) {}

TComPort::~TComPort() {
    if (!d_->Open()) return;
    try {
        d_->DoClose(false);
    } catch (...) {
        d_->CloseDevice();
    }
}

const std::string& TComPort::Port() const {
    return d_->port;
}

void TComPort::SetPort(const std::string& name) {
    if (name == d_->port) return;
    if (d_->Open()) {
        d_->DoClose(true);
        d_->port = name;
        d_->DoOpen();
    } else {
        d_->port = name;
    }
}

TBaudRate TComPort::BaudRate() const {
    return d_->baudRate;
}
void TComPort::SetBaudRate(TBaudRate rate) {
    if (rate == d_->baudRate) return;
    d_->baudRate = rate;
    if (d_->Open()) d_->ApplyLine();
}

int TComPort::CustomBaudRate() const {
    return d_->customBaudRate;
}
void TComPort::SetCustomBaudRate(int rate) {
    if (rate == d_->customBaudRate) return;
    d_->customBaudRate = rate;
    if (d_->Open() && d_->baudRate == brCustom) d_->ApplyLine();
}

TDataBits TComPort::DataBits() const {
    return d_->dataBits;
}
void TComPort::SetDataBits(TDataBits bits) {
    if (bits == d_->dataBits) return;
    d_->dataBits = bits;
    if (d_->Open()) d_->ApplyLine();
}

TStopBits TComPort::StopBits() const {
    return d_->stopBits;
}
void TComPort::SetStopBits(TStopBits bits) {
    if (bits == d_->stopBits) return;
    d_->stopBits = bits;
    if (d_->Open()) d_->ApplyLine();
}

TParityBits TComPort::Parity() const {
    return d_->parity;
}
void TComPort::SetParity(TParityBits parity) {
    if (parity == d_->parity) return;
    d_->parity = parity;
    if (d_->Open()) d_->ApplyLine();
}

const TComFlowControl& TComPort::FlowControl() const {
    return d_->flow;
}
void TComPort::SetFlowControl(const TComFlowControl& flow) {
    if (flow == d_->flow) return;
    d_->flow = flow;
    if (d_->Open()) d_->ApplyLine();
}

const TComBuffer& TComPort::Buffer() const {
    return d_->buffer;
}
void TComPort::SetBuffer(const TComBuffer& buffer) {
    d_->buffer = buffer;
    if (d_->Open()) d_->ApplyBuffer();
}

const TComTimeouts& TComPort::Timeouts() const {
    return d_->timeouts;
}
void TComPort::SetTimeouts(const TComTimeouts& timeouts) {
    d_->timeouts = timeouts;
    if (d_->Open()) d_->ApplyTimeouts();
}

const Rs485Settings& TComPort::Rs485() const {
    return d_->rs485;
}
void TComPort::SetRs485(const Rs485Settings& settings) {
    if (settings == d_->rs485) return;
    d_->rs485 = settings;
    if (d_->Open()) d_->ApplyLine();
}

std::optional<std::string> TComPort::Rs485Limits(const Rs485Settings& settings) {
    return settings.enabled ? Rs485ToggleLimits(settings) : std::nullopt;
}

void TComPort::StoreSetup(const std::string& port, TBaudRate rate, TDataBits dataBits,
                          TStopBits stopBits, TParityBits parity, TFlowControl flow) {
    SetPort(port);
    d_->baudRate = rate;
    d_->dataBits = dataBits;
    d_->stopBits = stopBits;
    d_->parity = parity;
    ApplyFlowChoice(d_->flow, flow);
    if (d_->Open()) d_->ApplyAll();
}

bool TComPort::Connected() const {
    return d_->Open();
}

void TComPort::SetConnected(bool connected) {
    if (connected == d_->Open()) return;
    if (connected) {
        d_->DoOpen();
    } else {
        d_->DoClose(true);
    }
}

void TComPort::Open() {
    SetConnected(true);
}
void TComPort::Close() {
    SetConnected(false);
}

int TComPort::WriteStr(std::string_view text) {
    if (!d_->Open()) throw EComPort(kErrWriteFile, ERROR_INVALID_HANDLE);
    if (d_->net) return d_->net->Write(text, d_->timeouts);
    if (text.size() > (1u << 30)) throw EComPort(kErrWriteFile, ERROR_INVALID_PARAMETER);
    const HANDLE h = d_->h;
    const DWORD size = static_cast<DWORD>(text.size());
    const TComTimeouts& t = d_->timeouts;
    // The driver ends the write at its time-out (SetCommTimeouts); the same
    // limit here keeps a driver that does not from blocking for ever. Both
    // write fields zero: no time-out at all.
    const bool bounded = t.WriteTotalConstant != 0 || t.WriteTotalMultiplier != 0;
    const std::int64_t limit = static_cast<std::int64_t>(t.WriteTotalConstant) +
                               static_cast<std::int64_t>(t.WriteTotalMultiplier) * size;
    const DWORD waitMs =
        bounded ? static_cast<DWORD>(std::min<std::int64_t>(limit, INFINITE - 1)) : INFINITE;

    OVERLAPPED ov{};
    ov.hEvent = d_->writeEvent.Get();
    ResetEvent(ov.hEvent);
    DWORD written = 0;
    bool cancelled = false;
    if (!WriteFile(h, text.data(), size, &written, &ov)) {
        if (GetLastError() != ERROR_IO_PENDING) throw EComPort(kErrWriteFile, LastError());
        // Interrupt() ends the wait too, with what was sent so far.
        HANDLE handles[2] = {ov.hEvent, gInterrupt.Handle()};
        const DWORD count = handles[1] != nullptr ? 2 : 1;
        if (gInterrupt.Raised() ||
            WaitForMultipleObjects(count, handles, FALSE, waitMs) != WAIT_OBJECT_0) {
            CancelIoEx(h, &ov);
            cancelled = true;
        }
        if (!GetOverlappedResult(h, &ov, &written, TRUE)) {
            // Windows' serial driver ends a timed-out write with success and
            // the bytes sent so far; wine ends it with ERROR_TIMEOUT.
            const DWORD err = GetLastError();
            const bool timedOut = err == ERROR_TIMEOUT || err == ERROR_SEM_TIMEOUT;
            if (!timedOut && !(cancelled && err == ERROR_OPERATION_ABORTED))
                throw EComPort(kErrWriteFile, static_cast<int>(err), written - std::min(written, DropUnsent(h)));
        }
    }
    // Cut short by the time-out or a stop: what the device has not sent yet
    // is thrown away, so a stale frame cannot go out later, when a held-back
    // line frees up, ahead of the frames sent after it; and it is not counted.
    if (written < size) written -= std::min(written, DropUnsent(h));
    return static_cast<int>(written);
}

bool TComPort::DrainOutput(int timeoutMs) {
    if (!d_->Open()) return true;
    if (d_->net) return d_->net->Drain(timeoutMs);
    // FlushFileBuffers would wait without limit on a held-back line: the
    // output queue is looked at instead.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    for (;;) {
        DWORD errors = 0;
        COMSTAT stat{};
        if (!ClearCommError(d_->h, &errors, &stat)) return true;  // cannot tell
        if (stat.cbOutQue == 0) return true;
        if (gInterrupt.Raised()) return false;
        if (timeoutMs >= 0 && std::chrono::steady_clock::now() >= deadline) return false;
        Sleep(1);
    }
}

void TComPort::PurgeInput() {
    if (!d_->Open()) return;
    if (d_->net) return d_->net->PurgeInput();
    if (!PurgeComm(d_->h, PURGE_RXCLEAR)) {
        const DWORD err = GetLastError();
        if (!DeviceGone(err)) throw EComPort(kErrPurgeComm, static_cast<int>(err));
    }
    d_->rx.clear();
    d_->rxPos = 0;
}

int TComPort::Read(void* buffer, int count) {
    if (count <= 0) return 0;
    if (!d_->Open()) throw EComPort(kErrReadFile, ERROR_INVALID_HANDLE);
    if (d_->net) return d_->net->Read(buffer, count);
    char* out = static_cast<char*>(buffer);
    const std::size_t fromBatch = std::min(d_->Pending(), static_cast<std::size_t>(count));
    std::memcpy(out, d_->rx.data() + d_->rxPos, fromBatch);
    d_->rxPos += fromBatch;
    std::size_t taken = fromBatch;
    if (taken < static_cast<std::size_t>(count) && !d_->rxStopped)
        taken +=
            d_->ReadNow(out + taken, static_cast<DWORD>(static_cast<std::size_t>(count) - taken));
    return static_cast<int>(taken);
}

int TComPort::InputCount() {
    if (!d_->Open()) throw EComPort(kErrClearCommError, ERROR_INVALID_HANDLE);
    if (d_->net) return d_->net->InputCount();
    const DWORD waiting = d_->rxStopped ? 0 : d_->Waiting();
    return static_cast<int>(std::min<std::size_t>(d_->Pending() + waiting, 1u << 30));
}

// Windows has no descriptor to watch: received data is announced through
// WaitCommEvent, which WaitEvents waits for. 0 says that reception goes on.
int TComPort::WatchHandle() const {
    if (d_->net) return d_->net->WatchHandle();
    return d_->Open() && !d_->rxStopped ? 0 : -1;
}

int TComPort::RoundTripMs() const {
    return d_->net ? d_->net->RoundTripMs() : 0;
}

bool TComPort::HandleEvents() {
    if (d_->net) return detail::NetHandleEvents(*this, d_->net, d_->onRxChar);
    if (WatchHandle() < 0) return false;
    try {
        d_->CollectCommEvent(false);
        d_->TakeIn();
        const int count = static_cast<int>(d_->Pending());
        if (!d_->onRxChar) {
            // Nobody listens: drop the batch rather than let it pile up.
            d_->rx.clear();
            d_->rxPos = 0;
        } else if (count > 0) {
            d_->onRxChar(*this, count);
        }
    } catch (...) {
        // Like a failing event watcher: nothing is shown, reception ends
        // for this connection.
        d_->rxStopped = true;
    }
    // The handler may have closed the port.
    return WatchHandle() >= 0;
}

void* TComPort::ArmEventWait() {
    if (d_->net) return d_->net->ArmEventWait();
    if (WatchHandle() < 0) return nullptr;
    if (!d_->pollQueue) d_->ArmCommEvent();
    if (d_->pollQueue) return nullptr;
    // Bytes that came before the wait was armed raise no event of their own.
    try {
        if (d_->Waiting() > 0) SetEvent(d_->commEvent.Get());
    } catch (...) {
        SetEvent(d_->commEvent.Get());  // the round meets the failure
    }
    return d_->commEvent.Get();
}

bool TComPort::WaitEvents(int timeoutMs) {
    if (d_->net) return detail::NetWaitEvents(*this, d_->net, d_->onRxChar, timeoutMs);
    const ULONGLONG deadline =
        GetTickCount64() + static_cast<ULONGLONG>(timeoutMs < 0 ? 0 : timeoutMs);
    const auto timeUp = [&] { return timeoutMs >= 0 && GetTickCount64() >= deadline; };
    for (;;) {
        if (WatchHandle() < 0) return false;
        if (gInterrupt.Raised()) return true;
        if (!d_->pollQueue) d_->ArmCommEvent();
        // Bytes that came before the wait was armed raise no event of their
        // own: look at the queue first. Whatever event woke the wait, the
        // queue tells whether data waits; a modem-line or error event alone
        // means waiting on.
        try {
            if (d_->Waiting() > 0) return HandleEvents();
        } catch (...) {
            d_->rxStopped = true;
            return false;
        }
        DWORD wait = INFINITE;
        if (timeoutMs >= 0) {
            const ULONGLONG now = GetTickCount64();
            wait = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        HANDLE handles[2];
        DWORD count = 0;
        if (!d_->pollQueue) handles[count++] = d_->commEvent.Get();
        if (gInterrupt.Handle() != nullptr) handles[count++] = gInterrupt.Handle();
        if (d_->pollQueue) wait = std::min<DWORD>(wait, kPollMs);
        const DWORD rc = count == 0 ? (Sleep(wait), WAIT_TIMEOUT)
                                    : WaitForMultipleObjects(count, handles, FALSE, wait);
        if (rc == WAIT_TIMEOUT) {
            if (timeUp()) return true;
            continue;
        }
        if (rc < WAIT_OBJECT_0 + count) {
            // The watched event, or Interrupt(): look again.
            if (!d_->pollQueue && rc == WAIT_OBJECT_0) d_->CollectCommEvent(false);
            if (timeUp() && !gInterrupt.Raised()) {
                try {
                    return d_->Waiting() > 0 ? HandleEvents() : true;
                } catch (...) {
                    d_->rxStopped = true;
                    return false;
                }
            }
            continue;
        }
        // The wait itself failed: a lost handle, like a failing watcher.
        d_->rxStopped = true;
        return false;
    }
}

void TComPort::Interrupt() noexcept {
    gInterrupt.Raise();
}
bool TComPort::Interrupted() noexcept {
    return gInterrupt.Raised();
}

void TComPort::SetOnRxChar(TRxCharEvent handler) {
    d_->onRxChar = std::move(handler);
}
void TComPort::SetOnConnectionChange(TConnectionEvent handler) {
    d_->onConnectionChange = std::move(handler);
}

std::string OsErrorText(int osError) {
    // Windows' own text ("Access is denied") does not say why a port is
    // refused: another program holds it.
    if (osError == ERROR_ACCESS_DENIED) return "in use by another program";
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(osError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out = size != 0 && text != nullptr
                          ? detail::Utf8FromWide(std::wstring_view(text, size))
                          : "Unknown error " + std::to_string(osError);
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out;
}

// The port's name as the operator gave it; the reason in lower case after
// the colon. Access denied, for a serial port, means another program holds it.
std::string OpenFailureLine(std::string_view portName, int osError) {
    std::string reason =
        osError == ERROR_ACCESS_DENIED ? std::string("in use by another program") : OsErrorText(osError);
    if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z'))
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return std::string(portName) + ": " + reason;
}

namespace detail {

DCB Rs485Dcb(const DCB& line, const Rs485Settings& settings) {
    DCB out = line;
    if (settings.enabled) out.fRtsControl = RTS_CONTROL_TOGGLE;
    return out;
}

std::optional<std::string> DcbNotTaken(const DCB& want, const DCB& got) {
    // Drivers may report the rate their divisor gives: 2% is within what a
    // UART receiver tolerates.
    const DWORD rateDiff =
        got.BaudRate > want.BaudRate ? got.BaudRate - want.BaudRate : want.BaudRate - got.BaudRate;
    if (rateDiff * 50ull > want.BaudRate)
        return std::to_string(want.BaudRate) + " bit/s; it runs at " +
               std::to_string(got.BaudRate) + " bit/s";
    if (got.StopBits != want.StopBits) {
        const auto name = [](BYTE bits) -> std::string {
            return bits == ONESTOPBIT     ? "1 stop bit"
                   : bits == ONE5STOPBITS ? "1.5 stop bits"
                   : bits == TWOSTOPBITS  ? "2 stop bits"
                                          : "stop bits code " + std::to_string(bits);
        };
        return name(want.StopBits) + "; it has " + name(got.StopBits);
    }
    if (want.fRtsControl == RTS_CONTROL_TOGGLE && got.fRtsControl != RTS_CONTROL_TOGGLE)
        return std::string("RTS_CONTROL_TOGGLE (RS-485 direction control)");
    return std::nullopt;
}

std::intptr_t InterruptWaitHandle() noexcept {
    return reinterpret_cast<std::intptr_t>(gInterrupt.Handle());
}

const PortTrace& TraceOf(const TComPort& port) {
    return port.d_->trace;
}
}  // namespace detail

}  // namespace brevikon
