#pragma once

#include <string_view>

namespace platform {

/// Strict UTF-8 check (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF,
/// no truncated sequences. Embedded zero bytes are valid UTF-8 and are accepted.
[[nodiscard]] bool isValidUtf8(std::string_view bytes);

/// Throws PlatformError("<what> is not valid UTF-8 ...") when the bytes are not strict UTF-8.
void requireUtf8(std::string_view bytes, const char* what);

}  // namespace platform
