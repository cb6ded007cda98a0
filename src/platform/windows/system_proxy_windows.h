#pragma once

#include "platform/system_proxy.h"

#include <windows.h>

#include <string>

namespace platform::windows {

/// Where the current user's proxy values live; tests point the reader at a key of their own.
struct ProxyRegistryKey {
    HKEY root = HKEY_CURRENT_USER;
    std::string path = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
};

/// The reader behind `platform::systemProxyState`, on any key shaped like Internet Settings.
[[nodiscard]] SystemProxyState readSystemProxyState(const ProxyRegistryKey& key, const std::string& address);

}  // namespace platform::windows
