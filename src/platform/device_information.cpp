#include "platform/device_information.h"

namespace platform {
namespace {

constexpr std::uint32_t firstWindows11Build = 22000;

}  // namespace

std::string DeviceInformation::toText() const {
    return "DeviceInformation(machineId: \"" + machineId + "\", productName: \"" + productName +
           "\", releaseId: \"" + releaseId + "\", buildNumber: " + std::to_string(buildNumber) + ")";
}

const DeviceInformation& deviceInformation() {
    // A function-local static is initialised once even with concurrent first callers; if the
    // read throws, the next call retries.
    static const DeviceInformation information = readSystemDeviceInformation();
    return information;
}

std::string adjustProductName(std::string productName, std::uint32_t buildNumber) {
    if (buildNumber < firstWindows11Build) {
        return productName;
    }
    for (std::size_t at = productName.find("10"); at != std::string::npos;
         at = productName.find("10", at + 2)) {
        productName.replace(at, 2, "11");
    }
    return productName;
}

}  // namespace platform
