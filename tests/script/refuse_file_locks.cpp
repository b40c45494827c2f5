// SPDX-License-Identifier: GPL-3.0-or-later
// Loaded before a program (LD_PRELOAD): flock on a regular file fails with
// ENOLCK, as on a network or FUSE file system that takes no locks. Locks on
// anything else (a port) are taken as usual.
#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>

extern "C" int flock(int fd, int operation) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        errno = ENOLCK;
        return -1;
    }
    auto* real = reinterpret_cast<int (*)(int, int)>(dlsym(RTLD_NEXT, "flock"));
    return real(fd, operation);
}
