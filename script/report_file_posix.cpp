// SPDX-License-Identifier: GPL-3.0-or-later
// The report file on POSIX systems: links followed by hand (so that the
// temporary file goes beside the real target), mkstemp, fsync, rename; a
// temporary file is locked while it is written, so that a later run can
// tell the ones a killed run left from one a running program still writes.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <vector>

#include "script/console.h"
#include "script/report_file.h"
#include "script/signals.h"
#include "script/text.h"

namespace brevikon::script {

namespace {

constexpr std::string_view kTempSuffix = ".tmpXXXXXX";

// A file system that takes no locks (some network and FUSE ones) says so
// with these; the report is still written and put in place as anywhere.
bool LocksRefused(int error) {
    return error == ENOLCK || error == EINVAL || error == EOPNOTSUPP || error == ENOTSUP ||
           error == ENOSYS;
}

[[noreturn]] void Fail(const std::string& path, int error) {
    throw ReportFailure(OneLine(path) + ": cannot write the report: " + std::strerror(error));
}

std::string Folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/proc/self/fd/N" or "/dev/fd/N": the descriptor N; -1 for anything else.
int DescriptorPath(std::string_view path) {
    for (const std::string_view prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        if (!path.starts_with(prefix)) continue;
        const std::string_view digits = path.substr(prefix.size());
        int fd = -1;
        const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), fd);
        if (ec == std::errc() && end == digits.data() + digits.size() && !digits.empty())
            return fd;
    }
    return -1;
}

int WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), std::min<std::size_t>(text.size(), 1u << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

}  // namespace

bool ReportFile::NamesStandardOutput(const std::string& path) {
    if (path == "-") return true;
    struct stat out {}, named {};
    return ::fstat(STDOUT_FILENO, &out) == 0 && ::stat(path.c_str(), &named) == 0 &&
           out.st_dev == named.st_dev && out.st_ino == named.st_ino;
}

ReportFile::ReportFile(const std::string& path) : given_(path), path_(path) {
    if (NamesStandardOutput(path)) {
        fd_ = STDOUT_FILENO;
        straight_ = true;
        return;
    }
    // Links are followed one at a time: the temporary file and the rename
    // belong beside the file a link names, and a link into /proc (such as
    // /dev/stdout) names a descriptor or a stream, never a file to replace.
    for (int hops = 0;; ++hops) {
        if (const int fd = DescriptorPath(path_); fd >= 0) {
            fd_ = fd;
            straight_ = true;
            return;
        }
        if (path_.starts_with("/proc/")) {
            straight_ = true;
            break;
        }
        struct stat link {};
        if (::lstat(path_.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) break;
        if (hops == 40) Fail(given_, ELOOP);
        std::vector<char> target(PATH_MAX + 1);
        const ssize_t n = ::readlink(path_.c_str(), target.data(), target.size() - 1);
        if (n < 0) Fail(given_, errno);
        const std::string next(target.data(), static_cast<std::size_t>(n));
        path_ = next.starts_with('/') ? next : Folder(path_) + "/" + next;
    }
    struct stat target {};
    if (::stat(path_.c_str(), &target) == 0) {
        if (S_ISDIR(target.st_mode)) Fail(given_, EISDIR);
        straight_ = straight_ || !S_ISREG(target.st_mode);
        if (straight_ && ::access(path_.c_str(), W_OK) != 0) Fail(given_, errno);
        return;
    }
    if (errno != ENOENT || straight_) Fail(given_, errno);
    // A report not there yet needs a folder that takes new files.
    struct stat folder {};
    if (::stat(Folder(path_).c_str(), &folder) != 0) Fail(given_, errno);
    if (!S_ISDIR(folder.st_mode)) Fail(given_, ENOTDIR);
}

ReportFile::~ReportFile() {
    if (held_ >= 0) ::close(static_cast<int>(held_));
}

void ReportFile::Hold() {
    if (straight_) return;
    // The lock is on the file the name gives now; whatever replaces it is
    // locked before it does (Put), so the name always gives a locked file
    // while this run lasts. A file renamed over between the open and the
    // lock is let go and the new one taken.
    for (int attempt = 0;; ++attempt) {
        constexpr int kFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
        int fd = ::open(path_.c_str(), O_RDONLY | kFlags, 0666);
        // A report its owner may write but not read is still replaced.
        if (fd < 0 && errno == EACCES) fd = ::open(path_.c_str(), O_WRONLY | kFlags, 0666);
        if (fd < 0) Fail(given_, errno);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int error = errno;
            if (LocksRefused(error)) {
                // Written all the same: only a second run naming the same
                // file is no longer refused.
                unheld_ = OneLine(given_) + ": the file system takes no locks (" +
                          std::strerror(error) + "): another run naming this report is not kept out";
                held_ = fd;
                return;
            }
            ::close(fd);
            if (error == EWOULDBLOCK)
                throw ReportBusy(OneLine(given_) +
                                 ": another run is writing its report there; this one is not "
                                 "started (name another file, or wait for that run to end)");
            Fail(given_, error);
        }
        struct stat locked {}, named {};
        if (::fstat(fd, &locked) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
            locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
            if (!S_ISREG(locked.st_mode)) {
                ::close(fd);
                Fail(given_, EINVAL);
            }
            held_ = fd;
            return;
        }
        ::close(fd);
        if (attempt == 10) Fail(given_, EAGAIN);
    }
}

