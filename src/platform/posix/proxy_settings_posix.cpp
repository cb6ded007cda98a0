#include "platform/proxy_settings.h"

#include "platform/platform_error.h"

#include <filesystem>
#include <fstream>
#include <system_error>

// The client switches only the Windows proxy setting: here there is nothing of it to record or
// to put back. The marker is a file; a marker left behind is for the caller, which switches off
// its own way.

namespace platform {

void writeProxyMarker(const ProxyTraceFiles& files, const std::string& address) {
    const std::filesystem::path target(files.marker);
    std::error_code error;
    if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), error);
    // Messages name the file only: a full path holds the account name, and they end up in the log.
    const std::string name = target.filename().string();
    if (error) throw PlatformError("Cannot create the folder of " + name + ": " + error.message());
    // Written beside the target and moved over it: a half-written marker would read as none.
    const std::filesystem::path temporary(files.marker + ".new");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << address << '\n';
        out.flush();
        if (!out) throw PlatformError("Cannot write " + name + ".new");
    }
    std::filesystem::rename(temporary, target, error);
    if (error) {
        const std::string why = error.message();
        std::filesystem::remove(temporary, error);
        throw PlatformError("Cannot replace " + name + ": " + why);
    }
}

void removeProxyMarker(const ProxyTraceFiles& files) {
    std::error_code error;
    std::filesystem::remove(files.marker, error);
    if (error) {
        throw PlatformError("Cannot remove " + std::filesystem::path(files.marker).filename().string() +
                            ": " + error.message());
    }
}

ProxyRecordOutcome recordProxySettings(const ProxyTraceFiles&, const std::string&) {
    return ProxyRecordOutcome::NothingToDo;
}

bool overrideProxyPrecedence() {
    return false;
}

std::optional<ProxyValueReading> readProxySwitch() {
    return std::nullopt;
}

ProxyRestoreReport restoreProxySettings(const ProxyTraceFiles&, const std::string&,
                                        const std::optional<ProxyValueReading>&) {
    return {};
}

void holdProxySwitch(const ProxyTraceFiles&, const ProxyRestoreReport&) {}

void reapplyProxySwitch(const ProxyRestoreReport&) {}

void releaseProxySwitch(const ProxyTraceFiles&) {}

LeftOverProxyReport recoverLeftOverProxy(const ProxyTraceFiles& files, const std::string&) {
    std::error_code error;
    if (files.marker.empty() || !std::filesystem::is_regular_file(files.marker, error)) return {};
    return {LeftOverProxyOutcome::NotOnThisSystem, {}};
}

}  // namespace platform
