// kevra-proxy-restore: what the client does at start after a run that ended with the system
// proxy on, as a program of its own, for when the client will not start again (the setup
// program's uninstaller runs it). Takes no arguments; prints one line saying what it did.
// Exit code 0 when the proxy is as it should be or there was nothing to do, 1 otherwise.
// The marker and the record are the values "system-proxy-on" and "system-proxy-previous" under
// HKEY_CURRENT_USER\Software\Kevra\KevraVPN; files of those names in the local state folder,
// left by an earlier version, are taken over.
#include "build_settings.h"
#include "platform/platform_error.h"
#include "platform/proxy_settings.h"
#include "platform/system_proxy.h"
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The client's listener.
const std::string kAddress =
    std::string(settings::loopbackHost) + ":" + std::to_string(settings::localProxyPort);

int report(int code, const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return code;
}

/// The values someone else changed since the switch-on, which stay as they are, added to a line.
std::string withKeptValues(std::string line, const std::vector<std::string>& kept) {
    if (kept.empty()) return line;
    line += "; kept as found, changed since the connect:";
    for (std::size_t i = 0; i < kept.size(); ++i) line += (i == 0 ? " " : ", ") + kept[i];
    return line;
}

/// The client's local state folder under the per-user local application data (what Qt makes of
/// the organisation and application names), where earlier versions kept the marker and the record.
std::string localStateFolder() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    std::wstring path;
    if (SUCCEEDED(result) && folder != nullptr) path = folder;
    CoTaskMemFree(folder);
    if (path.empty()) throw platform::PlatformError("The local application data folder is not known");
    return platform::windows::toUtf8(path) + "\\" + settings::dataFolder;
}

}  // namespace

int main() {
    try {
        const std::string folder = localStateFolder();
        const platform::ProxyTraceFiles files{folder + "\\" + platform::kProxyMarkerName,
                                              folder + "\\" + platform::kProxyRecordName};
        const platform::LeftOverProxyReport recovery = platform::recoverLeftOverProxy(files, kAddress);
        std::string line;
        switch (recovery.outcome) {
            case platform::LeftOverProxyOutcome::NothingLeft:
                return report(0, "The system proxy was not left on; nothing to do");
            case platform::LeftOverProxyOutcome::LeftAlone:
                return report(0, withKeptValues(std::string("The system proxy no longer points at ") +
                                                    kAddress + "; left as it is",
                                                recovery.keptAsFound));
            case platform::LeftOverProxyOutcome::Restored:
                line =
                    withKeptValues("The user's own proxy settings have been restored", recovery.keptAsFound);
                break;
            case platform::LeftOverProxyOutcome::SwitchedOff:
                line = "The system proxy has been switched off (no record of earlier settings)";
                break;
            case platform::LeftOverProxyOutcome::NotOnThisSystem:
                return report(1, "This system keeps no proxy setting to restore");
        }
        try {
            platform::announceProxySettingsChanged();
        } catch (const platform::PlatformError&) {
            // Written already; programs that miss the announcement read it at their next start.
        }
        return report(0, line);
    } catch (const std::exception& error) {
        return report(1, std::string("Could not restore the proxy settings: ") + error.what());
    }
}
