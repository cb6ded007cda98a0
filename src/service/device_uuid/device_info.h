#pragma once

#include "platform/device_information.h"

#include <QString>

#include <functional>

/// The three texts by which this machine introduces itself at sign-in: its id (also the
/// account id the settings tab copies), its OS release and its product name.
///
/// The platform layer reads the device information once per process and hands the same
/// values to every later reader, so every DeviceInfo of a run sees the same texts. Create
/// a fresh DeviceInfo for each read.
class DeviceInfo {
public:
    /// Where the device information comes from: the platform layer's one-time read.
    using Source = std::function<platform::DeviceInformation()>;

    DeviceInfo();

    /// The machine id without "{" and "}", lower-cased. Writes the device record to the
    /// log first, as a diagnostic of what the machine reported, with the id masked (its
    /// first 4 characters and its length): the id signs the user in. Throws AppError when
    /// nothing is left of the id: an empty one would sign every such machine in as one user.
    [[nodiscard]] QString getUniqueDeviceID();
    /// The OS release id without "{" and "}", case kept.
    [[nodiscard]] QString getDeviceOS();
    /// The product name without "{" and "}", case kept.
    [[nodiscard]] QString getDeviceName();

    /// Replaces the source for every DeviceInfo created afterwards; an empty function puts
    /// the platform's back. Only tests use it, since the real values are the test machine's.
    /// Returns the source it replaced, so a test can put it back.
    static Source setSourceForTesting(Source source);

private:
    /// Reads through the source; a platform failure becomes an AppError with its text. The
    /// machine id read is masked in every later log line.
    [[nodiscard]] platform::DeviceInformation _read() const;

    Source m_source;
};
