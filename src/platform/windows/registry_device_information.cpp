#include "platform/windows/registry_device_information.h"

#include "platform/platform_error.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

namespace platform::windows {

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
