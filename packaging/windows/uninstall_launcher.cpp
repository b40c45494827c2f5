// SPDX-License-Identifier: GPL-3.0-or-later
// uninstall.exe of a Brevikon installation. The uninstaller proper is
// uninstall.dat beside it (an NSIS uninstaller, written by brevikon.nsi). As
// an NSIS uninstaller does itself, this runs a copy of it from the temporary
// folder on the installation (_?=FOLDER), so that the installation's files
// are free to be removed; unlike it, this waits for the copy and ends with
// its status, so that "uninstall.exe /S" tells a deployment the real outcome:
// 0 removed, 1 cancelled, 2 refused or failed. While this waits, the
// uninstaller moves this program's file (which Windows lets a running
// program's file be, unlike deleted) out of the folder.
#include <windows.h>

#include <string>

namespace {

constexpr int kFailed = 2;  // what an NSIS uninstaller ends with when it stops

// The command line's arguments after the program's name, as they were
// written: the name is skipped as CommandLineToArgvW reads it.
std::wstring Arguments() {
    const wchar_t* p = GetCommandLineW();
    if (*p == L'"') {
        ++p;
        while (*p != L'\0' && *p != L'"') ++p;
        if (*p == L'"') ++p;
    } else {
        while (*p != L'\0' && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

bool Silent(const std::wstring& args) {
    std::size_t at = 0;
    while ((at = args.find(L"/S", at)) != std::wstring::npos) {
        const bool starts = at == 0 || args[at - 1] == L' ' || args[at - 1] == L'\t';
        const std::size_t end = at + 2;
        const bool ends = end == args.size() || args[end] == L' ' || args[end] == L'\t';
        if (starts && ends) return true;
        at = end;
    }
    return false;
}

std::wstring ModuleFolder() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    path.resize(n);
    const std::size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// A new folder of its own in the temporary folder.
std::wstring NewTemporaryFolder() {
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (n == 0 || n > MAX_PATH) return {};
    for (unsigned attempt = 0; attempt < 1000; ++attempt) {
        const std::wstring folder = std::wstring(temp) + L"brevikon-uninstall-" +
                                    std::to_wstring(GetCurrentProcessId()) + L"-" +
                                    std::to_wstring(attempt);
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
    return {};
}

int Refuse(const std::wstring& args, const wchar_t* text) {
    if (!Silent(args)) MessageBoxW(nullptr, text, L"Brevikon Uninstall", MB_OK | MB_ICONSTOP);
    return kFailed;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring args = Arguments();
    const std::wstring folder = ModuleFolder();
    const std::wstring uninstaller = folder + L"\\uninstall.dat";
    if (folder.empty() || GetFileAttributesW(uninstaller.c_str()) == INVALID_FILE_ATTRIBUTES)
        return Refuse(args, L"The uninstaller of this installation (uninstall.dat) is missing: "
                            L"nothing was changed.");
    const std::wstring temp = NewTemporaryFolder();
    const std::wstring copy = temp + L"\\uninstall.exe";
    if (temp.empty() || !CopyFileW(uninstaller.c_str(), copy.c_str(), TRUE)) {
        if (!temp.empty()) RemoveDirectoryW(temp.c_str());
        return Refuse(args, L"The uninstaller could not be copied to the temporary folder: "
                            L"nothing was changed.");
    }
    // _?= names the installation and must come last.
    std::wstring command = L"\"" + copy + L"\" " + args + (args.empty() ? L"" : L" ") + L"_?=" + folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    DWORD status = kFailed;
    if (CreateProcessW(copy.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       temp.c_str(), &startup, &process)) {
        CloseHandle(process.hThread);
        WaitForSingleObject(process.hProcess, INFINITE);
        if (!GetExitCodeProcess(process.hProcess, &status)) status = kFailed;
        CloseHandle(process.hProcess);
    }
    DeleteFileW(copy.c_str());
    RemoveDirectoryW(temp.c_str());
    return static_cast<int>(status);
}
