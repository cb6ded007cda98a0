/*
 * Converts between raw bytes and padded base64 text, three bytes to four digits at a time through
 * a 24-bit group. Encoding accepts any bytes; decoding checks every character and its position and
 * throws PlatformError at the first fault, so a caller gets either the full bytes or nothing. Both
 * directions share one alphabet, from which the decoder's lookup table is built at compile time.
 */
#include "platform/base64.h"

#include "platform/platform_error.h"

#include <array>
#include <cstdint>

namespace platform {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t invalidDigit = -1;

// Inverts the alphabet: the entry at a character's code is its 6-bit value, so 'A' gives 0 and '/'
// gives 63. Other bytes stay at invalidDigit, '=' among them.
constexpr std::array<std::int8_t, 256> makeDigitTable() {
    std::array<std::int8_t, 256> table{};
    table.fill(invalidDigit);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}

constexpr std::array<std::int8_t, 256> digitTable = makeDigitTable();

[[noreturn]] void fail(const std::string& reason) {
    throw PlatformError("Invalid base64: " + reason);
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                    (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8) |
                                    std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += alphabet[group & 0x3F];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        // One left-over byte needs two digits: 'M' (0x4D) becomes 0x4D0000, whose top digits 19
        // and 16 are "TQ", and "==" fills the group.
        const std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16;
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += "==";
    } else if (rest == 2) {
        const std::uint32_t group = (std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16) |
                                    (std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8);
        text += alphabet[(group >> 18) & 0x3F];
        text += alphabet[(group >> 12) & 0x3F];
        text += alphabet[(group >> 6) & 0x3F];
        text += '=';
    }
    return text;
}

std::string base64Decode(std::string_view text) {
    // This also keeps text[start + k] in range below. Empty text passes and gives empty bytes.
    if (text.size() % 4 != 0) {
        fail("length " + std::to_string(text.size()) + " is not a multiple of 4");
    }
    std::string bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t start = 0; start < text.size(); start += 4) {
        const bool lastGroup = start + 4 == text.size();
        std::uint32_t group = 0;
        int padding = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[start + k];
            const std::size_t position = start + k;
            if (c == '=') {
                // Padding may only fill the last one or two places of the final group.
                if (!lastGroup || k < 2) {
                    fail("misplaced padding at offset " + std::to_string(position));
                }
                ++padding;
                // A pad counts as six zero bits, so the bytes sit at the same shifts whether or
                // not the group is full.
                group <<= 6;
                continue;
            }
            if (padding > 0) {
                fail("data after padding at offset " + std::to_string(position));
            }
            // The cast stops bytes from 0x80 up becoming negative indexes where char is signed.
            const std::int8_t digit = digitTable[static_cast<unsigned char>(c)];
            if (digit == invalidDigit) {
                fail("character outside the alphabet at offset " + std::to_string(position));
            }
            group = (group << 6) | static_cast<std::uint32_t>(digit);
        }
        // A canonical encoder leaves the bits below the last byte zero; anything else means the
        // text was not produced from these bytes.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) {
            // For example "TR==" gives 0x4D1000, whose low 16 bits are not zero, while "TQ=="
            // gives 0x4D0000 and passes.
            fail("non-zero trailing bits in the final group");
        }
        bytes += static_cast<char>((group >> 16) & 0xFF);
        if (padding < 2) {
            bytes += static_cast<char>((group >> 8) & 0xFF);
        }
        if (padding < 1) {
            bytes += static_cast<char>(group & 0xFF);
        }
    }
    return bytes;
}

}  // namespace platform
