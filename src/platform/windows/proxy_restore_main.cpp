// kevra-proxy-restore: what the client does at start after a run that ended with the system
// proxy on, as a program of its own, for when the client will not start again (the setup
// program's uninstaller runs it). Takes no arguments; prints one line saying what it did.
// Exit code 0 when the proxy is as it should be or there was nothing to do, 1 otherwise.
#include "platform/platform_error.h"
#include "platform/proxy_settings.h"
#include "platform/system_proxy.h"
#include "platform/windows/wide_text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstdio>
#include <string>

namespace {

// The client's listener and its local state folder under the per-user local application data
// (what Qt names the organisation and application folders).
constexpr char kAddress[] = "127.0.0.1:10823";
constexpr wchar_t kStateFolder[] = L"\\Kevra\\KevraVPN";

int report(int code, const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
    return code;
}

std::string localStateFolder() {
    PWSTR folder = nullptr;
    const HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    std::wstring path;
    if (SUCCEEDED(result) && folder != nullptr) path = folder;
    CoTaskMemFree(folder);
    if (path.empty()) throw platform::PlatformError("The local application data folder is not known");
    return platform::windows::toUtf8(path + kStateFolder);
}

}  // namespace

int main() {
    try {
        const std::string folder = localStateFolder();
        const platform::ProxyTraceFiles files{folder + "\\" + platform::kProxyMarkerName,
                                              folder + "\\" + platform::kProxyRecordName};
        const platform::LeftOverProxyOutcome outcome = platform::recoverLeftOverProxy(files, kAddress);
        std::string line;
        switch (outcome) {
            case platform::LeftOverProxyOutcome::nothingLeft:
                return report(0, "The system proxy was not left on; nothing to do");
            case platform::LeftOverProxyOutcome::leftAlone:
                return report(0, std::string("The system proxy no longer points at ") + kAddress +
                                     "; left as it is");
            case platform::LeftOverProxyOutcome::restored:
                line = "The user's own proxy settings have been restored";
                break;
            case platform::LeftOverProxyOutcome::switchedOff:
                line = "The system proxy has been switched off (no record of earlier settings)";
                break;
            case platform::LeftOverProxyOutcome::notOnThisSystem:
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
