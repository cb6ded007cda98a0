#include "platform/windows/registry_device_information.h"

#include "platform/platform_error.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

#include <optional>

namespace platform::windows {
namespace {

/// A machine id value as read: its text when it is of use, otherwise what is wrong with it,
/// worded to follow the key and value names ("... MachineId is empty").
struct IdValue {
    std::optional<std::string> text;
    std::string problem;
};

IdValue readIdValue(HKEY root, const std::string& path, const wchar_t* name, const char* nameUtf8) {
    LSTATUS status = ERROR_SUCCESS;
    const std::optional<RegistryKey> key = RegistryKey::tryOpen(root, path, status);
    if (!key) {
        if (status == ERROR_FILE_NOT_FOUND) return {std::nullopt, "is missing (its key does not exist)"};
        // A key that exists but cannot be opened may well hold the id this machine has always
        // signed in with: falling back would sign the user in as another account.
        throw PlatformError(registryKeyName(root, path) + " " + nameUtf8 +
                            " cannot be read because its key cannot be opened: " +
                            systemErrorText(static_cast<DWORD>(status)));
    }
    // A value that exists but cannot be read throws: it may well hold an id, and signing in
    // with another one would move the user to another account.
    RegistryKey::Value value = key->value(name, nameUtf8);
    switch (value.kind) {
        case RegistryKey::Value::Kind::Missing:
            return {std::nullopt, "is missing"};
        case RegistryKey::Value::Kind::Text:
            if (value.text.empty()) return {std::nullopt, "is empty"};
            return {std::move(value.text), {}};
        case RegistryKey::Value::Kind::Number:
        case RegistryKey::Value::Kind::Other:
            break;
    }
    return {std::nullopt, "is not a string"};
}

/// "MachineId" where it is of use: the machines that have it keep the id they have always
/// signed in with. Otherwise the installation's GUID, which every Windows has.
std::string readMachineId(const DeviceRegistryKeys& keys) {
    IdValue machineId = readIdValue(keys.root, keys.machineKey, L"MachineId", "MachineId");
    if (machineId.text) return std::move(*machineId.text);
    IdValue machineGuid = readIdValue(keys.root, keys.machineGuidKey, L"MachineGuid", "MachineGuid");
    if (machineGuid.text) return std::move(*machineGuid.text);
    throw PlatformError("No machine id: " + registryKeyName(keys.root, keys.machineKey) + " MachineId " +
                        machineId.problem + " and " + registryKeyName(keys.root, keys.machineGuidKey) +
                        " MachineGuid " + machineGuid.problem);
}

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
    // Every Windows has the version key: a machine without it is too broken to describe.
    const RegistryKey versionKey(keys.root, keys.versionKey);

    DeviceInformation information;
    information.machineId = readMachineId(keys);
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
