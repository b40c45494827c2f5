// SPDX-License-Identifier: GPL-3.0-or-later
// A Windows port's name reduced to the device it opens, whatever its
// spelling, and the lock that keeps a device to one Brevikon program.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "link/net_name.h"
#include "link/serial_port.h"
#include "link/serial_port_win_internal.h"

namespace brevikon {

namespace detail {

std::wstring WideFromUtf8(std::string_view utf8) {
    if (utf8.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()),
                                         nullptr, 0);
    if (size <= 0) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), size);
    return out;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

namespace {

// Windows reads forward slashes as backslashes and object names without
// regard to case.
std::string Folded(std::string_view name) {
    std::string out(name);
    for (char& c : out) {
        if (c == '/') c = '\\';
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool StripPrefix(std::string& s, std::string_view prefix) {
    if (!s.starts_with(prefix)) return false;
    s.erase(0, prefix.size());
    return true;
}

// Strips the namespace a name is written in: \\.\ and \\?\ (Win32's device
// and verbatim prefixes), \??\ and \GLOBAL??\ (the NT names of the same
// folder, as QueryDosDevice writes them), and the roads into it from the
// object root. Returns whether there was one.
bool StripNamespace(std::string& s) {
    if (!StripPrefix(s, "\\\\.\\") && !StripPrefix(s, "\\\\?\\") && !StripPrefix(s, "\\??\\") &&
        !StripPrefix(s, "\\GLOBAL??\\"))
        return false;
    if (!StripPrefix(s, "GLOBALROOT\\GLOBAL??\\") && !StripPrefix(s, "GLOBALROOT\\??\\"))
        StripPrefix(s, "GLOBALROOT\\DOSDEVICES\\");  // \DosDevices leads to \??
    return true;
}

}  // namespace

std::optional<std::string> PortDeviceName(std::string_view port) {
    std::string s = Folded(port);
    StripNamespace(s);
    // Global\ leads from a session's device names to the machine's.
    while (StripPrefix(s, "GLOBAL\\")) {
    }
    // "COM3:", as a DOS device name may be written, and "COM3." or "COM3 ",
    // whose trailing dots and blanks Windows drops from a name.
    while (s.size() > 1 && (s.back() == ':' || s.back() == '.' || s.back() == ' ')) s.pop_back();
    if (s.empty() || s.find_first_of("\\:") != std::string::npos) return std::nullopt;
    return s;
}

namespace {

// The path as Windows reads it before opening it: a name in the device
// namespace (\\.\) has its "." and ".." steps taken and its slashes turned,
// so \\.\x\..\COM3 and \\.\COM3\. open COM3. A verbatim name (\\?\) is
// opened as it stands.
std::string OpenedPath(std::string_view port) {
    const std::string path = TComPort::DevicePath(port);
    if (!path.starts_with("\\\\.\\")) return std::string(port);
    const std::wstring wide = WideFromUtf8(path);
    std::wstring full(wide.size() + 16, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD n = GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(),
                                         nullptr);
        if (n == 0) return std::string(port);
        if (n < full.size()) {
            full.resize(n);
            return Utf8FromWide(full);
        }
        full.assign(n, L'\0');
    }
    return std::string(port);
}

}  // namespace

std::string PortLockKey(std::string_view given) {
    const std::string opened = OpenedPath(given);
    const std::string_view port = opened;
    if (auto device = PortDeviceName(port)) {
        // The device the name leads to (COM3 -> \Device\Serial2), so a second
        // name of the same device shares its lock. A name may lead to another
        // name (\??\COM3) first; a few steps at most, against a loop.
        std::string key = *device;
        for (int step = 0; step < 8; ++step) {
            wchar_t target[1024];
            const DWORD n = QueryDosDeviceW(WideFromUtf8(*device).c_str(), target,
                                            static_cast<DWORD>(std::size(target)));
            if (n == 0 || target[0] == L'\0') break;
            key = Folded(Utf8FromWide(target));
            const auto next = key.starts_with("\\??\\") || key.starts_with("\\GLOBAL??\\")
                                  ? PortDeviceName(key)
                                  : std::nullopt;
            if (!next) break;
            device = next;
            key = *next;
        }
        return key;
    }
    std::string s = Folded(port);
    // \\.\GLOBALROOT\Device\Serial2 is the device's own name.
    if (StripNamespace(s) && StripPrefix(s, "GLOBALROOT\\")) return "\\" + s;
    return s;
}

std::string PortMutexName(std::string_view port) {
    std::string key = PortLockKey(port);
    // An object name is at most MAX_PATH characters: a longer key is
    // stood for by its hash (FNV-1a).
    if (key.size() > 160) {
        std::uint64_t hash = 14695981039346656037ull;
        for (const char c : key) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        char hex[17];
        std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
        key = key.substr(0, 140) + "#" + hex;
    }
    std::string out = "Global\\Brevikon.ComPort.";
    // A backslash would name a namespace.
    for (const char c : key) out.push_back(c == '\\' ? '/' : c);
    return out;
}

}  // namespace detail

std::string TComPort::DevicePath(std::string_view name) {
    // A port behind the network is its name.
    if (IsNetworkPortName(name)) return std::string(name);
    // COM10 and above can be opened only through the device namespace, so
    // every device name goes there.
    if (const auto device = detail::PortDeviceName(name)) return "\\\\.\\" + *device;
    // Another path into a namespace (\\?\GLOBALROOT\Device\Serial0): as it
    // stands, written with backslashes.
    if (name.starts_with("\\\\") || name.starts_with("//") || name.starts_with("\\/") ||
        name.starts_with("/\\")) {
        std::string out(name);
        for (char& c : out)
            if (c == '/') c = '\\';
        return out;
    }
    return "\\\\.\\" + std::string(name);
}

std::string TComPort::ShownName(std::string_view name) {
    return std::string(name);
}

}  // namespace brevikon
