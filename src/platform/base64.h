#pragma once

#include <string>
#include <string_view>

namespace platform {

/// Standard RFC 4648 base64 with "=" padding, the form the core library speaks.
[[nodiscard]] std::string base64Encode(std::string_view bytes);

/// Strict decoder: standard alphabet only, length a multiple of four, padding only at the end,
/// no whitespace and no stray bits after the last byte. Anything else throws PlatformError, so a
/// damaged answer from the core is reported instead of being half-decoded.
[[nodiscard]] std::string base64Decode(std::string_view text);

}  // namespace platform
