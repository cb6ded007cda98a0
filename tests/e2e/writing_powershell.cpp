// A stand-in for PowerShell under Wine that does to the registry what the client's proxy commands
// do, for the tests that look at the user's settings once the client has gone. Each command is one
// Set-ItemProperty of a value of the user's Internet Settings: a value that exists as a DWORD takes
// the number, any other is written as text, a missing one created. The switch-off (ProxyEnable set
// to 0) then lingers for 30 s before it exits, as PowerShell can at the end of a session: its
// write is done while the process still runs. A command it does not know changes nothing and
// exits with code 2.

#include <windows.h>

#include <shellapi.h>

#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kSettingsKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kCommandStart[] =
    L"Set-ItemProperty -Path 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings' -Name ";
constexpr wchar_t kValueSeparator[] = L" -Value ";
constexpr DWORD kLingeringMs = 30'000;

/// The argument after "-Command", or nothing.
std::wstring commandText() {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring text;
    for (int i = 1; arguments != nullptr && i + 1 < count; ++i) {
        if (std::wstring(arguments[i]) == L"-Command") text = arguments[i + 1];
    }
    LocalFree(arguments);
    return text;
}

/// Writes `name` as Set-ItemProperty does with `value` (single-quoted text, or a number).
bool setItemProperty(const std::wstring& name, std::wstring value) {
    const bool quoted = value.size() >= 2 && value.front() == L'\'' && value.back() == L'\'';
    if (quoted) value = value.substr(1, value.size() - 2);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    const bool exists =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    LSTATUS status = ERROR_SUCCESS;
    if (exists && type == REG_DWORD && !quoted) {
        const DWORD number = std::wcstoul(value.c_str(), nullptr, 10);
        status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                sizeof number);
    } else {
        status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return status == ERROR_SUCCESS;
}

}  // namespace

int main() {
    const std::wstring command = commandText();
    const std::wstring start(kCommandStart);
    if (command.compare(0, start.size(), start) != 0) return 2;
    const std::wstring rest = command.substr(start.size());
    const std::size_t separator = rest.find(kValueSeparator);
    if (separator == std::wstring::npos) return 2;
    const std::wstring name = rest.substr(0, separator);
    const std::wstring value = rest.substr(separator + std::wcslen(kValueSeparator));
    if (!setItemProperty(name, value)) return 1;
    if (name == L"ProxyEnable" && value == L"0") Sleep(kLingeringMs);
    return 0;
}
