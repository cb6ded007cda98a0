#pragma once

#include "platform/native_library.h"

#include <cstdint>
#include <memory>
#include <string>

/// What the core needs to start: where its data files and its configuration lie, and how much
/// memory it may use.
struct RunXrayRequest {
    std::string datDir;
    std::string configPath;
    std::int64_t maxMemory = 0;

    /// Compact JSON {"datDir":...,"configPath":...,"maxMemory":...} in this order. Strings carry
    /// the standard JSON escapes; non-ASCII characters stay raw UTF-8, which is what the core
    /// reads. Throws platform::PlatformError when a path is not valid UTF-8.
    [[nodiscard]] std::string toJson() const;
};

/// The three calls into the native core library. Each argument and answer crosses the boundary
/// as a NUL-terminated base64 text wrapping UTF-8. The calls are synchronous; every failure is
/// a platform::PlatformError with one message text.
class XrayFFIWrapper {
public:
    /// Throws platform::PlatformError when no library is given.
    explicit XrayFFIWrapper(std::shared_ptr<platform::NativeLibrary> coreLibrary);

    /// The core's version text.
    std::string getVersion();

    /// Starts the core. The argument is the request in its wire form (base64 of the JSON text);
    /// the answer is the run result, JSON text that the caller parses.
    std::string runXray(const std::string& requestBase64);

    /// Stops the core and returns its stop message.
    std::string stopXray();

private:
    std::shared_ptr<platform::NativeLibrary> m_coreLibrary;
};
