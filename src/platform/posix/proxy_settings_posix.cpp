#include "platform/proxy_settings.h"

#include <filesystem>
#include <system_error>

// The client switches only the Windows proxy setting: here there is nothing of it to record or
// to put back. A marker left behind is for the caller, which switches off its own way.

namespace platform {

ProxyRecordOutcome recordProxySettings(const ProxyTraceFiles&, const std::string&) {
    return ProxyRecordOutcome::nothingToDo;
}

bool overrideProxyPrecedence() { return false; }

ProxyRestoreOutcome restoreProxySettings(const ProxyTraceFiles&) { return ProxyRestoreOutcome::nothingToDo; }

LeftOverProxyOutcome recoverLeftOverProxy(const ProxyTraceFiles& files, const std::string&) {
    std::error_code error;
    if (files.marker.empty() || !std::filesystem::is_regular_file(files.marker, error)) {
        return LeftOverProxyOutcome::nothingLeft;
    }
    return LeftOverProxyOutcome::notOnThisSystem;
}

}  // namespace platform