bool ReportFile::IsFile(const std::string& other) const {
    struct stat mine {}, theirs {};
    const bool found = fd_ >= 0 ? ::fstat(fd_, &mine) == 0 : ::stat(path_.c_str(), &mine) == 0;
    if (!found) return false;
    const bool there =
        other == "-" ? ::fstat(STDIN_FILENO, &theirs) == 0 : ::stat(other.c_str(), &theirs) == 0;
    return there && mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

void ReportFile::RemoveLeftovers() const {
    if (straight_) return;
    const std::string folder = Folder(path_);
    const std::string prefix = BaseName(path_) + ".tmp";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
        if (std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                        [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
            names.emplace_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        const std::string path = folder + "/" + name;
        const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {}, named {};
        // Only a regular file no running program holds locked, and still
        // the file of that name.
        if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.c_str(), &named) == 0 &&
            named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
}

void ReportFile::Put(std::string_view text) {
    if (straight_) {
        // A stream that takes nothing (a FIFO nobody reads) is given up on a
        // stop signal, as standard output is.
        if (fd_ >= 0) {
            if (const int error = WriteStream(fd_, text)) Fail(given_, error);
            return;
        }
        // A FIFO is waited for until its reader comes, looking at the stop
        // signals meanwhile: a signal that came before a blocking open would
        // never end it.
        int fd = -1;
        while ((fd = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK)) < 0) {
            if (errno != ENXIO && errno != EINTR) Fail(given_, errno);
            if (StopSignal() != 0) Fail(given_, EINTR);
            ::poll(nullptr, 0, 100);
        }
        const int error = WriteStream(fd, text);
        ::close(fd);
        if (error) Fail(given_, error);
        return;
    }
    std::string temp;
    int fd = -1;
    for (int attempt = 0; fd < 0; ++attempt) {
        std::vector<char> name(path_.begin(), path_.end());
        name.insert(name.end(), kTempSuffix.begin(), kTempSuffix.end());
        name.push_back('\0');
        fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0) Fail(given_, errno);
        temp = name.data();
        // Locked while written; a later run removes it only unlocked. One
        // removed between its making and its lock is made again.
        struct stat made {};
        const bool locked = ::flock(fd, LOCK_EX) == 0 || LocksRefused(errno);
        if (locked && ::fstat(fd, &made) == 0 && made.st_nlink > 0) break;
        ::close(fd);
        fd = -1;
        if (attempt == 10) Fail(given_, EAGAIN);
    }
    // mkstemp makes the file private; a report is for whoever may read the
    // folder, as any file the program would create.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    int error = WriteAll(fd, text);
    if (error == 0 && ::fsync(fd) != 0 && errno != EINVAL) error = errno;
    if (error == 0 && ::rename(temp.c_str(), path_.c_str()) != 0) error = errno;
    if (error != 0) ::unlink(temp.c_str());
    // The rename is on the disk once its folder is: after a power cut the
    // folder could otherwise still name the earlier report.
    if (error == 0) {
        const int folder = ::open(Folder(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }
    // Flushed to the disk before the rename: what close could still say
    // changes nothing. The file now in place stays locked: it holds the
    // report for this run.
    if (error != 0) {
        ::close(fd);
        Fail(given_, error);
    }
    if (held_ >= 0) ::close(static_cast<int>(held_));
    held_ = fd;
}

void ReportFile::Withdraw() const {
    if (!straight_) ::unlink(path_.c_str());
}

}  // namespace brevikon::script
