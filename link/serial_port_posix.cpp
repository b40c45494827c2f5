// SPDX-License-Identifier: GPL-3.0-or-later
// TComPort over termios, ioctl and poll.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <thread>

#include "link/net_name.h"
#include "link/net_port.h"
#include "link/serial_port.h"
#include "link/serial_port_internal.h"

namespace brevikon {

namespace {

using Clock = std::chrono::steady_clock;

// Largest batch taken in by one HandleEvents, so a flood cannot stall the
// caller's loop.
constexpr std::size_t kMaxBatch = 256u << 10;
constexpr std::size_t kReadChunk = 64u << 10;

int IoctlErr(int fd, unsigned long request, void* arg) {
    int rc;
    do rc = ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

// Devices without modem lines (pseudo-terminals) answer these.
bool NoModemLines(int err) { return err == ENOTTY || err == EINVAL; }

// A write cut short by its time-out ends there: what the device has not sent
// yet is thrown away, so a stale frame cannot go out later, when a held-back
// line frees up, ahead of the frames sent after it. A pseudo-terminal has no
// output queue of its own: there the flush would take back earlier frames
// already in the far end's input.
// Returns how many of the bytes handed to the driver are thrown away, so the
// caller counts only what went out.
std::int64_t DropUnsent(int fd, bool pty) {
    if (pty) return 0;
    int queued = 0;
    if (::ioctl(fd, TIOCOUTQ, &queued) != 0 || queued < 0) queued = 0;
    while (::tcflush(fd, TCOFLUSH) < 0 && errno == EINTR) {
    }
    return queued;
}

// A device that is gone or hung up: nothing is pending on it any more.
bool DeviceGone(int err) { return err == EIO || err == ENXIO || err == ENODEV; }

bool IsPseudoTerminalSlave(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
    const unsigned maj = major(st.st_rdev);
    return (maj >= 136 && maj <= 143) || maj == 3;  // UNIX98 and legacy slaves
}

// Interrupt() writes to this pipe so that a WaitEvents blocked in poll wakes
// up; a flag alone would be missed by a poll that had not started yet. Made
// before main, since a signal handler may not make it.
class InterruptPipe {
  public:
    InterruptPipe() {
        if (::pipe2(fds_, O_NONBLOCK | O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
        // A program started with a standard stream closed would find the
        // pipe there (reading its standard input from it): keep it above.
        for (int& fd : fds_) {
            if (fd < 0 || fd > 2) continue;
            const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
            ::close(fd);
            fd = moved;
        }
    }
    void Raise() noexcept {
        raised_.store(true);
        if (fds_[1] >= 0) {
            const int saved = errno;  // a signal handler must leave errno alone
            const char byte = 1;
            [[maybe_unused]] const ssize_t n = ::write(fds_[1], &byte, 1);
            errno = saved;
        }
    }
    bool Raised() const noexcept { return raised_.load(); }
    int ReadEnd() const noexcept { return fds_[0]; }

  private:
    int fds_[2];
    std::atomic<bool> raised_{false};
};

InterruptPipe gInterrupt;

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
    int fd = -1;
    bool pty = false;
    bool rxStopped = false;
    std::string rx;  // taken in by HandleEvents, not yet read
    std::size_t rxPos = 0;
    detail::KernelLine applied;  // the line settings in force on the device
    std::uint32_t appliedRate = 0;
    detail::KernelLine original;  // what the device had before this opening
    bool haveOriginal = false;
    serial_rs485 originalRs485{};  // the driver's RS-485 settings before this port changed them
    bool haveOriginalRs485 = false;

    // A port behind the network ("tcp://...", "rfc2217://...") instead of fd.
    std::unique_ptr<detail::NetPort> net;

    TRxCharEvent onRxChar;
    TConnectionEvent onConnectionChange;
    detail::PortTrace trace;

    bool Open() const { return fd >= 0 || net; }
    detail::NetLine NetLine() const {
        return {BaudRateValue(baudRate, customBaudRate), dataBits, stopBits, parity, flow};
    }
    void DoOpen();
    void DoClose(bool notify);
    void CloseDevice();
    void ApplyBuffer();
    void ApplyLine();
    void ApplyTimeouts();
    void ApplyRs485();
    void RestoreRs485();
    void ApplyAll() {
        ApplyBuffer();
        ApplyLine();
        ApplyRs485();
        ApplyTimeouts();
    }
    void RestoreLine() {
        if (appliedRate != 0) detail::SetKernelLine(fd, applied, appliedRate);
    }
    std::size_t Pending() const { return rx.size() - rxPos; }
    void TakeIn(bool& hungUp);
    enum class Sent { Done, TimeUp, Interrupted };
    // Until the output queue and the transmitter are empty, `deadline` has
    // passed (if `bounded`) or Interrupt() has been called.
    Sent WaitSent(Clock::time_point deadline, bool bounded) const;
};

void TComPort::Impl::CloseDevice() {
    if (net) {
        net.reset();
        return;
    }
    // The device gets back the settings it had before opening, as a terminal
    // program leaves it. This comes after any flush, so nothing still queued
    // goes out at the old rate, and while the port is still exclusive, so no
    // other opener sees the settings change under it. A device that is gone
    // refuses; it closes all the same.
    RestoreRs485();
    if (haveOriginal) detail::PutKernelLine(fd, original);
    haveOriginal = false;
    // The exclusive mode belongs to the terminal, not to this descriptor.
    IoctlErr(fd, TIOCNXCL, nullptr);
    ::close(fd);  // not retried on EINTR: Linux has released the descriptor
    fd = -1;
    rx.clear();
    rxPos = 0;
    appliedRate = 0;
}

void TComPort::Impl::DoOpen() {
    if (IsNetworkPortName(port)) {
        ApplyBuffer();
        ApplyTimeouts();
        net = detail::OpenNetPort(port, NetLine(), rs485);
        if (onConnectionChange) onConnectionChange(true);
        return;
    }
    const std::string path = DevicePath(port);
    int f;
    do f = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    while (f < 0 && errno == EINTR);
    if (f < 0) throw EComPort(kErrOpen, errno);

    // Exclusive: the lock keeps out other programs that honour it (and root,
    // whom TIOCEXCL lets through), TIOCEXCL keeps out later opens by other
    // users. The lock comes first so that a losing opener leaves the
    // holder's terminal as it was.
    if (flock(f, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno == EWOULDBLOCK ? EBUSY : errno;
        ::close(f);
        throw EComPort(kErrOpen, err);
    }
    if (int err = IoctlErr(f, TIOCEXCL, nullptr)) {
        ::close(f);
        throw EComPort(kErrOpen, err);
    }
    // Kept to be put back at closing. Unreadable settings are refused
    // below, when the line is set up.
    haveOriginal = detail::GetKernelLine(f, original) == 0;
    // Opening raised DTR and RTS; drop them before anything else happens.
    // The line settings below set them as the flow control asks.
    int lines = TIOCM_DTR | TIOCM_RTS;
    IoctlErr(f, TIOCMBIC, &lines);

    fd = f;
    pty = IsPseudoTerminalSlave(fd);
    rxStopped = false;
    rx.clear();
    rxPos = 0;
    try {
        ApplyAll();
    } catch (...) {
        CloseDevice();
        throw;
    }

    if (onConnectionChange) onConnectionChange(true);

    int status = 0;
    const int err = IoctlErr(fd, TIOCMGET, &status);
    if (err != 0 && !NoModemLines(err)) throw EComPort(kErrModemStatus, err);
    trace.modemStatusErrno = err;
}

void TComPort::Impl::DoClose(bool notify) {
    if (net) {
        CloseDevice();
        if (notify && onConnectionChange) onConnectionChange(false);
        return;
    }
    // Discard what is still queued either way. On a device that has gone
    // away there is nothing left to discard, and refusing to close would
    // leave the port stuck open. A pseudo-terminal has no output queue of its
    // own: a write lands straight in the far end's input, and flushing output
    // would take back a frame WriteStr has already reported sent.
    if (tcflush(fd, pty ? TCIFLUSH : TCIOFLUSH) != 0) {
        const int err = errno;
        if (!DeviceGone(err)) throw EComPort(kErrPurgeComm, err);
    }
    CloseDevice();
    if (notify && onConnectionChange) onConnectionChange(false);
}

void TComPort::Impl::ApplyBuffer() {
    // The kernel's queues have fixed sizes; only nonsense is refused.
    if (buffer.InputSize <= 0 || buffer.OutputSize <= 0) throw EComPort(kErrSetupComm, EINVAL);
}

void TComPort::Impl::ApplyTimeouts() {
    if (timeouts.WriteTotalMultiplier < 0 || timeouts.WriteTotalConstant < 0) throw EComPort(kErrSetCommTimeouts, EINVAL);
}

void TComPort::Impl::ApplyLine() {
    if (net) return net->ApplyLine(NetLine());
    const auto refuse = [](int err) { throw EComPort(kErrSetCommState, err); };

    const int rate = BaudRateValue(baudRate, customBaudRate);
    if (rate <= 0) refuse(EINVAL);
    if (dataBits < dbFive || dataBits > dbEight) refuse(EINVAL);
    if (parity < prNone || parity > prSpace) refuse(EINVAL);
    // Linux has no 1.5 stop bits.
    if (stopBits != sbOneStopBit && stopBits != sbTwoStopBits) refuse(EINVAL);
    // Linux ties CTS output flow and RTS handshake together (CRTSCTS) and has
    // no DSR/DTR handshake; RTS direction switching is not offered here.
    if (flow.OutCTSFlow != (flow.ControlRTS == rtsHandshake)) refuse(EINVAL);
    if (flow.OutDSRFlow || flow.ControlDTR == dtrHandshake || flow.ControlRTS == rtsToggle) refuse(EINVAL);
    if (flow.ControlDTR < dtrDisable || flow.ControlDTR > dtrHandshake) refuse(EINVAL);
    if (flow.ControlRTS < rtsDisable || flow.ControlRTS > rtsToggle) refuse(EINVAL);

    detail::KernelLine want;
    if (int err = detail::GetKernelLine(fd, want)) refuse(err);

    // Raw 8-bit: no translation, no echo, no signals, no parity checking;
    // a break is ignored rather than read as a zero byte.
    want.iflag &= ~static_cast<std::uint32_t>(BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY |
                                              INPCK | IGNPAR | IUCLC | IMAXBEL | IUTF8);
    want.iflag |= IGNBRK;
    want.oflag &= ~static_cast<std::uint32_t>(OPOST);
    want.lflag &= ~static_cast<std::uint32_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN | NOFLSH | TOSTOP);
    want.cflag &= ~static_cast<std::uint32_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    want.cflag |= CREAD | CLOCAL;
    static constexpr std::uint32_t kSize[] = {CS5, CS6, CS7, CS8};
    want.cflag |= kSize[dataBits];
    switch (parity) {
    case prNone: break;
    case prOdd: want.cflag |= PARENB | PARODD; break;
    case prEven: want.cflag |= PARENB; break;
    case prMark: want.cflag |= PARENB | CMSPAR | PARODD; break;
    case prSpace: want.cflag |= PARENB | CMSPAR; break;
    }
    if (stopBits == sbTwoStopBits) want.cflag |= CSTOPB;
    if (flow.OutCTSFlow) want.cflag |= CRTSCTS;
    if (flow.XonXoffOut) want.iflag |= IXON;
    if (flow.XonXoffIn) want.iflag |= IXOFF;
    want.cc[VSTART] = static_cast<std::uint8_t>(XonChar);
    want.cc[VSTOP] = static_cast<std::uint8_t>(XoffChar);
    // VMIN 1: with VMIN and VTIME both 0 an empty read would return 0, which
    // is how a hang-up looks.
    want.cc[VMIN] = 1;
    want.cc[VTIME] = 0;

    trace.requested = want;
    if (int err = detail::SetKernelLine(fd, want, static_cast<std::uint32_t>(rate))) {
        RestoreLine();
        refuse(err);
    }

    // A driver may drop what it cannot do without saying so; read back.
    detail::KernelLine got;
    if (int err = detail::GetKernelLine(fd, got)) {
        RestoreLine();
        refuse(err);
    }
    if (const auto missing =
            detail::LineNotTaken(want, static_cast<std::uint32_t>(rate), got, pty)) {
        RestoreLine();
        throw EComPort(std::string(kErrNotTaken) + *missing, EINVAL);
    }

    // DTR and RTS: inactive unless asked for. Under RTS handshake RTS starts
    // active (ready to receive): the driver only lowers and raises it again
    // as its input queue fills and drains, and switching CRTSCTS on does not
    // raise it, so after the drop at opening it would stay inactive.
    int clear = 0;
    int set = 0;
    (flow.ControlDTR == dtrEnable ? set : clear) |= TIOCM_DTR;
    // In RS-485 mode RTS belongs to the driver, which switches it around
    // each transmission.
    if (!rs485.enabled) {
        if (flow.ControlRTS == rtsDisable) clear |= TIOCM_RTS;
        if (flow.ControlRTS == rtsEnable || flow.ControlRTS == rtsHandshake) set |= TIOCM_RTS;
    }
    int err = 0;
    if (clear != 0) err = IoctlErr(fd, TIOCMBIC, &clear);
    if (err == 0 && set != 0) err = IoctlErr(fd, TIOCMBIS, &set);
    if (err != 0 && !NoModemLines(err)) {
        RestoreLine();
        refuse(err);
    }
    trace.modemClearBits = clear;
    trace.modemSetBits = set;
    trace.modemControlErrno = err;

    applied = want;
    appliedRate = static_cast<std::uint32_t>(rate);
}

void TComPort::Impl::ApplyRs485() {
    if (net) {
        if (rs485.enabled) throw EComPort(std::string(kErrRs485) + std::string(detail::kNetRs485), EINVAL);
        return;
    }
    if (!rs485.enabled) {
        RestoreRs485();
        return;
    }
    // The driver's present settings are the base, and what comes back at
    // closing. A driver without RS-485 mode (a pseudo-terminal, most USB
    // adapters) answers ENOTTY or EINVAL here.
    serial_rs485 present{};
    if (int err = IoctlErr(fd, TIOCGRS485, &present)) throw EComPort(kErrRs485, err);
    if (!haveOriginalRs485) {
        originalRs485 = present;
        haveOriginalRs485 = true;
    }
    const serial_rs485 want = detail::KernelRs485(present, rs485);
    serial_rs485 got = want;
    int err = IoctlErr(fd, TIOCSRS485, &got);
    if (err == 0) err = IoctlErr(fd, TIOCGRS485, &got);
    if (err != 0) {
        RestoreRs485();
        throw EComPort(kErrRs485, err);
    }
    // Drivers leave out flags they lack and shorten long delays.
    if (const auto missing = detail::Rs485NotTaken(want, got)) {
        RestoreRs485();
        throw EComPort(std::string(kErrRs485) + ": the driver did not take " + *missing, EINVAL);
    }
}

void TComPort::Impl::RestoreRs485() {
    if (!haveOriginalRs485) return;
    serial_rs485 original = originalRs485;
    IoctlErr(fd, TIOCSRS485, &original);
    haveOriginalRs485 = false;
}

// Reads everything the device holds (up to kMaxBatch) into the batch.
void TComPort::Impl::TakeIn(bool& hungUp) {
    // Bytes already read leave the batch, so a handler that takes less than
    // it was offered cannot make the buffer grow.
    rx.erase(0, rxPos);
    rxPos = 0;
    while (rx.size() < kMaxBatch) {
        const std::size_t old = rx.size();
        rx.resize(old + kReadChunk);
        const ssize_t n = ::read(fd, rx.data() + old, kReadChunk);
        rx.resize(old + (n > 0 ? static_cast<std::size_t>(n) : 0));
        if (n > 0) continue;
        if (n == 0) {  // a hung-up terminal reads as end of file
            hungUp = true;
            return;
        }
        const int err = errno;
        if (err == EINTR) continue;
        if (err == EAGAIN || err == EWOULDBLOCK) return;
        if (DeviceGone(err)) {
            hungUp = true;
            return;
        }
        throw EComPort(kErrReadFile, err);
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

const std::string& TComPort::Port() const { return d_->port; }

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

TBaudRate TComPort::BaudRate() const { return d_->baudRate; }
void TComPort::SetBaudRate(TBaudRate rate) {
    if (rate == d_->baudRate) return;
    d_->baudRate = rate;
    if (d_->Open()) d_->ApplyLine();
}

int TComPort::CustomBaudRate() const { return d_->customBaudRate; }
void TComPort::SetCustomBaudRate(int rate) {
    if (rate == d_->customBaudRate) return;
    d_->customBaudRate = rate;
    if (d_->Open() && d_->baudRate == brCustom) d_->ApplyLine();
}

TDataBits TComPort::DataBits() const { return d_->dataBits; }
void TComPort::SetDataBits(TDataBits bits) {
    if (bits == d_->dataBits) return;
    d_->dataBits = bits;
    if (d_->Open()) d_->ApplyLine();
}

TStopBits TComPort::StopBits() const { return d_->stopBits; }
void TComPort::SetStopBits(TStopBits bits) {
    if (bits == d_->stopBits) return;
    d_->stopBits = bits;
    if (d_->Open()) d_->ApplyLine();
}

TParityBits TComPort::Parity() const { return d_->parity; }
void TComPort::SetParity(TParityBits parity) {
    if (parity == d_->parity) return;
    d_->parity = parity;
    if (d_->Open()) d_->ApplyLine();
}

const TComFlowControl& TComPort::FlowControl() const { return d_->flow; }
void TComPort::SetFlowControl(const TComFlowControl& flow) {
    if (flow == d_->flow) return;
    d_->flow = flow;
    if (d_->Open()) d_->ApplyLine();
}

const TComBuffer& TComPort::Buffer() const { return d_->buffer; }
void TComPort::SetBuffer(const TComBuffer& buffer) {
    d_->buffer = buffer;
    if (d_->Open()) d_->ApplyBuffer();
}

const TComTimeouts& TComPort::Timeouts() const { return d_->timeouts; }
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
    if (!d_->Open()) return;
    d_->ApplyRs485();
    // Switched off, RTS is the port's again: inactive unless asked for.
    if (!settings.enabled) d_->ApplyLine();
}

// Linux drivers take every combination; what one lacks is found when it
// is applied.
std::optional<std::string> TComPort::Rs485Limits(const Rs485Settings&) {
    return std::nullopt;
}

void TComPort::StoreSetup(const std::string& port, TBaudRate rate, TDataBits dataBits, TStopBits stopBits,
                          TParityBits parity, TFlowControl flow) {
    SetPort(port);
    d_->baudRate = rate;
    d_->dataBits = dataBits;
    d_->stopBits = stopBits;
    d_->parity = parity;
    ApplyFlowChoice(d_->flow, flow);
    if (d_->Open()) d_->ApplyAll();
}

bool TComPort::Connected() const { return d_->Open(); }

void TComPort::SetConnected(bool connected) {
    if (connected == d_->Open()) return;
    if (connected) {
        d_->DoOpen();
    } else {
        d_->DoClose(true);
    }
}

void TComPort::Open() { SetConnected(true); }
void TComPort::Close() { SetConnected(false); }

int TComPort::WriteStr(std::string_view text) {
    if (!d_->Open()) throw EComPort(kErrWriteFile, EBADF);
    if (d_->net) return d_->net->Write(text, d_->timeouts);
    const int fd = d_->fd;
    const std::int64_t size = static_cast<std::int64_t>(text.size());
    const TComTimeouts& t = d_->timeouts;
    // Both write fields zero: no time-out at all.
    const bool bounded = t.WriteTotalConstant != 0 || t.WriteTotalMultiplier != 0;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(t.WriteTotalConstant + t.WriteTotalMultiplier * size);
    const auto msLeft = [&]() -> int {
        if (!bounded) return -1;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return left <= 0 ? 0 : static_cast<int>(std::min<std::int64_t>(left, 1 << 30));
    };

    std::int64_t written = 0;
    // A failure part-way says how much had left: what the driver took,
    // less what it still held and throws away.
    const auto failed = [&](int err) {
        return EComPort(kErrWriteFile, err, written - std::min(written, DropUnsent(fd, d_->pty)));
    };
    while (written < size) {
        const ssize_t n = ::write(fd, text.data() + written, static_cast<std::size_t>(size - written));
        if (n > 0) {
            written += n;
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) throw failed(errno);
        if (n < 0 && errno == EINTR) continue;
        // The device is full: wait for room or the deadline.
        const int left = msLeft();
        if (left == 0) {
            written -= std::min(written, DropUnsent(fd, d_->pty));
            return static_cast<int>(written);
        }
        if (gInterrupt.Raised()) {
            // A stop ends the write as its time-out would: what the device
            // still holds does not go out after it, and is not counted.
            written -= std::min(written, DropUnsent(fd, d_->pty));
            return static_cast<int>(written);
        }
        pollfd waits[2] = {{fd, POLLOUT, 0}, {gInterrupt.ReadEnd(), POLLIN, 0}};
        const pollfd& p = waits[0];
        const int rc = ::poll(waits, waits[1].fd >= 0 ? 2 : 1, left);
        if (rc < 0 && errno != EINTR) throw failed(errno);
        if (rc > 0 && p.revents == 0) continue;  // the interrupt pipe: looked at above
        if (rc > 0 && (p.revents & POLLNVAL)) throw failed(EBADF);
        if (rc > 0 && (p.revents & (POLLERR | POLLHUP)) && !(p.revents & POLLOUT)) {
            // The next write reports the device's error; make sure it cannot
            // come back empty-handed and spin.
            const ssize_t again = ::write(fd, text.data() + written, static_cast<std::size_t>(size - written));
            if (again > 0) {
                written += again;
                continue;
            }
            throw failed(again < 0 && errno != EAGAIN ? errno : EIO);
        }
    }

    // Wait until the driver's queue and the transmitter are empty; a
    // time-out or a stop throws away what is still queued.
    Impl::Sent sent;
    try {
        sent = d_->WaitSent(deadline, bounded);
    } catch (const EComPort& e) {
        throw failed(e.ErrorCode());
    }
    if (sent != Impl::Sent::Done) written -= std::min(written, DropUnsent(fd, d_->pty));
    return static_cast<int>(written);
}

// tcdrain could wait for ever on a flow-controlled line, and cannot be
// interrupted, so the queue is polled instead.
TComPort::Impl::Sent TComPort::Impl::WaitSent(Clock::time_point deadline, bool bounded) const {
    for (;;) {
        int queued = 0;
        const int err = IoctlErr(fd, TIOCOUTQ, &queued);
        if (err != 0) {
            if (NoModemLines(err)) return Sent::Done;  // cannot tell; the bytes are handed over
            throw EComPort(kErrWriteFile, err);
        }
        if (queued == 0) {
            unsigned int lsr = 0;
            if (IoctlErr(fd, TIOCSERGETLSR, &lsr) != 0 || (lsr & TIOCSER_TEMT)) return Sent::Done;
        }
        if (gInterrupt.Raised()) return Sent::Interrupted;
        if (bounded && Clock::now() >= deadline) return Sent::TimeUp;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool TComPort::DrainOutput(int timeoutMs) {
    if (!d_->Open()) return true;
    if (d_->net) return d_->net->Drain(timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    return d_->WaitSent(deadline, timeoutMs >= 0) == Impl::Sent::Done;
}

void TComPort::PurgeInput() {
    if (!d_->Open()) return;
    if (d_->net) return d_->net->PurgeInput();
    int rc;
    do rc = ::tcflush(d_->fd, TCIFLUSH);
    while (rc < 0 && errno == EINTR);
    if (rc < 0 && !DeviceGone(errno)) throw EComPort(kErrPurgeComm, errno);
    d_->rx.clear();
    d_->rxPos = 0;
}

int TComPort::Read(void* buffer, int count) {
    if (count <= 0) return 0;
    if (!d_->Open()) throw EComPort(kErrReadFile, EBADF);
    if (d_->net) return d_->net->Read(buffer, count);
    char* out = static_cast<char*>(buffer);
    const std::size_t fromBatch = std::min(d_->Pending(), static_cast<std::size_t>(count));
    std::memcpy(out, d_->rx.data() + d_->rxPos, fromBatch);
    d_->rxPos += fromBatch;
    std::size_t taken = fromBatch;
    if (taken < static_cast<std::size_t>(count) && !d_->rxStopped) {
        ssize_t n;
        do n = ::read(d_->fd, out + taken, static_cast<std::size_t>(count) - taken);
        while (n < 0 && errno == EINTR);
        if (n > 0) {
            taken += static_cast<std::size_t>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && !DeviceGone(errno)) {
            throw EComPort(kErrReadFile, errno);
        }
    }
    return static_cast<int>(taken);
}

int TComPort::InputCount() {
    if (!d_->Open()) throw EComPort(kErrClearCommError, EBADF);
    if (d_->net) return d_->net->InputCount();
    int waiting = 0;
    if (!d_->rxStopped) {
        if (int err = IoctlErr(d_->fd, FIONREAD, &waiting)) throw EComPort(kErrClearCommError, err);
    }
    return static_cast<int>(std::min<std::size_t>(d_->Pending() + static_cast<std::size_t>(waiting), 1u << 30));
}

int TComPort::WatchHandle() const {
    if (d_->net) return d_->net->WatchHandle();
    return d_->Open() && !d_->rxStopped ? d_->fd : -1;
}

int TComPort::RoundTripMs() const { return d_->net ? d_->net->RoundTripMs() : 0; }

// The descriptor itself is watched: there is no event to arm.
void* TComPort::ArmEventWait() { return nullptr; }

bool TComPort::HandleEvents() {
    if (d_->net) return detail::NetHandleEvents(*this, d_->net, d_->onRxChar);
    if (WatchHandle() < 0) return false;
    try {
        bool hungUp = false;
        d_->TakeIn(hungUp);
        const int count = static_cast<int>(d_->Pending());
        if (!d_->onRxChar) {
            // Nobody listens: drop the batch rather than let it pile up.
            d_->rx.clear();
            d_->rxPos = 0;
        } else if (count > 0) {
            d_->onRxChar(*this, count);
        }
        if (hungUp) d_->rxStopped = true;
    } catch (...) {
        // Like a failing event watcher: nothing is shown, reception ends
        // for this connection.
        d_->rxStopped = true;
    }
    // The handler may have closed the port.
    return WatchHandle() >= 0;
}

bool TComPort::WaitEvents(int timeoutMs) {
    if (d_->net) return detail::NetWaitEvents(*this, d_->net, d_->onRxChar, timeoutMs);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
    for (;;) {
        const int fd = WatchHandle();
        if (fd < 0) return false;
        if (gInterrupt.Raised()) return true;
        int wait = -1;
        if (timeoutMs >= 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            wait = static_cast<int>(std::max<decltype(left)>(left, 0));
        }
        pollfd p[2] = {{fd, POLLIN, 0}, {gInterrupt.ReadEnd(), POLLIN, 0}};
        const int n = ::poll(p, p[1].fd >= 0 ? 2 : 1, wait);
        if (n > 0 && p[0].revents != 0) return HandleEvents();
        if (n == 0) return true;  // time is up
        if (n < 0 && errno != EINTR) {
            // poll itself failed: a lost descriptor, like a failing watcher.
            d_->rxStopped = true;
            return false;
        }
        // A signal or the interrupt pipe: look at the flag again.
    }
}

void TComPort::Interrupt() noexcept { gInterrupt.Raise(); }
bool TComPort::Interrupted() noexcept { return gInterrupt.Raised(); }

void TComPort::SetOnRxChar(TRxCharEvent handler) { d_->onRxChar = std::move(handler); }
void TComPort::SetOnConnectionChange(TConnectionEvent handler) { d_->onConnectionChange = std::move(handler); }

std::string OsErrorText(int osError) { return std::strerror(osError); }

std::string OpenFailureLine(std::string_view portName, int osError) {
    return TComPort::DevicePath(portName) + ": " + OsErrorText(osError);
}

std::vector<std::string> TComPort::EnumComPorts() { return detail::ListSerialPorts("/sys/class/tty", "/dev"); }

std::string TComPort::ShownName(std::string_view name) { return DevicePath(name); }

std::string TComPort::DevicePath(std::string_view name) {
    if (IsNetworkPortName(name)) return std::string(name);
    if (name.starts_with('/')) return std::string(name);
    if (name.size() > 3 && (name[0] == 'C' || name[0] == 'c') && (name[1] == 'O' || name[1] == 'o') &&
        (name[2] == 'M' || name[2] == 'm')) {
        const std::string_view digits = name.substr(3);
        if (digits.size() <= 6 && std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const long n = std::stol(std::string(digits));
            if (n >= 1) return "/dev/ttyS" + std::to_string(n - 1);
        }
    }
    return "/dev/" + std::string(name);
}

namespace detail {
std::intptr_t InterruptWaitHandle() noexcept { return gInterrupt.ReadEnd(); }
const PortTrace& TraceOf(const TComPort& port) { return port.d_->trace; }
}  // namespace detail

}  // namespace brevikon
