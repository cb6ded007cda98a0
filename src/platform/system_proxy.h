#pragma once

#include <string>

namespace platform {

/// What the current user's system proxy setting says about an address.
enum class SystemProxyState {
    PointsAt,   ///< switched on, and the proxy server is exactly the address
    Elsewhere,  ///< switched off, or pointing at another server
    Unknown,    ///< this system keeps no such setting, or it could not be read
};

/// Reads the current user's proxy setting and compares it with `address` ("host:port"). On
/// Windows these are the values `ProxyEnable` and `ProxyServer` under Internet Settings; other
/// systems have no setting the client switches and answer `unknown`. Never throws.
[[nodiscard]] SystemProxyState systemProxyState(const std::string& address);

/// Tells programs that are already running that the proxy setting changed, so that they pick
/// it up without a restart (on Windows through WinINet; elsewhere nothing listens and this does
/// nothing). Throws PlatformError when the system refuses.
void announceProxySettingsChanged();

}  // namespace platform
