// SPDX-License-Identifier: GPL-3.0-or-later
// Files on Windows, whose names are UTF-16: a UTF-8 name goes through the
// wide API, never through the ANSI code page.
#include <windows.h>

#include <cerrno>
#include <string>

#include "script/file.h"

namespace brevikon::script {

namespace {

// The UTF-16 name; false for text that is not UTF-8, which names no file
// (a replacement character put in would name another one).
bool Wide(const std::string& utf8, std::wstring& out) {
    out.clear();
    if (utf8.empty()) return true;
    const int size = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                         static_cast<int>(utf8.size()), nullptr, 0);
    if (size <= 0) return false;
    out.resize(static_cast<std::size_t>(size));
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), static_cast<int>(utf8.size()),
                        out.data(), size);
    return true;
}

}  // namespace

std::FILE* OpenFile(const std::string& path, const char* mode) {
    std::wstring name, wideMode;
    if (!Wide(path, name) || !Wide(mode, wideMode)) {
        errno = EILSEQ;
        return nullptr;
    }
    std::FILE* file = _wfopen(name.c_str(), wideMode.c_str());
    // Windows refuses a folder as "Permission denied"; say what it is, as
    // POSIX systems do.
    if (file == nullptr && errno == EACCES) {
        const DWORD attributes = GetFileAttributesW(name.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            errno = EISDIR;
    }
    return file;
}

std::string FileErrorText(unsigned long error) {
    wchar_t* text = nullptr;
    const DWORD size = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string out;
    if (size != 0 && text != nullptr) {
        const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), nullptr, 0,
                                              nullptr, nullptr);
        if (bytes > 0) {
            out.resize(static_cast<std::size_t>(bytes));
            WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(size), out.data(), bytes,
                                nullptr, nullptr);
        }
    }
    if (text != nullptr) LocalFree(text);
    while (!out.empty() &&
           (out.back() == '\n' || out.back() == '\r' || out.back() == ' ' || out.back() == '.'))
        out.pop_back();
    return out.empty() ? "Unknown error " + std::to_string(error) : out;
}

}  // namespace brevikon::script
