#pragma once

// The helper program (child_process_helper.cpp) started by the platform tests in one of its
// roles, with its standard output on a pipe.

#include <string>

#ifdef _WIN32
#include <windows.h>
#else
#include "kevra_platform_tests_locations.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#endif

namespace {

#ifdef _WIN32

/// The helper, which lies beside this test executable.
std::wstring helperPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kevra_child_process_helper.exe";
}

/// The helper in `role` as a stand-in for the client, with its standard output on a pipe.
class Helper {
public:
    explicit Helper(const std::wstring& role) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&m_output, &writeEnd, &inherit, 0)) return;
        SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = writeEnd;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        const std::wstring program = helperPath();
        std::wstring commandLine = L"\"" + program + L"\" " + role;
        PROCESS_INFORMATION process{};
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                           &startup, &process)) {
            m_process = process.hProcess;
            CloseHandle(process.hThread);
        }
        CloseHandle(writeEnd);
    }
    ~Helper() {
        kill();
        if (m_output) CloseHandle(m_output);
        if (m_process) CloseHandle(m_process);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    [[nodiscard]] bool started() const { return m_process != nullptr; }
    /// The next line of its output (and its copy's); empty at the end.
    std::string line() {
        std::string text;
        char c = 0;
        DWORD read = 0;
        while (ReadFile(m_output, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
            if (c != '\r') text += c;
        }
        return text;
    }
    /// Killed, as a client can be: nothing of it runs to its end.
    void kill() {
        if (m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            WaitForSingleObject(m_process, 10000);
        }
    }

private:
    HANDLE m_process = nullptr;
    HANDLE m_output = nullptr;
};

#else

class Helper {
public:
    explicit Helper(const char* role) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
        char* const argv[] = {const_cast<char*>(kevraChildProcessHelper), const_cast<char*>(role), nullptr};
        if (posix_spawn(&m_pid, kevraChildProcessHelper, &actions, nullptr, argv, environ) != 0) m_pid = 0;
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
        m_output = pipeEnds[0];
    }
    ~Helper() {
        kill();
        if (m_output >= 0) close(m_output);
    }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    std::string line() {
        std::string text;
        char c = 0;
        while (read(m_output, &c, 1) == 1 && c != '\n') text += c;
        return text;
    }
    void kill() {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
};

#endif

}  // namespace
