#pragma once

#include "platform/device_information.h"

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace platform::posix {

/// Where the Linux reader looks, in order of preference. Tests point it at their own files.
struct DeviceInformationFiles {
    std::vector<std::string> machineIdFiles{"/etc/machine-id", "/var/lib/dbus/machine-id"};
    std::vector<std::string> osReleaseFiles{"/etc/os-release", "/usr/lib/os-release"};
    /// Where an id of our own is kept when the system has none (containers and minimal
    /// systems without systemd or D-Bus): made once from random bytes, then reused, so the
    /// account stays the same across runs. Empty: no such fallback.
    std::string generatedIdFile;
};

/// The per-user file for a generated id: $XDG_DATA_HOME (or ~/.local/share) + "/Kevra/machine-id";
/// empty when neither variable is set.
[[nodiscard]] std::string defaultGeneratedIdFile();

/// Parses os-release text: KEY=VALUE lines with shell-style quoting and escapes; comments,
/// blank and malformed lines are skipped.
[[nodiscard]] std::map<std::string, std::string> parseOsRelease(std::string_view text);

/// Machine id from the first machine-id file with an id in it (surrounding whitespace removed,
/// otherwise as stored); product name from os-release NAME (default "Linux"); release id from
/// VERSION_ID (default empty); build number 0. Only the first os-release file that exists is
/// read, as the os-release convention asks. Without a system machine id, the id in
/// `generatedIdFile` is used, created there on first use. Throws PlatformError when there is
/// no id at all: without it the machine has no stable identity.
[[nodiscard]] DeviceInformation readDeviceInformation(const DeviceInformationFiles& files);

}  // namespace platform::posix
