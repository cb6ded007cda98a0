#include "windows/registry_device_information.h"

#include "platform_error.h"
#include "windows/wide_text.h"

#include <cstring>
#include <vector>

namespace platform::windows {
namespace {

std::string rootName(HKEY root) {
    if (root == HKEY_LOCAL_MACHINE) {
        return "HKEY_LOCAL_MACHINE";
    }
    if (root == HKEY_CURRENT_USER) {
        return "HKEY_CURRENT_USER";
    }
    return "registry root";
}

/// An open registry key, closed when it goes out of scope.
class RegistryKey {
public:
    RegistryKey(HKEY root, const std::string& path) {
        const std::wstring widePath = toWide(path, "The registry key path");
        // The 64-bit view holds these values; ask for it explicitly so the reader behaves the
        // same in a 32-bit build.
        const LSTATUS status =
            RegOpenKeyExW(root, widePath.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &_key);
        if (status != ERROR_SUCCESS) {
            throw PlatformError("Cannot open registry key " + rootName(root) + "\\" + path + ": " +
                                systemErrorText(static_cast<DWORD>(status)));
        }
    }
    ~RegistryKey() { RegCloseKey(_key); }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    /// The value as text; empty when it is missing or not a string value.
    [[nodiscard]] std::string text(const wchar_t* name, const char* nameUtf8) const {
        std::vector<BYTE> data(256);
        for (;;) {
            DWORD type = 0;
            auto size = static_cast<DWORD>(data.size());
            const LSTATUS status = RegQueryValueExW(_key, name, nullptr, &type, data.data(), &size);
            if (status == ERROR_FILE_NOT_FOUND) {
                return {};
            }
            if (status == ERROR_MORE_DATA) {
                // The value may grow between two queries; ask again with the size now reported.
                data.resize(static_cast<std::size_t>(size) + sizeof(wchar_t));
                continue;
            }
            if (status != ERROR_SUCCESS) {
                throw PlatformError(std::string("Cannot read registry value ") + nameUtf8 + ": " +
                                    systemErrorText(static_cast<DWORD>(status)));
            }
            if (type != REG_SZ && type != REG_EXPAND_SZ) {
                return {};
            }
            // Registry strings are not guaranteed to end in a zero; take the bytes as stored and
            // drop any terminating zeros.
            std::wstring value(size / sizeof(wchar_t), L'\0');
            std::memcpy(value.data(), data.data(), value.size() * sizeof(wchar_t));
            while (!value.empty() && value.back() == L'\0') {
                value.pop_back();
            }
            return toUtf8(value);
        }
    }

private:
    HKEY _key = nullptr;
};

}  // namespace

std::uint32_t kernelBuildNumber() {
    using RtlGetVersionFunction = LONG(WINAPI*)(PRTL_OSVERSIONINFOW);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) {
        throw PlatformError("Cannot find ntdll.dll: " + systemErrorText(GetLastError()));
    }
    const auto rtlGetVersion = reinterpret_cast<RtlGetVersionFunction>(
        reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtlGetVersion == nullptr) {
        throw PlatformError("Cannot find RtlGetVersion in ntdll.dll: " + systemErrorText(GetLastError()));
    }
    RTL_OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    const LONG status = rtlGetVersion(&version);
    if (status != 0) {
        throw PlatformError("RtlGetVersion failed with status " + std::to_string(status));
    }
    return version.dwBuildNumber;
}

DeviceInformation readDeviceInformation(const DeviceRegistryKeys& keys,
                                        const BuildNumberSource& buildNumber) {
    // Open both keys first: if either is missing the machine cannot be identified at all.
    const RegistryKey machineKey(keys.root, keys.machineKey);
    const RegistryKey versionKey(keys.root, keys.versionKey);

    DeviceInformation information;
    information.machineId = machineKey.text(L"MachineId", "MachineId");
    information.releaseId = versionKey.text(L"ReleaseId", "ReleaseId");
    information.buildNumber = buildNumber();
    information.productName =
        adjustProductName(versionKey.text(L"ProductName", "ProductName"), information.buildNumber);
    return information;
}

}  // namespace platform::windows

namespace platform {

DeviceInformation readSystemDeviceInformation() {
    return windows::readDeviceInformation(windows::DeviceRegistryKeys{}, windows::kernelBuildNumber);
}

}  // namespace platform
