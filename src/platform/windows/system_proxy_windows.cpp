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
        if (!key) return SystemProxyState::Elsewhere;

        const RegistryKey::Value enable = key->value(L"ProxyEnable", "ProxyEnable");
        using Kind = RegistryKey::Value::Kind;
        if (enable.kind == Kind::Missing) return SystemProxyState::Elsewhere;
        // Windows keeps a number here. PowerShell writes a text "1" when the value did not exist
        // before; anything else cannot be judged.
        bool on = false;
        if (enable.kind == Kind::Number) {
            on = enable.number != 0;
        } else if (enable.kind == Kind::Text && (enable.text == "0" || enable.text == "1")) {
            on = enable.text == "1";
        } else {
            return SystemProxyState::Unknown;
        }
        if (!on) return SystemProxyState::Elsewhere;

        const RegistryKey::Value server = key->value(L"ProxyServer", "ProxyServer");
        return server.kind == Kind::Text && server.text == address ? SystemProxyState::PointsAt
                                                                   : SystemProxyState::Elsewhere;
    } catch (const PlatformError&) {
        return SystemProxyState::Unknown;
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
