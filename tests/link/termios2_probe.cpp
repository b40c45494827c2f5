// SPDX-License-Identifier: GPL-3.0-or-later
// Apart from pty_board.cpp because <asm/termbits.h> clashes with <termios.h>.
#include <asm/termbits.h>
#include <sys/ioctl.h>

namespace brevikon::test {

unsigned ProbeOutputRate(int fd) {
    struct termios2 t;
    return ioctl(fd, TCGETS2, &t) == 0 ? t.c_ospeed : 0;
}

}  // namespace brevikon::test
