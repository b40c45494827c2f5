// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/std_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace brevikon {

// Walks upward from 0, so open, which takes the lowest free number, normally lands on fd itself;
// dup2 is for when an earlier open failed.
void FillClosedStandardStreams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int placeholder = ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
        if (placeholder >= 0 && placeholder != fd) {
            ::dup2(placeholder, fd);
            ::close(placeholder);
        }
    }
}

}  // namespace brevikon
