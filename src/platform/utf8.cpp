/*
 * Checks UTF-8 in one pass without decoding it: the lead byte fixes the sequence length and the
 * range allowed for the second byte, and later bytes need only be continuation bytes. Both public
 * functions share this scan; one reduces it to yes or no, the other puts the offset into its
 * exception.
 */
#include "platform/utf8.h"

#include "platform/platform_error.h"

#include <cstdint>
#include <optional>
#include <string>

namespace platform {
namespace {

/// Offset of the first byte that does not start a well-formed sequence, if any.
std::optional<std::size_t> firstInvalidOffset(std::string_view bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        // Bounds of the second byte per the RFC 3629 table: they exclude overlong forms,
        // surrogates (ED A0..BF) and code points above U+10FFFF (F4 90..BF).
        unsigned char secondMin = 0x80;
        unsigned char secondMax = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead == 0xE0) {
            length = 3;
            secondMin = 0xA0;
        } else if (lead == 0xED) {
            length = 3;
            secondMax = 0x9F;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            length = 3;
        } else if (lead == 0xF0) {
            length = 4;
            secondMin = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            length = 4;
        } else if (lead == 0xF4) {
            length = 4;
            secondMax = 0x8F;
        } else {
            // Reached for 80..C1 and F5..FF: stray continuation bytes, leads that could only start
            // overlong forms, and leads beyond U+10FFFF.
            return i;
        }
        // Must come before the reads below, which index up to i + length - 1. For the input E2 82
        // alone, 0 + 3 > 2, so offset 0 is returned.
        if (i + length > bytes.size()) {
            return i;
        }
        const auto second = static_cast<unsigned char>(bytes[i + 1]);
        if (second < secondMin || second > secondMax) {
            return i;
        }
        // A bad byte here still yields the offset of its lead byte: 61 E2 82 28 gives 1, not 3.
        for (std::size_t k = 2; k < length; ++k) {
            const auto next = static_cast<unsigned char>(bytes[i + k]);
            if (next < 0x80 || next > 0xBF) {
                return i;
            }
        }
        i += length;
    }
    return std::nullopt;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    return !firstInvalidOffset(bytes).has_value();
}

void requireUtf8(std::string_view bytes, const char* what) {
    if (const auto offset = firstInvalidOffset(bytes)) {
        throw PlatformError(std::string(what) + " is not valid UTF-8 (at byte " + std::to_string(*offset) +
                            ")");
    }
}

}  // namespace platform
