/*
 * Builds PowerShell argument lists as text and runs nothing itself. Both public functions go
 * through command(), which pastes the value into the script unescaped, so the address is checked
 * and quoted before it gets there.
 */
#include "platform/proxy_switch_commands.h"

#include "platform/platform_error.h"

#include <utility>

namespace platform {

namespace {

constexpr std::string_view kSetInternetSetting =
    "Set-ItemProperty -Path 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings' ";

// An allowlist: no quote, space, $ or semicolon is accepted, so nothing can end the quoted string.
// Empty is refused too.
bool isPlainProxyAddress(std::string_view address) {
    if (address.empty()) return false;
    for (const char c : address) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                             c == '.' || c == ':' || c == '-' || c == '[' || c == ']';
        if (!allowed) return false;
    }
    return true;
}

std::vector<std::string> command(std::string_view valueName, std::string_view value) {
    std::string script(kSetInternetSetting);
    script.append("-Name ").append(valueName).append(" -Value ").append(value);
    return {"-Command", std::move(script)};
}

}  // namespace

std::vector<std::string> setProxyServerCommand(std::string_view address) {
    if (!isPlainProxyAddress(address)) throw PlatformError("the proxy address is not host:port");
    std::string quoted(1, '\'');
    quoted.append(address).push_back('\'');
    return command("ProxyServer", quoted);
}

std::vector<std::string> setProxyEnabledCommand(bool enabled) {
    return command("ProxyEnable", enabled ? "1" : "0");
}

}  // namespace platform
