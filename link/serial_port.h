// SPDX-License-Identifier: GPL-3.0-or-later
// The serial port: settings, opening and closing, writing, reading, and the
// hook through which a window or a command-line loop learns that data waits.
//
// The names follow the port component the tool was designed around
// (TComPort, EComPort, br9600, ...). Everything here is Qt-free; the file
// descriptor stays private except as a handle to watch for input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brevikon {

// The order of port lists: without regard to case, and a run of digits by
// its number, so COM2 comes before COM10 and ttyUSB2 before ttyUSB10.
bool PortNameLess(std::string_view a, std::string_view b);
// The setup dialog's order: as text, without regard to case, so COM10
// comes before COM2.
bool PortNameTextLess(std::string_view a, std::string_view b);

class TComPort;
namespace detail {
struct PortTrace;  // link/serial_port_internal.h (Windows: serial_port_win_internal.h)
const PortTrace& TraceOf(const TComPort& port);
}  // namespace detail

// A port failure: the fixed text of the failing step and the operating
// system's error number. what() is text + " (win error code: N)".
class EComPort : public std::runtime_error {
public:
    // `sent`: for a write that fails part-way, how many of its bytes had
    // left before the failure (as far as the device can tell).
    EComPort(std::string_view text, int osError, std::int64_t sent = 0);
    int ErrorCode() const noexcept { return code_; }
    std::string_view Text() const noexcept { return text_; }
    std::int64_t Sent() const noexcept { return sent_; }

private:
    std::string text_;
    int code_;
    std::int64_t sent_;
};

// The system's own text for an error number of EComPort (strerror on Linux,
// FormatMessage on Windows, in UTF-8), without a trailing full stop or line
// break. On Windows ERROR_ACCESS_DENIED (5), which is how Windows refuses a
// port another program holds, reads "in use by another program".
std::string OsErrorText(int osError);

// The line an error box adds under "Unable to open com port (...)": the
// device the port name stands for and why the system would not open it, as
// "/dev/ttyUSB0: No such file or directory" or, on Windows, "COM3: the
// system cannot find the file specified".
std::string OpenFailureLine(std::string_view portName, int osError);

// The texts of the failing steps.
inline constexpr std::string_view kErrOpen = "Unable to open com port";
inline constexpr std::string_view kErrSetupComm = "SetupComm function failed";
inline constexpr std::string_view kErrSetCommState = "SetCommState function failed";
inline constexpr std::string_view kErrSetCommTimeouts = "SetCommTimeouts failed";
inline constexpr std::string_view kErrModemStatus = "GetCommModemStatus function failed";
inline constexpr std::string_view kErrPurgeComm = "PurgeComm function failed";
inline constexpr std::string_view kErrWriteFile = "WriteFile function failed";
inline constexpr std::string_view kErrRegistry = "Registry error";
inline constexpr std::string_view kErrReadFile = "ReadFile function failed";
inline constexpr std::string_view kErrClearCommError = "ClearCommError function failed";
inline constexpr std::string_view kErrRs485 = "Unable to set RS-485 mode";
// Begins the text of a line setting that the device was given without an
// error but did not take: "...: the device did not take 14400 bit/s; it
// runs at 38400 bit/s".
inline constexpr std::string_view kErrNotTaken =
    "SetCommState function failed: the device did not take ";

// In the order of the setup dialog's "Baud rate" list.
enum TBaudRate : int {
    brCustom, br110, br300, br600, br1200, br2400, br4800, br9600, br14400,
    br19200, br38400, br56000, br57600, br115200, br128000, br256000
};
enum TDataBits : int { dbFive, dbSix, dbSeven, dbEight };
enum TStopBits : int { sbOneStopBit, sbOne5StopBits, sbTwoStopBits };
enum TParityBits : int { prNone, prOdd, prEven, prMark, prSpace };
enum TDTRFlowControl : int { dtrDisable, dtrEnable, dtrHandshake };
enum TRTSFlowControl : int { rtsDisable, rtsEnable, rtsHandshake, rtsToggle };

struct TComFlowControl {
    bool OutCTSFlow = false;
    bool OutDSRFlow = false;
    TDTRFlowControl ControlDTR = dtrDisable;
    TRTSFlowControl ControlRTS = rtsDisable;
    bool XonXoffOut = false;
    bool XonXoffIn = false;
    friend bool operator==(const TComFlowControl&, const TComFlowControl&) = default;
};

// The setup dialog's "Flow control" list, in its order.
enum TFlowControl : int { fcHardware, fcSoftware, fcNone, fcCustom };

// The item the dialog shows for the present switches.
TFlowControl FlowChoice(const TComFlowControl& flow);
// Sets the switches a choice stands for; fcCustom, the DTR mode, DSR flow
// control and the XON/XOFF characters stay as they are.
void ApplyFlowChoice(TComFlowControl& flow, TFlowControl choice);

