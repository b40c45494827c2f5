// SPDX-License-Identifier: GPL-3.0-or-later
// The only file that sees the kernel's termios2: arbitrary bit rates need
// TCGETS2/TCSETS2 and BOTHER, and <asm/termbits.h> cannot share a
// translation unit with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstring>

#include "link/serial_port_internal.h"

namespace brevikon::detail {

// Reads and writes a terminal's settings through the kernel's own structure, converting to and
// from KernelLine so that callers need not see it. SetKernelLine replaces the speed with a given
// rate, while PutKernelLine writes the settings as they stand. The functions return 0 or an errno
// value. The assertion guards the memcpy calls, which copy kKernelNccs control characters in both
// directions.
static_assert(sizeof(((struct termios2*)nullptr)->c_cc) == kKernelNccs);

namespace {

speed_t StandardCode(std::uint32_t rate) {
    switch (rate) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    default: return 0;
    }
}

// Repeats a call that a signal interrupted, and returns the error as a value so that callers need
// not read errno.
int Ioctl(int fd, unsigned long request, void* arg) {
    int rc;
    do rc = ioctl(fd, request, arg);
    while (rc < 0 && errno == EINTR);
    return rc < 0 ? errno : 0;
}

}  // namespace

int GetKernelLine(int fd, KernelLine& out) {
    struct termios2 t;
    if (int err = Ioctl(fd, TCGETS2, &t)) return err;
    out.iflag = t.c_iflag;
    out.oflag = t.c_oflag;
    out.cflag = t.c_cflag;
    out.lflag = t.c_lflag;
    out.line = t.c_line;
    std::memcpy(out.cc, t.c_cc, kKernelNccs);
    out.ispeed = t.c_ispeed;
    out.ospeed = t.c_ospeed;
    return 0;
}

namespace {

struct termios2 ToTermios2(const KernelLine& in) {
    struct termios2 t;
    std::memset(&t, 0, sizeof t);
    t.c_iflag = in.iflag;
    t.c_oflag = in.oflag;
    t.c_cflag = in.cflag;
    t.c_lflag = in.lflag;
    t.c_line = in.line;
    std::memcpy(t.c_cc, in.cc, kKernelNccs);
    t.c_ispeed = in.ispeed;
    t.c_ospeed = in.ospeed;
    return t;
}

}  // namespace

int SetKernelLine(int fd, const KernelLine& in, std::uint32_t rate) {
    struct termios2 t = ToTermios2(in);
    // CIBAUD left zero: the input runs at the output rate.
    t.c_cflag = in.cflag & ~static_cast<std::uint32_t>(CBAUD | CIBAUD);
    const speed_t code = StandardCode(rate);
    // 115200 goes out as B115200; 250000 has no code, so BOTHER tells the kernel to take the
    // number from c_ospeed.
    t.c_cflag |= code != 0 ? code : BOTHER;
    t.c_ispeed = rate;
    t.c_ospeed = rate;
    return Ioctl(fd, TCSETS2, &t);
}

// The speed bits in cflag and both speed fields go back unchanged, so a line read by GetKernelLine
// can be restored with a rate that has no code.
int PutKernelLine(int fd, const KernelLine& in) {
    struct termios2 t = ToTermios2(in);
    return Ioctl(fd, TCSETS2, &t);
}

}  // namespace brevikon::detail
