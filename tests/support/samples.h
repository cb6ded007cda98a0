#pragma once

#include "platform/device_information.h"

#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <string>
#include <utility>

namespace testing_support {

/// The machine a test makes the client describe, as the platform layer would read it.
inline platform::DeviceInformation device(std::string machineId, std::string productName,
                                          std::string releaseId, std::uint32_t buildNumber = 0) {
    platform::DeviceInformation information;
    information.machineId = std::move(machineId);
    information.productName = std::move(productName);
    information.releaseId = std::move(releaseId);
    information.buildNumber = buildNumber;
    return information;
}

/// One entry of a location list in the form the screen driver takes it (the fields the backend
/// sends for a location).
inline QVariantMap location(const QString& name, const QString& country, const QString& flag, int ping) {
    return {{QStringLiteral("name"), name},
            {QStringLiteral("country"), country},
            {QStringLiteral("flag"), flag},
            {QStringLiteral("ping"), ping}};
}

}  // namespace testing_support