// The dialog's item texts ("Custom", "110", ...; "5".."8"; "1", "1.5", "2";
// "None", "Odd", "Even", "Mark", "Space"; "Hardware", "Software", "None",
// "Custom"), indexed by the enumerations.
const std::vector<std::string_view>& BaudRateItems();
const std::vector<std::string_view>& DataBitsItems();
const std::vector<std::string_view>& StopBitsItems();
const std::vector<std::string_view>& ParityItems();
const std::vector<std::string_view>& FlowControlItems();

std::string_view BaudRateToStr(TBaudRate rate);
// The list's entry for a text such as "9600" or "Custom"; false if none.
bool StrToBaudRate(std::string_view text, TBaudRate& rate);
// Bits per second; brCustom gives `customRate`.
int BaudRateValue(TBaudRate rate, int customRate);

struct TComBuffer {
    int InputSize = 1024;
    int OutputSize = 1024;
};

// Milliseconds. Reads always return at once with what is waiting (the
// defaults -1, 0, 0); the write fields bound WriteStr.
struct TComTimeouts {
    int ReadInterval = -1;
    int ReadTotalMultiplier = 0;
    int ReadTotalConstant = 0;
    int WriteTotalMultiplier = 100;
    int WriteTotalConstant = 1000;
};

// RS-485 direction control by the driver: RTS switches the line driver on
// for each transmission. Off unless a command-line tool asks for it; the
// window never does. Levels are RTS's logical state (1 active).
struct Rs485Settings {
    bool enabled = false;
    bool rtsOnSend = true;      // RTS while sending
    bool rtsAfterSend = false;  // RTS after sending, while receiving
    int delayBeforeMs = 0;      // RTS switched before the first bit goes out
    int delayAfterMs = 0;       // RTS held after the last bit went out
    bool rxDuringTx = false;    // keep receiving while sending (hear the echo)
    friend bool operator==(const Rs485Settings&, const Rs485Settings&) = default;
};

class TComPort {
public:
    using TRxCharEvent = std::function<void(TComPort& sender, int count)>;
    using TConnectionEvent = std::function<void(bool connected)>;

    TComPort();
    // Closes an open port without calling OnConnectionChange: whatever
    // that handler would touch may already be gone.
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    // Settings. Each setter may be called while open: a line setting is
    // applied to the device at once (EComPort on refusal; the refused value
    // stays stored, the device keeps the previous settings). SetPort with a
    // new name while open closes and reopens under that name.
    const std::string& Port() const;
    void SetPort(const std::string& name);
    TBaudRate BaudRate() const;
    void SetBaudRate(TBaudRate rate);
    int CustomBaudRate() const;
    void SetCustomBaudRate(int rate);
    TDataBits DataBits() const;
    void SetDataBits(TDataBits bits);
    TStopBits StopBits() const;
    void SetStopBits(TStopBits bits);
    TParityBits Parity() const;
    void SetParity(TParityBits parity);
    const TComFlowControl& FlowControl() const;
    void SetFlowControl(const TComFlowControl& flow);
    const TComBuffer& Buffer() const;
    void SetBuffer(const TComBuffer& buffer);
    const TComTimeouts& Timeouts() const;
    void SetTimeouts(const TComTimeouts& timeouts);
    // Applied after the line settings, at opening and at once while open.
    // A driver without RS-485 mode refuses: EComPort(kErrRs485). Linux puts
    // back the driver's earlier RS-485 settings at closing.
    const Rs485Settings& Rs485() const;
    void SetRs485(const Rs485Settings& settings);
    // Why this system cannot express `settings` (Windows: only an RTS that is
    // active exactly while sending); nothing when it can.
    static std::optional<std::string> Rs485Limits(const Rs485Settings& settings);

    // Component defaults that nothing changes.
    static constexpr char XonChar = 0x11;
    static constexpr char XoffChar = 0x13;
    static constexpr int XonLimit = 256;
    static constexpr int XoffLimit = 256;
    static constexpr char EventChar = 0x00;
    static constexpr bool DiscardNull = false;

    // The setup dialog's OK: stores the port (closing and reopening if open
    // and the name differs; if that reopening fails the exception leaves here
    // and nothing else is stored), then the other five without applying each,
    // then, if open, applies queue sizes, line settings and time-outs once.
    void StoreSetup(const std::string& port, TBaudRate rate, TDataBits dataBits, TStopBits stopBits,
                    TParityBits parity, TFlowControl flow);

    bool Connected() const;
    // True opens (if closed), false closes (if open); EComPort on failure.
    void SetConnected(bool connected);
    void Open();
    void Close();

