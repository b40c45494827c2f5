// SPDX-License-Identifier: GPL-3.0-or-later
// The report file on Windows: a new file beside the target, flushed, then
// moved over it (MoveFileEx replaces an existing report). A temporary file
// is opened without sharing while it is written, so a later run can delete
// only the ones a killed run left. A run holds its report through a file
// beside it, "FILE.lock", made new, open without sharing and deleted when
// closed: a second run cannot open it while the first lives, and Windows
// closes (and so deletes) it however the first ends. A "FILE.lock" that is
// there already is held the same way and left in place.
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "script/console.h"
#include "script/file.h"
#include "script/report_file.h"
#include "script/text.h"

namespace brevikon::script {

namespace {

std::wstring Wide(const std::string& utf8) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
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

std::string Folder(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? "." : path.substr(0, slash + 1);
}

DWORD WriteAll(HANDLE file, std::string_view text) {
    while (!text.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        if (!WriteFile(file, text.data(), chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        text.remove_prefix(written);
    }
    return 0;
}

bool Identify(HANDLE file, BY_HANDLE_FILE_INFORMATION& info) {
    return file != INVALID_HANDLE_VALUE && GetFileInformationByHandle(file, &info);
}

}  // namespace

bool ReportFile::NamesStandardOutput(const std::string& path) {
    if (path == "-") return true;
    // The file standard output is open on, when it is a file: the same
    // volume and file index as the path names.
    const HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    BY_HANDLE_FILE_INFORMATION mine {}, theirs {};
    if (!Identify(out, mine)) return false;
    const HANDLE named = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    const bool same = Identify(named, theirs) &&
                      mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
                      mine.nFileIndexHigh == theirs.nFileIndexHigh &&
                      mine.nFileIndexLow == theirs.nFileIndexLow;
    if (named != INVALID_HANDLE_VALUE) CloseHandle(named);
    return same;
}

ReportFile::ReportFile(const std::string& path) : given_(path), path_(path) {
    if (NamesStandardOutput(path)) {
        fd_ = 1;
        straight_ = true;
        return;
    }
    const DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
        Fail(path, ERROR_ACCESS_DENIED);
    // A device (NUL, COM1, CON) is written straight.
    const HANDLE probe = CreateFileW(Wide(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     nullptr, OPEN_EXISTING, 0, nullptr);
    if (probe != INVALID_HANDLE_VALUE) {
        straight_ = GetFileType(probe) != FILE_TYPE_DISK;
        CloseHandle(probe);
        return;
    }
    const DWORD folder = GetFileAttributesW(Wide(Folder(path)).c_str());
    if (folder == INVALID_FILE_ATTRIBUTES) Fail(path, GetLastError());
    if (!(folder & FILE_ATTRIBUTE_DIRECTORY)) Fail(path, ERROR_DIRECTORY);
}

ReportFile::~ReportFile() {
    if (held_ != -1) CloseHandle(reinterpret_cast<HANDLE>(held_));
}

void ReportFile::Hold() {
    if (straight_) return;
    // One name for the file, however it was spelled: full, and long where
    // the folder has short names.
    std::wstring name = Wide(path_);
    if (const DWORD size = GetFullPathNameW(name.c_str(), 0, nullptr, nullptr); size > 0) {
        std::wstring full(size, L'\0');
        const DWORD got = GetFullPathNameW(name.c_str(), size, full.data(), nullptr);
        if (got > 0 && got < size) name.assign(full.data(), got);
    }
    if (const DWORD size = GetLongPathNameW(name.c_str(), nullptr, 0); size > 0) {
        std::wstring longName(size, L'\0');
        const DWORD got = GetLongPathNameW(name.c_str(), longName.data(), size);
        if (got > 0 && got < size) name.assign(longName.data(), got);
    }
    // The lock file is made new and deleted when closed. A file of that name
    // that is there already is held as it is and never deleted: a user's own
    // file (or one a power cut left). A lock file that the run before this
    // one has just closed is still being deleted for a moment: opening it is
    // denied until it is gone.
    const std::wstring lockName = name + L".lock";
    HANDLE lock = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    for (int attempt = 0; attempt < 50; ++attempt) {
        lock = CreateFileW(lockName.c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        error = lock == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
            lock = CreateFileW(lockName.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                               nullptr);
            error = lock == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            if (error == ERROR_FILE_NOT_FOUND) continue;  // gone meanwhile: made anew
        }
        if (error != ERROR_ACCESS_DENIED) break;
        Sleep(20);
    }
    if (error == ERROR_SHARING_VIOLATION)
        throw ReportBusy(OneLine(given_) +
                         ": another run is writing its report there; this one is not "
                         "started (name another file, or wait for that run to end)");
    if (lock == INVALID_HANDLE_VALUE) Fail(given_, error);
    held_ = reinterpret_cast<std::intptr_t>(lock);
}

bool ReportFile::IsFile(const std::string& other) const {
    if (straight_) return false;
    const HANDLE mine = CreateFileW(Wide(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    const HANDLE theirs =
        other == "-" ? GetStdHandle(STD_INPUT_HANDLE)
                     : CreateFileW(Wide(other).c_str(), 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION a{}, b{};
    const bool same = Identify(mine, a) && Identify(theirs, b) &&
                      a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
                      a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
    if (mine != INVALID_HANDLE_VALUE) CloseHandle(mine);
    if (other != "-" && theirs != INVALID_HANDLE_VALUE) CloseHandle(theirs);
    return same;
}

void ReportFile::RemoveLeftovers() const {
    if (straight_) return;
    WIN32_FIND_DATAW found{};
    const HANDLE search = FindFirstFileW(Wide(path_ + ".tmp*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    const std::wstring folder = Wide(Folder(path_));
    do {
        // A file a running program still writes is open without sharing:
        // deleting it fails.
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            DeleteFileW((folder + found.cFileName).c_str());
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

void ReportFile::Put(std::string_view text) {
    if (straight_) {
        if (fd_ == 1) {
            if (const int error = WriteStandardOutput(text))
                throw ReportFailure(OneLine(given_) +
                                    ": cannot write the report: " + std::strerror(error));
            return;
        }
        const HANDLE file = CreateFileW(Wide(path_).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) Fail(given_, GetLastError());
        const DWORD error = WriteAll(file, text);
        CloseHandle(file);
        if (error) Fail(given_, error);
        return;
    }
    std::string temp;
    HANDLE file = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_FILE_EXISTS;
    for (unsigned attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp%06lX",
                      static_cast<unsigned long>((GetCurrentProcessId() * 100 + attempt) & 0xFFFFFF));
        temp = path_ + suffix;
        file = CreateFileW(Wide(temp).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    }
    if (file == INVALID_HANDLE_VALUE) Fail(given_, error);
    error = WriteAll(file, text);
    if (!error && !FlushFileBuffers(file)) error = GetLastError();
    CloseHandle(file);
    if (!error && !MoveFileExW(Wide(temp).c_str(), Wide(path_).c_str(),
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        error = GetLastError();
    if (error) {
        DeleteFileW(Wide(temp).c_str());
        Fail(given_, error);
    }
}

void ReportFile::Withdraw() const {
    if (!straight_) DeleteFileW(Wide(path_).c_str());
}

}  // namespace brevikon::script
