/*
 * Checks that a tied child dies when its parent is killed, that an untied one lives on, and which
 * PowerShell path the platform code gives. The helper program plays the parent with its output on
 * a pipe, and the copy it starts writes to the same pipe. startCopy reads both their lines to
 * learn the copy's id and that it runs; Process then watches the copy by that id while the test
 * kills the Helper. Helper and Process come in a Windows and a POSIX form with the same methods,
 * so the tests themselves are shared.
 */
#include "platform/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include "kevra_platform_tests_locations.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#endif

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32

/// The helper, which lies beside this test executable.
std::wstring helperPath() {
    wchar_t self[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path(self, length);
    // The + 1 keeps the separator: `C:\t\tests.exe` is cut to `C:\t\`. Without a separator, npos +
    // 1 wraps to 0 and the bare file name remains.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"kevra_child_process_helper.exe";
}

/// The helper in `role` as a stand-in for the client, with its standard output on a pipe.
class Helper {
public:
    explicit Helper(const std::wstring& role) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE writeEnd = nullptr;
        if (!CreatePipe(&m_output, &writeEnd, &inherit, 0)) return;
        // Both ends were created inheritable; the helper needs the write end alone, so the read
        // end is taken back before the process starts.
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
        // While this process held a write end, ReadFile in line() would block instead of reporting
        // the end once the helper and its copy are gone.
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
        // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
        while (ReadFile(m_output, &c, 1, &read, nullptr) && read == 1 && c != '\n') {
            if (c != '\r') text += c;
        }
        return text;
    }
    /// Killed, as a client can be: nothing of it runs to its end.
    void kill() {
        // The zero timeout merely asks whether the process still runs, so the destructor's call
        // after a test's own kill() does nothing.
        if (m_process && WaitForSingleObject(m_process, 0) == WAIT_TIMEOUT) {
            TerminateProcess(m_process, 1);
            // TerminateProcess returns before the process has ended, so the wait makes the
            // parent's death a fact before the test looks at the copy.
            WaitForSingleObject(m_process, 10000);
        }
    }

private:
    HANDLE m_process = nullptr;
    HANDLE m_output = nullptr;
};

// Watches a process this test did not start itself, and ends it on destruction so that a surviving
// copy does not sleep on after the test.
class Process {
public:
    explicit Process(unsigned long id) : m_handle(OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id)) {}
    ~Process() {
        if (m_handle) {
            TerminateProcess(m_handle, 1);
            CloseHandle(m_handle);
        }
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    [[nodiscard]] bool opened() const { return m_handle != nullptr; }
    /// Whether it has ended within `timeout`.
    [[nodiscard]] bool endsWithin(std::chrono::milliseconds timeout) const {
        return WaitForSingleObject(m_handle, static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
    }

private:
    HANDLE m_handle;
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
        // posix_spawn returns its error instead of setting errno; the id is put back to 0 because
        // started() and kill() rely on it.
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
        // Reaps the helper; clearing the id afterwards keeps a second kill() from signalling a
        // process that has since received the same id.
        waitpid(m_pid, nullptr, 0);
        m_pid = 0;
    }

private:
    pid_t m_pid = 0;
    int m_output = -1;
};

class Process {
public:
    explicit Process(unsigned long id) : m_pid(static_cast<pid_t>(id)) {}
    ~Process() {
        if (!gone()) ::kill(m_pid, SIGKILL);
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    [[nodiscard]] bool opened() const { return m_pid > 0 && !gone(); }
    [[nodiscard]] bool endsWithin(std::chrono::milliseconds timeout) const {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        // The copy is the helper's child, not ours, so waitpid cannot wait for it and its state is
        // polled. Checking before the deadline gives even a 0ms timeout one look.
        while (!gone()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    /// Ended, or only waiting to be reaped by whoever adopted it.
    [[nodiscard]] bool gone() const {
        std::ifstream stat("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text;
        if (!std::getline(stat, text)) return true;
        // The line reads `42 (name) S ...`, and the name may itself hold spaces or parentheses, so
        // the last `)` marks its end and the state letter stands two further on.
        const auto afterName = text.rfind(')');
        return afterName == std::string::npos || afterName + 2 >= text.size() || text[afterName + 2] == 'Z';
    }

    pid_t m_pid;
};

#endif

/// Starts the helper in `role` and returns the id of the copy it started, once the copy runs.
unsigned long startCopy(Helper& helper) {
    unsigned long id = 0;
    bool awake = false;
    // The parent's id and the copy's "awake" come from two processes, so either may arrive first.
    // If one is missing, line() gives an empty text and the result is 0.
    for (int i = 0; i < 2; ++i) {
        const std::string text = helper.line();
        if (text == "awake") {
            awake = true;
        } else if (!text.empty()) {
            id = std::stoul(text);
        }
    }
    return awake ? id : 0;
}

#ifdef _WIN32
#define KEVRA_ROLE(name) L##name
#else
#define KEVRA_ROLE(name) name
#endif

TEST(ChildProcess, ATiedChildEndsWithAKilledParent) {
    Helper client(KEVRA_ROLE("tied"));
    ASSERT_TRUE(client.started());
    const unsigned long id = startCopy(client);
    ASSERT_NE(id, 0u) << "the tied copy did not report running";
    const Process copy(id);
    ASSERT_TRUE(copy.opened());
    // Shows that the copy was still alive beforehand, so that its end below can be put down to the
    // kill.
    EXPECT_FALSE(copy.endsWithin(0ms)) << "the tied copy ended before its parent";

    client.kill();
    // Ten seconds is well below the minute the copy sleeps, so a copy that simply finished cannot
    // pass for a tied one.
    EXPECT_TRUE(copy.endsWithin(10s)) << "the tied copy outlived its killed parent";
}

TEST(ChildProcess, AnUntiedChildOutlivesItsParent) {
    // The counter-check: without the tie, the copy lives on.
    Helper client(KEVRA_ROLE("untied"));
    ASSERT_TRUE(client.started());
    const unsigned long id = startCopy(client);
    ASSERT_NE(id, 0u);
    const Process copy(id);
    ASSERT_TRUE(copy.opened());
    client.kill();
    EXPECT_FALSE(copy.endsWithin(1s));
}

TEST(ChildProcess, PowershellComesFromTheSystemFolderOnWindowsOnly) {
    const std::string path = platform::systemPowershellPath();
#ifdef _WIN32
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    ASSERT_GT(length, 0u);
    const std::string suffix = "\\WindowsPowerShell\\v1.0\\powershell.exe";
    // Keeps the subtraction below from wrapping around on a short path.
    ASSERT_GT(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
    // The system folder is plain ASCII on every Windows.
    EXPECT_EQ(path.substr(0, length), std::string(folder, folder + length));
#else
    EXPECT_TRUE(path.empty());
#endif
}

}  // namespace