    // Writes every byte, then waits until the device has sent them or the
    // write time-out (WriteTotalConstant + WriteTotalMultiplier x size ms)
    // has run out. Returns the bytes handed to the device; a time-out is no
    // error. Returns early, with the count so far, once Interrupt() has been
    // called. EComPort("WriteFile function failed") on a write error.
    int WriteStr(std::string_view text);
    // Waits until the device has sent everything it was given, at most
    // `timeoutMs` milliseconds, returning early once Interrupt() has been
    // called. Nothing is discarded. Returns whether the output is empty (or
    // the device cannot tell, as a pseudo-terminal, whose bytes are already
    // in the far end's hands).
    bool DrainOutput(int timeoutMs);
    // Discards the received bytes waiting in the device and in the batch
    // HandleEvents took in. EComPort("PurgeComm function failed").
    void PurgeInput();
    // Takes up to `count` bytes of those already waiting (first those taken
    // in by HandleEvents, then the device's queue); never waits.
    // EComPort("ReadFile function failed") on a read error.
    int Read(void* buffer, int count);
    // Bytes waiting: those taken in by HandleEvents and not yet read, plus
    // those still in the device's queue.
    // EComPort("ClearCommError function failed") if they cannot be counted.
    int InputCount();

    // The descriptor to watch for readability (or hang-up) while open; -1
    // when closed or when reception has stopped after a failure or a
    // hang-up (reopening resumes it). On Windows there is no descriptor to
    // watch (received data is announced through WaitCommEvent, which
    // WaitEvents waits for): it is 0 while reception goes on, else -1.
    int WatchHandle() const;
    // One round of the event watcher, to be called when WatchHandle() is
    // readable: takes everything waiting in one batch and, if at least one
    // byte waits, calls OnRxChar once with the count (without an OnRxChar
    // handler the batch is dropped). A failure inside
    // (counting, reading, or thrown by the handler) is swallowed and stops
    // reception for this connection, as does a hang-up. Returns whether
    // WatchHandle() is still worth watching.
    bool HandleEvents();

    // Waits up to `timeoutMs` milliseconds (negative: without limit) until
    // data or a hang-up is waiting, then runs one round of HandleEvents.
    // Returns early, without handling anything, once Interrupt() has been
    // called. Returns whether reception goes on (false when the port is
    // closed or reception has stopped: nothing more can arrive). This is
    // the loop of a program without an event loop of its own; a window
    // watches WatchHandle() instead.
    bool WaitEvents(int timeoutMs);

    // For an event loop on Windows, where WatchHandle() has nothing to
    // watch: arms the wait for the next port event and returns the (HANDLE)
    // event that is set when data or a line event waits, at once if data
    // already waits; a round of HandleEvents then takes it in, and the wait
    // is armed again. nullptr when the port is closed, reception has
    // stopped, or the driver cannot wait for events: then the input queue
    // is to be looked at every kQueuePollMs. Always nullptr on Linux, where
    // WatchHandle() is watched instead.
    void* ArmEventWait();
    static constexpr int kQueuePollMs = 10;

    // Milliseconds a reply takes beyond the line itself: for a port behind
    // the network the round trip measured while connecting (and, over
    // RFC 2217, setting the line up); 0 for a local port or a closed one.
    int RoundTripMs() const;
    // Makes every WaitEvents, WriteStr and DrainOutput, running or to come,
    // return at once. Safe to
    // call from a signal handler, a Windows console control handler or
    // another thread; it lasts for the rest of the process.
    static void Interrupt() noexcept;
    static bool Interrupted() noexcept;

    void SetOnRxChar(TRxCharEvent handler);
    // Called after each opening (true) and closing (false).
    void SetOnConnectionChange(TConnectionEvent handler);

    // The names of the machine's serial ports as SetPort accepts them, in the
    // order of PortNameLess. EComPort("Registry error") if they cannot be
    // listed at all. On Windows: the data of the values under
    // HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM; a machine without
    // that key has no serial ports, so the list is empty.
    static std::vector<std::string> EnumComPorts();
    // The device a port name stands for. A network port's name
    // ("tcp://HOST:PORT", "rfc2217://HOST:PORT") stands for itself. On Linux "COMn" is /dev/ttyS(n-1),
    // a name beginning with '/' is a path, any other name is /dev/<name>.
    // On Windows every spelling of a device ("COM3", "com3", "COM3:",
    // "\\.\COM3", "\\?\COM3", "//./COM3") is opened as \\.\COM3 ("COM10"
    // and above need the device namespace); another path into a namespace
    // (beginning with two slashes of either kind) as it stands, written
    // with backslashes.
    static std::string DevicePath(std::string_view name);
    // The port as messages name it: on Linux the device it stands for
    // (DevicePath: "COM1" is /dev/ttyS0), on Windows the name as it was
    // given, as the window and the system's own tools name it.
    static std::string ShownName(std::string_view name);

private:
    friend const detail::PortTrace& detail::TraceOf(const TComPort& port);
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace brevikon
