// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <tlhelp32.h>
#include <sddl.h>
// clang-format on

#include "platform/local_port.h"

#include "platform/windows/wide_text.h"

#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace platform {

namespace {

/// Keeps Winsock started for as long as the process runs: the first use starts it.
bool winsockReady() {
    static const bool ready = [] {
        WSADATA data{};
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

/// The processes listening on `port` in the system's table for one address family.
template <typename Table>
std::vector<DWORD> listenersOf(ULONG family, int port) {
    std::vector<DWORD> owners;
    ULONG size = 0;
    std::vector<unsigned char> buffer;
    DWORD result = ERROR_INSUFFICIENT_BUFFER;
    // The table may grow between the two calls; a few tries cover that.
    for (int attempt = 0; attempt < 4 && result == ERROR_INSUFFICIENT_BUFFER; ++attempt) {
        buffer.resize(size);
        result = GetExtendedTcpTable(buffer.empty() ? nullptr : buffer.data(), &size, FALSE, family,
                                     TCP_TABLE_OWNER_PID_LISTENER, 0);
    }
    if (result != NO_ERROR || buffer.empty()) return owners;
    const auto* table = reinterpret_cast<const Table*>(buffer.data());
    const u_short wanted = htons(static_cast<u_short>(port));
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        if (static_cast<u_short>(table->table[i].dwLocalPort) == wanted)
            owners.push_back(table->table[i].dwOwningPid);
    }
    return owners;
}

/// The image name of a process from a snapshot of all processes: the system tells it for every
/// process, also those of other users, which cannot be opened.
std::wstring imageNameOf(DWORD pid) {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return {};
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    std::wstring name;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == pid) {
            name = entry.szExeFile;
            break;
        }
    }
    CloseHandle(snapshot);
    return name;
}

/// The user a process runs as, as a SID text; nothing when it cannot be opened.
std::optional<std::wstring> userOf(DWORD pid) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process) return std::nullopt;
    std::optional<std::wstring> user;
    HANDLE token = nullptr;
    if (OpenProcessToken(process, TOKEN_QUERY, &token)) {
        DWORD size = 0;
        GetTokenInformation(token, TokenUser, nullptr, 0, &size);
        std::vector<unsigned char> buffer(size);
        if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
                user = text;
                LocalFree(text);
            }
        }
        CloseHandle(token);
    }
    CloseHandle(process);
    return user;
}

bool sameName(std::wstring a, std::wstring b) {
    for (auto& c : a) c = static_cast<wchar_t>(std::towlower(c));
    for (auto& c : b) c = static_cast<wchar_t>(std::towlower(c));
    return a == b;
}

/// Whether `pid` runs as another user than this process, told by the processes' tokens. A process
/// that cannot even be queried is another user's: this user's own processes always can be.
bool runsAsAnotherUser(DWORD pid) {
    const std::optional<std::wstring> mine = userOf(GetCurrentProcessId());
    if (!mine) return false;
    const std::optional<std::wstring> theirs = userOf(pid);
    return !theirs || *theirs != *mine;
}

}  // namespace

bool canListenOnLoopback(int port) {
    if (!winsockReady()) return true;  // the core will tell what is wrong
    const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listener == INVALID_SOCKET) return true;
    // No SO_REUSEADDR, which on Windows would let the bind share a port that another program
    // holds; connections winding down (TIME_WAIT) do not keep a plain bind out on Windows.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
                      listen(listener, 1) == 0;
    closesocket(listener);
    return free;
}

std::optional<PortHolder> findPortHolder(int port, const std::string& clientProgramName) {
    try {
        std::vector<DWORD> owners = listenersOf<MIB_TCPTABLE_OWNER_PID>(AF_INET, port);
        for (DWORD owner : listenersOf<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port)) owners.push_back(owner);
        if (owners.empty()) return std::nullopt;
        const DWORD pid = owners.front();
        PortHolder holder;
        holder.processId = pid;
        holder.thisProcess = pid == GetCurrentProcessId();
        // The System process (4) and the idle one (0) hold ports for the kernel's own services.
        const std::wstring image = pid > 4 ? imageNameOf(pid) : std::wstring();
        holder.programName = windows::toUtf8(image);
        const std::wstring client = windows::toWide(clientProgramName, "The client's program name");
        holder.otherUsersClient = !holder.thisProcess && !image.empty() && !client.empty() &&
                                  sameName(image, client) && runsAsAnotherUser(pid);
        return holder;
    } catch (...) {
        return PortHolder{};
    }
}

std::string ownProgramName() {
    try {
        std::wstring path(MAX_PATH, L'\0');
        for (;;) {
            const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
            if (length == 0) return {};
            if (length < path.size()) {
                path.resize(length);
                break;
            }
            path.resize(path.size() * 2);
        }
        const auto slash = path.find_last_of(L"\\/");
        return windows::toUtf8(slash == std::wstring::npos ? path : path.substr(slash + 1));
    } catch (...) {
        return {};
    }
}

}  // namespace platform
