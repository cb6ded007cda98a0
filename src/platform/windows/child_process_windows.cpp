#include "platform/child_process.h"

#include "platform/platform_error.h"
#include "platform/windows/wide_text.h"

// windows.h first: the other system headers build on its types.
#include <windows.h>

#include <tlhelp32.h>

namespace platform {

namespace {

/// The job every child of the client joins. Created once and never closed by us: the system
/// closes our only handle when this process ends, and the job then kills what is left in it.
/// The handle is not inheritable, so no child can keep the job open after us.
struct ClientJob {
    HANDLE handle = nullptr;
    DWORD error = ERROR_SUCCESS;
};

ClientJob createClientJob() {
    ClientJob job;
    job.handle = CreateJobObjectW(nullptr, nullptr);
    if (job.handle == nullptr) {
        job.error = GetLastError();
        return job;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(job.handle, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        job.error = GetLastError();
        CloseHandle(job.handle);
        job.handle = nullptr;
    }
    return job;
}

const ClientJob& clientJob() {
    static const ClientJob job = createClientJob();
    return job;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : m_handle(handle) {}
    ~Handle() {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool valid() const { return m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

[[noreturn]] void fail(const std::string& what, DWORD error) {
    throw PlatformError(what + ": " + windows::systemErrorText(error));
}

/// Resumes the threads of a process created suspended (its first thread, in practice).
void resumeThreadsOf(DWORD processId) {
    const Handle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.valid()) fail("Cannot list the threads of the child process", GetLastError());
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    bool resumed = false;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID != processId) continue;
        const Handle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread.valid()) fail("Cannot open the thread of the child process", GetLastError());
        if (ResumeThread(thread.get()) == static_cast<DWORD>(-1)) {
            fail("Cannot resume the child process", GetLastError());
        }
        resumed = true;
    }
    if (!resumed) throw PlatformError("The child process has no thread to resume");
}

}  // namespace

std::string systemPowershellPath() {
    wchar_t folder[MAX_PATH + 1];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) fail("Cannot read the system folder", GetLastError());
    return windows::toUtf8(std::wstring(folder, length) + L"\\WindowsPowerShell\\v1.0\\powershell.exe");
}

bool childrenStartSuspended() {
    return true;
}

void adoptSuspendedChild(std::uint32_t processId) {
    const ClientJob& job = clientJob();
    if (job.handle == nullptr) fail("Cannot create the job object for child processes", job.error);
    const Handle process(OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, processId));
    if (!process.valid()) fail("Cannot open the child process", GetLastError());
    if (!AssignProcessToJobObject(job.handle, process.get())) {
        fail("Cannot put the child process into the client's job", GetLastError());
    }
    resumeThreadsOf(processId);
}

}  // namespace platform
