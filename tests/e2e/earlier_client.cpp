// A stand-in for a client of an earlier version under Wine, for the setup program's test: it
// shows a top-level window titled with the product's name and holds a file open without sharing
// it, as a running client holds its libraries, but it creates no named object (versions before
// it did not). WM_CLOSE ends it, the way the client closes. With --no-window it shows nothing and
// ignores everyone: another program that holds a file the setup program must replace.
//
//   kevra-earlier-client <file to hold> [--no-window]
//
// Writes "holding" as a line once the file is held.
#include "build_settings.h"

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        DestroyWindow(window);
        return 0;
    }
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr || count < 2) {
        std::fprintf(stderr, "usage: kevra-earlier-client <file to hold> [--no-window]\n");
        return 2;
    }
    const std::wstring path = arguments[1];
    const bool window = !(count > 2 && std::wstring(arguments[2]) == L"--no-window");
    LocalFree(arguments);

    // Read access only and no sharing for writers: nobody may replace it while it is held.
    const HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "cannot hold the file (error %lu)\n", GetLastError());
        return 3;
    }
    if (!window) {
        std::printf("holding\n");
        std::fflush(stdout);
        Sleep(INFINITE);
    }

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"KevraEarlierClient";
    RegisterClassW(&windowClass);
    const HWND shown = CreateWindowExW(0, windowClass.lpszClassName, settings::productNameWide,
                                       WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 400, 650, nullptr,
                                       nullptr, windowClass.hInstance, nullptr);
    if (shown == nullptr) return 4;
    ShowWindow(shown, SW_SHOWNORMAL);
    std::printf("holding\n");
    std::fflush(stdout);

    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    CloseHandle(held);
    return 0;
}
