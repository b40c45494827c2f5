// SPDX-License-Identifier: GPL-3.0-or-later
// The report file on POSIX systems: mkstemp beside the target, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/cli_report_file.h"
#include "cli/cli_text.h"

namespace brevikon::cli {

namespace {

[[noreturn]] void Fail(const std::string& path, int error) {
    throw ReportFailure(OneLine(path) + ": cannot write the report: " + std::strerror(error));
}

}  // namespace

ReportFile::ReportFile(const std::string& path) : path_(path) {
    // A folder of that name would refuse the rename only at the end.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) Fail(path, EISDIR);
    std::vector<char> name(path.begin(), path.end());
    const std::string_view suffix = ".tmpXXXXXX";
    name.insert(name.end(), suffix.begin(), suffix.end());
    name.push_back('\0');
    const int fd = ::mkstemp(name.data());
    if (fd < 0) Fail(path, errno);
    handle_ = fd;
    temp_ = name.data();
    // mkstemp makes the file private; a report is for whoever may read the
    // folder, as any file the program would create.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

ReportFile::~ReportFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    if (!committed_ && !temp_.empty()) ::unlink(temp_.c_str());
}

void ReportFile::Commit(std::string_view text) {
    const int fd = static_cast<int>(handle_);
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) Fail(path_, errno);
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0 && errno != EINVAL) Fail(path_, errno);
    handle_ = -1;
    if (::close(fd) != 0) Fail(path_, errno);
    if (::rename(temp_.c_str(), path_.c_str()) != 0) Fail(path_, errno);
    committed_ = true;
}

}  // namespace brevikon::cli
