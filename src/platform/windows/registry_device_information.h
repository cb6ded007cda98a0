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
    /// Holds the value "MachineId", the id the usage telemetry gives the machine. The first
    /// choice, since the machines that have it have always signed in with it; but the
    /// telemetry writes it only where it runs, so some installations (and Wine) lack it.
    std::string machineKey = "SOFTWARE\\Microsoft\\SQMClient";
    /// Holds the value "MachineGuid", the GUID Windows gives every installation when it is
    /// set up: the machine id where "MachineId" is of no use.
    std::string machineGuidKey = "SOFTWARE\\Microsoft\\Cryptography";
    /// Holds the values "ProductName" and "ReleaseId".
    std::string versionKey = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
};

using BuildNumberSource = std::function<std::uint32_t()>;

/// The build number the kernel reports through RtlGetVersion of ntdll.dll, which, unlike
/// GetVersionEx, is not bent by the application's compatibility manifest.
[[nodiscard]] std::uint32_t kernelBuildNumber();

/// Reads the machine id, the product name, the release id and the build number, and adjusts the
/// product name for Windows 11. The machine id is "MachineId" as stored; where its key cannot be
/// opened or the value is missing, empty or not a string, it is "MachineGuid" as stored. A
/// missing or non-string product name or release id reads as empty text. Throws PlatformError
/// when the version key cannot be opened, when neither id value is usable (the message names
/// both and says what is wrong with each), when an id value exists but cannot be read, or when
/// the build number cannot be obtained.
[[nodiscard]] DeviceInformation readDeviceInformation(const DeviceRegistryKeys& keys,
                                                      const BuildNumberSource& buildNumber);

}  // namespace platform::windows
