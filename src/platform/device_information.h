#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// What the machine says about itself: the values the client introduces itself with at sign-in.
/// Texts are UTF-8 and handed over exactly as the system stores them (no trimming of braces,
/// no case change); the callers decide how to clean them.
struct DeviceInformation {
    std::string machineId;
    std::string productName;
    std::string releaseId;
    std::uint32_t buildNumber = 0;

    /// One-line diagnostic form of the whole record.
    [[nodiscard]] std::string toText() const;

    friend bool operator==(const DeviceInformation&, const DeviceInformation&) = default;
};

/// The device information of this machine, read on the first call and shared by every later
/// call for the rest of the process, so all callers see the same values even if the system
/// changes them meanwhile. Thread-safe. Throws PlatformError when the information cannot be
/// produced; a later call then tries again.
[[nodiscard]] const DeviceInformation& deviceInformation();

/// Reads the device information afresh from the system, bypassing the cache.
[[nodiscard]] DeviceInformation readSystemDeviceInformation();

/// Windows 11 still calls itself "Windows 10" in the registry; the kernel's build number tells
/// them apart. From build 22000 on every "10" in the name becomes "11".
[[nodiscard]] std::string adjustProductName(std::string productName, std::uint32_t buildNumber);

}  // namespace platform
