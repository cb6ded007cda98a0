// A stand-in for the client in the child-process tests. Roles, the first argument:
//
//   sleep    writes "awake" as a line to standard output, then sleeps a minute
//   tied     starts a copy of itself in the role "sleep", tied to this process the way the client
//            ties its PowerShell children (created suspended and adopted on Windows, ended with
//            its parent elsewhere), writes the copy's process id as a line and sleeps until killed
//   untied   the same without the tie, to show that the tie is what ends the copy
//   listen   listens on a TCP port of 127.0.0.1 (the second argument, or a free one), writes its
//            number as a line, then sleeps a minute: a program that holds a port the client wants
//
// The copy inherits standard output, so the test sees that it really runs.

#include "platform/child_process.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <thread>

#ifdef _WIN32
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <climits>
#endif

namespace {

void sleepAMinute() {
    std::this_thread::sleep_for(std::chrono::minutes(1));
}

/// Listens on `port` (0: one the system picks) and returns its number; 0 when that fails.
int listenOn(int port) {
#ifdef _WIN32
    WSADATA data{};
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return 0;
    using Length = int;
#else
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) return 0;
    // Connections of an earlier test on the same port may still be winding down.
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    using Length = socklen_t;
#endif
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port));
    Length length = sizeof address;
    if (bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener, 4) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    // Left open: the process holds the port until it ends.
    return ntohs(address.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const std::string role = argv[1];
    if (role == "sleep") {
        std::printf("awake\n");
        std::fflush(stdout);
        sleepAMinute();
        return 0;
    }
    if (role == "listen") {
        const int port = listenOn(argc > 2 ? std::atoi(argv[2]) : 0);
        if (port == 0) return 3;
        std::printf("%d\n", port);
        std::fflush(stdout);
        sleepAMinute();
        return 0;
    }
    if (role != "tied" && role != "untied") return 2;
    const bool tie = role == "tied";
#ifdef _WIN32
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return 3;
    std::wstring commandLine = L"\"" + std::wstring(self, length) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child{};
    const DWORD flags = tie && platform::childrenStartSuspended() ? CREATE_SUSPENDED : 0;
    if (!CreateProcessW(self, commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup,
                        &child)) {
        return 3;
    }
    if (tie) {
        try {
            platform::adoptSuspendedChild(child.dwProcessId);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            TerminateProcess(child.hProcess, 1);
            return 4;
        }
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    std::printf("%lu\n", static_cast<unsigned long>(child.dwProcessId));
#else
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return 3;
    self[length] = '\0';
    const int parent = static_cast<int>(getpid());
    const pid_t child = fork();
    if (child < 0) return 3;
    if (child == 0) {
        if (tie) platform::endWithParent(parent);
        execl(self, self, "sleep", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::printf("%d\n", static_cast<int>(child));
#endif
    std::fflush(stdout);
    sleepAMinute();
    return 0;
}
