#pragma once

#include "platform/device_information.h"

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform::windows {

/// Where the Windows reader finds its registry values. Tests point it at keys of their own.
struct DeviceRegistryKeys {
    HKEY root = HKEY_LOCAL_MACHINE;
    /// Holds the value "MachineId".
    std::string machineKey = "SOFTWARE\\Microsoft\\SQMClient";
    /// Holds the values "ProductName" and "ReleaseId".
    std::string versionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
};

using BuildNumberSource = std::function<std::uint32_t()>;

/// The build number the kernel reports through RtlGetVersion of ntdll.dll, which, unlike
/// GetVersionEx, is not bent by the application's compatibility manifest.
[[nodiscard]] std::uint32_t kernelBuildNumber();

/// Reads the three registry values (a missing or non-string value reads as empty text) and the
/// build number, and adjusts the product name for Windows 11. Throws PlatformError when one of
/// the two keys cannot be opened or the build number cannot be obtained.
[[nodiscard]] DeviceInformation readDeviceInformation(const DeviceRegistryKeys& keys,
                                                      const BuildNumberSource& buildNumber);

}  // namespace platform::windows
