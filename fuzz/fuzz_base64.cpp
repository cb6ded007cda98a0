// The platform layer's strict base64 decoder, which reads every answer of the core library.
// What decodes must be exactly what the encoder writes for those bytes (there is one
// accepted text per byte string), and every byte string survives encoding and decoding.

#include "fuzz_check.h"
#include "platform/base64.h"
#include "platform/platform_error.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    try {
        const std::string decoded = platform::base64Decode(input);
        FUZZ_CHECK(decoded.size() == input.size() / 4 * 3 - (input.ends_with("==")  ? 2
                                                             : input.ends_with('=') ? 1
                                                                                    : 0));
        FUZZ_CHECK(platform::base64Encode(decoded) == input);
    } catch (const platform::PlatformError&) {
        // Refused: fine, as long as nothing else escapes.
    }

    const std::string encoded = platform::base64Encode(input);
    FUZZ_CHECK(encoded.size() % 4 == 0);
    FUZZ_CHECK(platform::base64Decode(encoded) == input);
    return 0;
}
