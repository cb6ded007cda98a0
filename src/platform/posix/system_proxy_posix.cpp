#include "platform/system_proxy.h"

// The client switches only the Windows proxy setting; there is nothing of it to read or to
// announce here.

namespace platform {

SystemProxyState systemProxyState(const std::string&) {
    return SystemProxyState::Unknown;
}

void announceProxySettingsChanged() {}

}  // namespace platform
