#include "platform/running_client.h"

#include "build_settings.h"
#include "platform/user_identity.h"
#include "platform/windows/wide_text.h"

#include <string>

namespace platform {

void markRunningClient() noexcept {
    try {
        const std::string owner = std::string(settings::applicationName) + "-" + currentUserId();
        const std::wstring name = L"Local\\" + windows::toWide(owner, "The user's SID");
        // Not owned, only held: the object lives while a process holds a handle to it. The handle
        // is never closed; the system closes it when the process ends, whichever way it ends.
        CreateMutexW(nullptr, FALSE, name.c_str());
    } catch (...) {
        // Without the mark the client runs all the same; only the setup program does not see it.
    }
}

}  // namespace platform
