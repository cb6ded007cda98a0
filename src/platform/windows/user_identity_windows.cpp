#include "platform/user_identity.h"

#include "platform/platform_error.h"
#include "platform/windows/wide_text.h"

#include <sddl.h>

#include <memory>
#include <vector>

namespace platform {
namespace {

struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

/// The TOKEN_USER of `process`'s token, or empty when it cannot be read.
std::vector<unsigned char> tokenUser(HANDLE process) {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
    const UniqueHandle token(raw);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<unsigned char> buffer(size);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    return buffer;
}

PSID sidOf(std::vector<unsigned char>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

}  // namespace

std::string currentUserId() {
    std::vector<unsigned char> user = tokenUser(GetCurrentProcess());
    if (user.empty())
        throw PlatformError("Cannot read the current user's security identifier: " +
                            windows::systemErrorText(GetLastError()));
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sidOf(user), &text))
        throw PlatformError("Cannot write the current user's security identifier: " +
                            windows::systemErrorText(GetLastError()));
    std::string result = windows::toUtf8(text);
    LocalFree(text);
    return result;
}

bool localPeerIsCurrentUser(std::intptr_t handle) {
    const auto pipe = reinterpret_cast<HANDLE>(handle);
    // Either end may ask: the peer is whichever of the pipe's two processes is not this one
    // (both are this one when a process talks to itself).
    ULONG clientId = 0;
    ULONG serverId = 0;
    if (!GetNamedPipeClientProcessId(pipe, &clientId) || !GetNamedPipeServerProcessId(pipe, &serverId))
        return false;
    const ULONG processId = serverId == GetCurrentProcessId() ? clientId : serverId;
    const UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    // Another user's process usually cannot even be opened: a stranger either way.
    if (!process) return false;
    std::vector<unsigned char> peer = tokenUser(process.get());
    std::vector<unsigned char> self = tokenUser(GetCurrentProcess());
    if (peer.empty() || self.empty()) return false;
    return EqualSid(sidOf(peer), sidOf(self)) != FALSE;
}

}  // namespace platform
