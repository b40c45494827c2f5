// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <io.h>
// clang-format off
#include <windows.h>
#include <shellapi.h>  // after <windows.h>, which it needs
// clang-format on

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "script/console.h"
#include "script/file.h"
#include "script/signals.h"

namespace brevikon::script {

namespace {

std::string ToUtf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    std::vector<std::string> args;
    int count = 0;
    if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int i = 1; i < count; ++i) args.push_back(ToUtf8(wide[i]));
        LocalFree(wide);
        return args;
    }
    // Without the wide command line: the ANSI one, as the C runtime gave it.
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
}

void PrepareStandardStreams() {
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);  // fails harmlessly without a console
}

int WriteStandardOutput(std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() ||
        std::fflush(stdout) != 0)
        return errno != 0 ? errno : EIO;
    return 0;
}

int WriteStream(int fd, std::string_view bytes) {
    if (fd == 1) return WriteStandardOutput(bytes);
    while (!bytes.empty()) {
        const int n = _write(fd, bytes.data(),
                             static_cast<unsigned>(std::min<std::size_t>(bytes.size(), 1u << 30)));
        if (n < 0) return errno != 0 ? errno : EIO;
        if (n == 0) return EIO;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

std::FILE* OpenStream(const std::string& path) {
    return OpenFile(path, "rb");
}

int ReadStream(std::FILE* file, char* buf, std::size_t size, std::size_t* got) {
    *got = 0;
    // Ctrl+C ends a read from the console; a read from a pipe that takes
    // nothing waits on, as Windows gives no way to interrupt it from the
    // thread that catches the stop.
    if (StopSignal() != 0) return EINTR;
    const int n = _read(_fileno(file), buf, static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30)));
    if (n < 0) return errno != 0 ? errno : EIO;
    *got = static_cast<std::size_t>(n);
    return 0;
}

bool StderrIsTerminal() {
    return _isatty(_fileno(stderr)) != 0;
}

bool StdoutReaderGone() {
    // Windows has no way to ask the write end of an anonymous pipe about its
    // reader that is sure never to block; the next line written finds out.
    return false;
}

}  // namespace brevikon::script
