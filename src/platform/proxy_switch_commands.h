#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The PowerShell commands that switch the current user's Windows system proxy: the values
// `ProxyServer` and `ProxyEnable` under Internet Settings, written with Set-ItemProperty. Each is
// the list of arguments that follows PowerShell's standard options. They are the same on every
// system; where no such setting exists, a stand-in (the tests', the demo's) receives them.

/// Points the proxy at `address` ("host:port"). The address goes into a single-quoted string:
/// one with any character but those of a host name, an IPv4 or a bracketed IPv6 address and a
/// port, which could close the quotes and append commands of its own, throws PlatformError.
[[nodiscard]] std::vector<std::string> setProxyServerCommand(std::string_view address);

/// Switches the proxy on or off.
[[nodiscard]] std::vector<std::string> setProxyEnabledCommand(bool enabled);

}  // namespace platform
