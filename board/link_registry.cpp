// SPDX-License-Identifier: GPL-3.0-or-later
#include "board/link_registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cstring>
#include <dirent.h>
#include <filesystem>

namespace brevikon::board {

namespace {

// A folder that exists, is a real folder (not a link) and belongs to this
// user alone.
bool OwnPrivateDir(const std::string& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

bool MakeOwnDir(const std::string& path) {
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return OwnPrivateDir(path);
}

// An entry's text: one absolute path without control bytes, then '\n'.
bool ReadEntry(int fd, std::string& link) {
    char buf[4097];
    ssize_t n;
    do n = ::pread(fd, buf, sizeof buf - 1, 0);
    while (n < 0 && errno == EINTR);
    if (n <= 1 || buf[n - 1] != '\n') return false;
    link.assign(buf, static_cast<std::size_t>(n - 1));
    if (link.empty() || link[0] != '/') return false;
    return std::none_of(link.begin(), link.end(),
                        [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

// PID.link, or PID-NONCE.link with a nonce of hexadecimal digits.
bool IsEntryName(const char* name) {
    const std::size_t len = std::strlen(name);
    if (len < 6 || std::strcmp(name + len - 5, ".link") != 0) return false;
    const char* end = name + len - 5;
    const char* dash = std::find(name, end, '-');
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f'); };
    if (dash == name || !std::all_of(name, dash, digit)) return false;
    return dash == end || (dash + 1 != end && std::all_of(dash + 1, end, hex));
}

// A name no other board will have: its pid and 64 random bits. A pid alone
// comes back once its board has gone, and a reader removing the dead
// board's entry could then remove the new board's under the same name.
std::string EntryName() {
    std::uint64_t nonce = 0;
    if (::getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) {
        struct timespec now {};
        ::clock_gettime(CLOCK_MONOTONIC, &now);
        nonce = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(nonce));
    return std::to_string(::getpid()) + "-" + text;
}

}  // namespace

namespace detail {
void (*gBeforeDeadEntryRemoved)(const std::string& entry) = nullptr;
}  // namespace detail

std::string LinkRegistryDir() {
    std::string base;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime != nullptr && runtime[0] == '/' && OwnPrivateDir(runtime)) {
        base = std::string(runtime) + "/brevikon";
    } else {
        base = "/tmp/brevikon-" + std::to_string(::geteuid());
    }
    if (!MakeOwnDir(base)) return {};
    const std::string dir = base + "/boards";
    if (!MakeOwnDir(dir)) return {};
    return dir;
}

LinkRegistration::~LinkRegistration() {
    if (fd_ < 0) return;
    // Still ours: the same file the lock is on.
    struct stat mine, there;
    if (::fstat(fd_, &mine) == 0 && ::lstat(entry_.c_str(), &there) == 0 &&
        mine.st_dev == there.st_dev && mine.st_ino == there.st_ino)
        ::unlink(entry_.c_str());
    ::close(fd_);
}

bool LinkRegistration::Register(const std::string& link, std::string& error) {
    const std::string dir = LinkRegistryDir();
    if (dir.empty()) {
        error = "cannot register the link for the window's port list: no private folder for it";
        return false;
    }
    std::error_code ec;
    const std::string absolute = std::filesystem::absolute(link, ec).lexically_normal().string();
    if (ec || absolute.empty()) {
        error = "cannot register the link for the window's port list: " + ec.message();
        return false;
    }
    const std::string name = EntryName();
    const std::string temp = dir + "/." + name + ".new";
    entry_ = dir + "/" + name + ".link";
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot register the link for the window's port list: " + temp + ": " +
                std::strerror(errno);
        return false;
    }
    // Locked before it is visible under its name, so a reader never takes
    // a live board's entry for a dead one's.
    const std::string text = absolute + "\n";
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        ::rename(temp.c_str(), entry_.c_str()) != 0) {
        error = "cannot register the link for the window's port list: " + entry_ + ": " +
                std::strerror(errno);
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    fd_ = fd;
    return true;
}

std::vector<std::string> RegisteredBoardLinks() {
    std::vector<std::string> links;
    const std::string dir = LinkRegistryDir();
    if (dir.empty()) return links;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) return links;
    while (const dirent* e = ::readdir(d)) {
        if (!IsEntryName(e->d_name)) continue;
        const std::string entry = dir + "/" + e->d_name;
        const int fd = ::open(entry.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        if (::flock(fd, LOCK_SH | LOCK_NB) == 0) {
            // Nobody holds it: its board was killed. Removed only while the
            // name still leads to the file found dead, not to one a new
            // board has put there since.
            if (detail::gBeforeDeadEntryRemoved != nullptr) detail::gBeforeDeadEntryRemoved(entry);
            struct stat st, there;
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::lstat(entry.c_str(), &there) == 0 &&
                there.st_dev == st.st_dev && there.st_ino == st.st_ino)
                ::unlink(entry.c_str());
            ::close(fd);
            continue;
        }
        std::string link;
        const bool ok = errno == EWOULDBLOCK && ReadEntry(fd, link);
        ::close(fd);
        struct stat target;
        // A board serves on a pseudo-terminal: an entry that leads anywhere
        // else (another device, a file) is not listed.
        if (!ok || ::stat(link.c_str(), &target) != 0 || !S_ISCHR(target.st_mode) ||
            major(target.st_rdev) < 136 || major(target.st_rdev) > 143)
            continue;
        if (std::find(links.begin(), links.end(), link) == links.end()) links.push_back(link);
    }
    ::closedir(d);
    return links;
}

}  // namespace brevikon::board
