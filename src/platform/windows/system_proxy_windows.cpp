#include "platform/windows/system_proxy_windows.h"

#include "platform/platform_error.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

#include <wininet.h>

namespace platform::windows {

SystemProxyState readSystemProxyState(const ProxyRegistryKey& where, const std::string& address) {
    try {
        const auto key = RegistryKey::openIfPresent(where.root, where.path);
        // No Internet Settings at all: no proxy is set.
        if (!key) return SystemProxyState::elsewhere;

        const RegistryKey::Value enable = key->value(L"ProxyEnable", "ProxyEnable");
        using Kind = RegistryKey::Value::Kind;
        if (enable.kind == Kind::missing) return SystemProxyState::elsewhere;
        // Windows keeps a number here. PowerShell writes a text "1" when the value did not exist
        // before; anything else cannot be judged.
        bool on = false;
        if (enable.kind == Kind::number) {
            on = enable.number != 0;
        } else if (enable.kind == Kind::text && (enable.text == "0" || enable.text == "1")) {
            on = enable.text == "1";
        } else {
            return SystemProxyState::unknown;
        }
        if (!on) return SystemProxyState::elsewhere;

        const RegistryKey::Value server = key->value(L"ProxyServer", "ProxyServer");
        return server.kind == Kind::text && server.text == address ? SystemProxyState::pointsAt
                                                                   : SystemProxyState::elsewhere;
    } catch (const PlatformError&) {
        return SystemProxyState::unknown;
    }
}

}  // namespace platform::windows

namespace platform {

SystemProxyState systemProxyState(const std::string& address) {
    return windows::readSystemProxyState(windows::ProxyRegistryKey{}, address);
}

void announceProxySettingsChanged() {
    // The documented way to make running WinINet programs (and the browsers that follow the
    // system setting) re-read the proxy values: settings changed, then refresh.
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_SETTINGS_CHANGED, nullptr, 0)) {
        throw PlatformError("InternetSetOption(INTERNET_OPTION_SETTINGS_CHANGED) failed: " +
                            windows::systemErrorText(GetLastError()));
    }
    if (!InternetSetOptionW(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0)) {
        throw PlatformError("InternetSetOption(INTERNET_OPTION_REFRESH) failed: " +
                            windows::systemErrorText(GetLastError()));
    }
}

}  // namespace platform
