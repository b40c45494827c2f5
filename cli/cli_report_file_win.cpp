// SPDX-License-Identifier: GPL-3.0-or-later
// The report file on Windows: a new file beside the target, flushed, then
// moved over it (MoveFileEx replaces an existing report).
#include <windows.h>

#include <algorithm>
#include <string>

#include "cli/cli_file.h"
#include "cli/cli_report_file.h"
#include "cli/cli_text.h"

namespace brevikon::cli {

namespace {

// Builds the report in a temporary file and moves it over the target as the last step. The
// constructor creates that file, Commit writes, flushes, closes and moves it, and the destructor
// clears up after a Commit that failed or never came. handle_ is -1 once closed, so Commit can run
// only once.
std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    // The size counts the closing zero: "abc" gives 4, empty text 1, and a failed conversion 0.
    if (size <= 1) return {};
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), size);
    out.resize(static_cast<std::size_t>(size - 1));
    return out;
}

[[noreturn]] void Fail(const std::string& path, DWORD error) {
    throw ReportFailure(OneLine(path) +
                        ": cannot write the report: " + FileErrorText(error));
}

HANDLE Handle(std::intptr_t bits) {
    return reinterpret_cast<HANDLE>(bits);
}

}  // namespace

ReportFile::ReportFile(const std::string& path) : path_(path) {
    // A folder of that name would refuse the move only at the end.
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    // The failure value has every bit set and would pass for a folder, so it is ruled out first.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(path, ERROR_ACCESS_DENIED);
    DWORD error = ERROR_FILE_EXISTS;
    // CREATE_NEW refuses a name already taken, and the next number is tried; another error ends
    // the loop at once.
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        temp_ =
            path + ".tmp" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(attempt);
        const HANDLE file = CreateFileW(Wide(temp_).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            handle_ = reinterpret_cast<std::intptr_t>(file);
            return;
        }
        error = GetLastError();
    }
    temp_.clear();
    Fail(path, error);
}

ReportFile::~ReportFile() {
    // Closed before the delete, since the file was opened without sharing.
    if (handle_ != -1) CloseHandle(Handle(handle_));
    if (!committed_ && !temp_.empty()) DeleteFileW(Wide(temp_).c_str());
}

void ReportFile::Commit(std::string_view text) {
    const HANDLE file = Handle(handle_);
    while (!text.empty()) {
        DWORD written = 0;
        // WriteFile takes a 32-bit length, so 2.5 GiB goes out in three writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!WriteFile(file, text.data(), chunk, &written, nullptr)) Fail(path_, GetLastError());
        // Success with nothing written would otherwise loop forever.
        if (written == 0) Fail(path_, ERROR_WRITE_FAULT);
        text.remove_prefix(written);
    }
    if (!FlushFileBuffers(file)) Fail(path_, GetLastError());
    // Cleared before the close, so the destructor does not close the handle again if this fails.
    handle_ = -1;
    if (!CloseHandle(file)) Fail(path_, GetLastError());
    if (!MoveFileExW(Wide(temp_).c_str(), Wide(path_).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        Fail(path_, GetLastError());
    committed_ = true;
}

}  // namespace brevikon::cli
