// kevra-uninstall: what the uninstall entry of the setup program runs, so that whoever runs it
// waits for the whole removal and learns its result. The uninstaller itself (uninstall.exe,
// made by NSIS) cannot give both: started from the program folder it copies itself into the
// temporary folder, starts the copy and ends at once; run in place ("_?=<folder>") it holds its
// own file open to the end, so neither the file nor the folder can go.
//
// This program copies the uninstaller beside it into a folder of its own in the temporary
// folder, runs the copy for the program folder ("_?=<folder>", after this program's own
// arguments: /S, /KEEPDATA), waits for it, removes the copy and ends with the copy's exit code.
// The copy removes the program folder with this program's file in it: a running program's file
// cannot be deleted, but it can be moved within its volume, and the copy moves it into the
// temporary folder (or, on another volume, beside the program folder). Its own working folder is
// the temporary folder from its first step, whatever folder it was started in.
// Exit code: the uninstaller's (see installer/kevra-vpn.nsi), or 4 when it could not be started.
#include "build_settings.h"

#include <windows.h>

#include <string>

namespace {

constexpr int kCannotStart = 4;

std::wstring ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

/// The arguments of this program's command line as they were written: everything after the
/// program's own name.
std::wstring ownArguments() {
    const wchar_t* line = GetCommandLineW();
    if (*line == L'"') {
        ++line;
        while (*line != L'\0' && *line != L'"') ++line;
        if (*line == L'"') ++line;
    } else {
        while (*line != L'\0' && *line != L' ' && *line != L'\t') ++line;
    }
    while (*line == L' ' || *line == L'\t') ++line;
    return line;
}

bool silent(const std::wstring& arguments) {
    const std::wstring padded = L" " + arguments + L" ";
    return padded.find(L" /S ") != std::wstring::npos;
}

int cannotStart(const std::wstring& arguments) {
    if (!silent(arguments)) {
        const std::wstring text = std::wstring(L"Не удалось запустить программу удаления ") +
                                  settings::productNameWide + L" (uninstall.exe).";
        MessageBoxW(nullptr, text.c_str(), settings::productNameWide, MB_OK | MB_ICONERROR);
    }
    return kCannotStart;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    const std::wstring arguments = ownArguments();
    const std::wstring self = ownPath();
    const std::size_t slash = self.find_last_of(L'\\');
    if (slash == std::wstring::npos) return cannotStart(arguments);
    const std::wstring folder = self.substr(0, slash);

    wchar_t temporary[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    if (length == 0 || length > MAX_PATH) return cannotStart(arguments);
    // First of all out of the program folder: started by a double-click in Explorer, this
    // program's working folder is the program folder, and a working folder cannot be removed.
    SetCurrentDirectoryW(temporary);
    // A folder of this run's own, so that two runs never share a copy.
    const std::wstring workFolder =
        std::wstring(temporary) + L"kevra-vpn-uninstall-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(workFolder.c_str(), nullptr);
    const std::wstring copy = workFolder + L"\\uninstall.exe";
    if (!CopyFileW((folder + L"\\uninstall.exe").c_str(), copy.c_str(), FALSE)) {
        RemoveDirectoryW(workFolder.c_str());
        return cannotStart(arguments);
    }

    // "_?=" comes last: the uninstaller takes the rest of the line as the folder.
    std::wstring commandLine = L"\"" + copy + L"\"";
    if (!arguments.empty()) commandLine += L" " + arguments;
    commandLine += L" _?=" + folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Started in the work folder: a process's working folder cannot be removed.
    if (!CreateProcessW(copy.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        workFolder.c_str(), &startup, &process)) {
        DeleteFileW(copy.c_str());
        RemoveDirectoryW(workFolder.c_str());
        return cannotStart(arguments);
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = kCannotStart;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);

    DeleteFileW(copy.c_str());
    RemoveDirectoryW(workFolder.c_str());
    return static_cast<int>(code);
}
