/*
 * Checks that a child tied to its parent ends when the parent is killed, that an untied one lives
 * on, and where the PowerShell path points. The process tests run a chain: the test starts a
 * helper, the helper starts a copy of itself, and startCopy reads the copy's id from the pipe they
 * share. A Process must be made from that id before the helper is killed, because it is the test's
 * hold on the copy once the parent is gone. Its destructor ends a copy that is still running.
 */
#include "platform/child_process.h"

#include "helper_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <fstream>
#endif

namespace {

using namespace std::chrono_literals;

#ifdef _WIN32

class Process {
public:
    // SYNCHRONIZE is needed for the wait in endsWithin, PROCESS_TERMINATE for the destructor. A
    // failed open leaves a null handle, which opened() reports.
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
        // The copy is a grandchild of the test, so waitpid cannot wait for it and its state is
        // polled instead. With 0ms a running copy gives false at once, without a sleep.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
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
        // The name stands in parentheses and may itself hold spaces or a ")", so the last one is
        // searched for. In "42 (a) b) S 1" the state letter S is two characters after it.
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
    // The helper writes the id and its copy writes "awake" to the same pipe, so the two lines may
    // come in either order. If one is missing the result is 0.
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
    // Without this check before the kill, a copy that died early by itself would pass for a
    // working tie.
    EXPECT_FALSE(copy.endsWithin(0ms)) << "the tied copy ended before its parent";

    client.kill();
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
    // Keeps the subtraction in the next line from wrapping round when the path is shorter than the
    // suffix.
    ASSERT_GT(path.size(), suffix.size());
    EXPECT_EQ(path.substr(path.size() - suffix.size()), suffix);
    // The system folder is plain ASCII on every Windows.
    EXPECT_EQ(path.substr(0, length), std::string(folder, folder + length));
#else
    EXPECT_TRUE(path.empty());
#endif
}

}  // namespace
