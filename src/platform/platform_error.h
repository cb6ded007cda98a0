#pragma once

#include <stdexcept>
#include <string>

namespace platform {

/// A failure of the platform layer. The message is UTF-8 text.
class PlatformError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace platform
