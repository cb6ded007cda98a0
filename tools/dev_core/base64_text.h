#pragma once

#include <string>
#include <string_view>

namespace devcore {

/// RFC 4648 base64 with "=" padding: the form in which every text crosses the core boundary.
[[nodiscard]] std::string base64Encode(std::string_view bytes);

/// Strict decoding (standard alphabet, padded, nothing else), so a damaged request is refused
/// instead of being half-read. Throws std::invalid_argument.
[[nodiscard]] std::string base64Decode(std::string_view text);

}  // namespace devcore
