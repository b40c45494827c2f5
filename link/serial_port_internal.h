// SPDX-License-Identifier: GPL-3.0-or-later
// Private to link/ and its tests: the kernel's line settings as plain data,
// the port list over given folders, and a record of the requests a port has
// made that a pseudo-terminal cannot show back.
#pragma once

#include <linux/serial.h>  // struct serial_rs485

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace brevikon::detail {

// Mirrors the kernel's struct termios2 without its header, which clashes
// with <termios.h>. Flag values and c_cc indices are those of <termios.h>.
inline constexpr int kKernelNccs = 19;
struct KernelLine {
    std::uint32_t iflag = 0;
    std::uint32_t oflag = 0;
    std::uint32_t cflag = 0;
    std::uint32_t lflag = 0;
    std::uint8_t line = 0;
    std::uint8_t cc[kKernelNccs] = {};
    std::uint32_t ispeed = 0;
    std::uint32_t ospeed = 0;
};

// TCGETS2. Returns 0 or the errno of the failing call.
int GetKernelLine(int fd, KernelLine& out);
// TCSETS2 with input and output at `rate` bit/s: a standard rate by its
// Bnnn code, any other through BOTHER. The rate bits of `in.cflag` are
// ignored. Returns 0 or errno.
int SetKernelLine(int fd, const KernelLine& in, std::uint32_t rate);
// TCSETS2 with every field as given, rate bits and rates included: puts back
// what GetKernelLine read. Returns 0 or errno.
int PutKernelLine(int fd, const KernelLine& in);

// The first of the line settings in `want` (at `rate` bit/s) that the
// driver did not take, as `got` shows, named for a message ("14400 bit/s;
// it runs at 38400 bit/s"); nothing when it took them all. A pseudo-terminal
// (`pty`) has no wire and always reports 8 data bits without parity.
std::optional<std::string> LineNotTaken(const KernelLine& want, std::uint32_t rate,
                                        const KernelLine& got, bool pty);

// The driver's `present` RS-485 settings with the flags and delays
// `settings` asks for; its other flags stay as they are.
serial_rs485 KernelRs485(const serial_rs485& present, const Rs485Settings& settings);
// What of `want` the driver did not take, as `got` shows, named as --rs485
// writes it ("delay-before=500; it keeps 100"); nothing when it took all.
std::optional<std::string> Rs485NotTaken(const serial_rs485& want, const serial_rs485& got);

// What a port last asked of the modem lines and the line settings.
struct PortTrace {
    int modemClearBits = 0;      // TIOCM_* bits last requested inactive
    int modemSetBits = 0;        // TIOCM_* bits last requested active
    int modemControlErrno = 0;   // errno tolerated from that request (0: done)
    int modemStatusErrno = -1;   // errno tolerated from the modem status read (-1: never read)
    KernelLine requested;        // the line settings last handed to the driver
};

// The serial ports under a sysfs tty class folder and a device folder
// (/sys/class/tty and /dev on a live system).
std::vector<std::string> ListSerialPorts(const std::string& sysClassTty, const std::string& devDir);

}  // namespace brevikon::detail
