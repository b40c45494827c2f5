// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's serial ports: tty class devices backed by hardware, and the
// symbolic links that name them or a pseudo-terminal (virtual ports made by
// tools such as socat).
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>

#include "link/serial_port.h"
#include "link/serial_port_internal.h"

namespace brevikon::detail {

namespace {

bool AllDigits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string RealPath(const std::string& path) {
    char buf[PATH_MAX];
    return realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// The 8250 driver registers every ttyS line it might drive; lines without a
// UART behind them report type 0 (PORT_UNKNOWN) and cannot be opened.
bool IsPhantomUart(const std::string& classDir) {
    std::ifstream in(classDir + "/type");
    int type = -1;
    return in >> type && type == 0;
}

bool IsPseudoTerminal(const std::string& resolved) {
    constexpr std::string_view kPts = "/dev/pts/";
    return resolved.starts_with(kPts) && AllDigits(std::string_view(resolved).substr(kPts.size()));
}

// Links in `dir` that lead to one of `devices` or to a pseudo-terminal.
void AddLinks(const std::string& dir, const std::set<std::string>& devices, std::vector<std::string>& names) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (const dirent* e = readdir(d)) {
        const std::string path = dir + "/" + e->d_name;
        struct stat st;
        if (lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
        char target[PATH_MAX];
        const ssize_t n = readlink(path.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        // /dev/stdin and friends lead through /proc to whatever terminal
        // this process happens to have.
        if (std::string_view(target, static_cast<std::size_t>(n)).starts_with("/proc")) continue;
        const std::string resolved = RealPath(path);
        if (resolved.empty()) continue;
        if (devices.count(resolved) != 0 || IsPseudoTerminal(resolved)) names.push_back(path);
    }
    closedir(d);
}

}  // namespace

std::vector<std::string> ListSerialPorts(const std::string& sysClassTty, const std::string& devDir) {
    DIR* d = opendir(sysClassTty.c_str());
    if (d == nullptr) throw EComPort(kErrRegistry, errno);

    std::vector<std::string> names;
    std::set<std::string> devices;  // resolved device paths, for the links
    while (const dirent* e = readdir(d)) {
        const std::string tty = e->d_name;
        if (tty == "." || tty == "..") continue;
        const std::string classDir = sysClassTty + "/" + tty;
        // Virtual consoles, ptmx and the like have no device behind them.
        if (!Exists(classDir + "/device")) continue;
        const bool uart = tty.starts_with("ttyS") && AllDigits(std::string_view(tty).substr(4));
        if (uart && IsPhantomUart(classDir)) continue;

        const std::string devPath = devDir + "/" + tty;
        if (!Exists(devPath)) continue;  // no device node to open here
        const std::string resolved = RealPath(devPath);
        devices.insert(resolved.empty() ? devPath : resolved);
        if (uart) {
            names.push_back("COM" + std::to_string(std::strtol(tty.c_str() + 4, nullptr, 10) + 1));
        } else {
            names.push_back(devPath);
        }
    }
    closedir(d);

    AddLinks(devDir, devices, names);
    AddLinks(devDir + "/serial/by-id", devices, names);

    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return PortNameLess(a, b); });
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace brevikon::detail
