// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/pty_link.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace brevikon::board {

namespace {

std::string ReadLink(const std::string& path) {
    char target[PATH_MAX];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target - 1);
    return n < 0 ? std::string() : std::string(target, static_cast<std::size_t>(n));
}

// The lock file holds "PID TARGET\n" of the board that made the link.
std::string ReadRecord(int fd) {
    char buf[PATH_MAX + 32];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    return n <= 0 ? std::string() : std::string(buf, static_cast<std::size_t>(n));
}

std::string RecordedPid(const std::string& record) {
    const std::size_t end = record.find(' ');
    return end == std::string::npos ? std::string() : record.substr(0, end);
}

std::string RecordedTarget(const std::string& record) {
    const std::size_t start = record.find(' ');
    const std::size_t end = record.find('\n');
    if (start == std::string::npos || end == std::string::npos || end < start) return {};
    return record.substr(start + 1, end - start - 1);
}

// A link that no live board holds (the caller has the lock) and that leads
// nowhere or to the pseudo-terminal the last board recorded.
bool LeftBehind(const std::string& path, const std::string& recorded) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return false;
    if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return true;
    return !recorded.empty() && ReadLink(path) == recorded;
}

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why what is at `path` (which no board's lock guards) is not taken over.
std::string InTheWay(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return "it exists and is not a symbolic link (remove it if no program uses it)";
    return "it is a link to " + ReadLink(path) + ", which is there, but no board holds its lock " +
           path +
           ".lock: a board whose lock file was removed, or another program, may use it "
           "(remove the link if none does)";
}

}  // namespace

PtyLink::~PtyLink() {
    if (linked_ && ReadLink(path_) == target_) ::unlink(path_.c_str());
    Unlock();
}

bool PtyLink::Lock(std::string& error) {
    // A board that ends removes its lock file while holding it; one opened
    // just before that is no longer the lock, so take the one there now.
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int fd =
            ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0644);
        if (fd < 0) {
            error = "cannot link " + path_ + ": cannot open its lock file " + lockPath_ + ": " +
                    std::strerror(errno);
            return false;
        }
        struct stat held {}, there {};
        if (::fstat(fd, &held) != 0 || !S_ISREG(held.st_mode)) {
            error = "cannot link " + path_ + ": " + lockPath_ + " is not a lock file";
            ::close(fd);
            return false;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int err = errno;
            const std::string pid = RecordedPid(ReadRecord(fd));
            ::close(fd);
            if (err == EWOULDBLOCK) {
                error = "cannot link " + path_ + ": a board" +
                        (pid.empty() ? std::string() : " (pid " + pid + ")") + " serves it";
            } else {
                error = "cannot link " + path_ + ": cannot lock " + lockPath_ + ": " +
                        std::strerror(err);
            }
            return false;
        }
        if (::lstat(lockPath_.c_str(), &there) == 0 && SameFile(held, there)) {
            lockFd_ = fd;
            return true;
        }
        ::close(fd);
    }
    error = "cannot link " + path_ + ": its lock file " + lockPath_ + " keeps changing";
    return false;
}

void PtyLink::Unlock() {
    if (lockFd_ < 0) return;
    // Removed while still held, so no board can hold a lock on a file that
    // is gone; and only while the name is still this board's file with its
    // own record: a lock file removed by hand may have been made again by
    // another board since, which holds it now.
    struct stat held {};
    struct stat there {};
    if (::fstat(lockFd_, &held) == 0 && ::lstat(lockPath_.c_str(), &there) == 0 &&
        SameFile(held, there) && RecordedPid(ReadRecord(lockFd_)) == std::to_string(::getpid()))
        ::unlink(lockPath_.c_str());
    ::close(lockFd_);
    lockFd_ = -1;
}

bool PtyLink::Create(const std::string& path, const std::string& target, std::string& error) {
    path_ = path;
    target_ = target;
    lockPath_ = path + ".lock";
    if (!Lock(error)) return false;

    // No live board holds the name. The record says what the last board to
    // hold it linked, so its link is known even if the number came back.
    const std::string previous = RecordedTarget(ReadRecord(lockFd_));
    const std::string record = std::to_string(::getpid()) + " " + target + "\n";
    if (::ftruncate(lockFd_, 0) != 0 ||
        ::pwrite(lockFd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size())) {
        error = "cannot link " + path + ": cannot write its lock file " + lockPath_ + ": " +
                std::strerror(errno);
        Unlock();
        return false;
    }

    int err = ::symlink(target.c_str(), path.c_str()) == 0 ? 0 : errno;
    if (err == EEXIST && LeftBehind(path, previous)) {
        if (::unlink(path.c_str()) == 0 && ::symlink(target.c_str(), path.c_str()) == 0)
            err = 0;
        else
            err = errno;
    }
    if (err != 0) {
        error =
            "cannot link " + path + ": " + (err == EEXIST ? InTheWay(path) : std::strerror(err));
        Unlock();
        return false;
    }
    linked_ = true;
    return true;
}

}  // namespace brevikon::board
