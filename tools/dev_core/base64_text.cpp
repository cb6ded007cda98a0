/*
 * Converts between bytes and padded base64 text, working on groups of three bytes and four
 * characters through a 24-bit value. Encoding accepts any bytes, while decoding is strict and
 * throws `std::invalid_argument` on malformed text. Both directions rest on one alphabet string,
 * from which the decoding table is computed at compile time.
 */
#include "base64_text.h"

#include <array>
#include <stdexcept>

namespace devcore {

namespace {

// A character's position is its six-bit value: "A" is 0, "a" is 26, "0" is 52 and "/" is 63.
constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts the alphabet; -1 marks bytes outside it. That includes "=", so the decoder has to deal
// with padding before it looks a character up.
constexpr std::array<int, 256> decodingTable() {
    std::array<int, 256> table{};
    table.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i) {
        table[static_cast<unsigned char>(alphabet[i])] = static_cast<int>(i);
    }
    return table;
}

constexpr auto decoding = decodingTable();

}  // namespace

std::string base64Encode(std::string_view bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts matter where `char` is signed: a byte from 0x80 up would otherwise extend its
        // sign over the other bytes of the value.
        const unsigned value = static_cast<unsigned char>(bytes[i]) << 16 |
                               static_cast<unsigned char>(bytes[i + 1]) << 8 |
                               static_cast<unsigned char>(bytes[i + 2]);
        out += alphabet[value >> 18 & 63];
        out += alphabet[value >> 12 & 63];
        out += alphabet[value >> 6 & 63];
        out += alphabet[value & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // Absent bytes count as zero bits. The single byte "M" (0x4D) yields digits 19 and 16, so
        // the text is "TQ==".
        unsigned value = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) {
            value |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        }
        out += alphabet[value >> 18 & 63];
        out += alphabet[value >> 12 & 63];
        out += rest == 2 ? alphabet[value >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

// Empty text decodes to an empty string. Line breaks and spaces are not skipped; they are rejected
// like other foreign characters.
std::string base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        throw std::invalid_argument("base64 text length is not a multiple of four");
    }
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        unsigned value = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding counts only in the last two places of the last group. Elsewhere "=" falls
            // through to the table and is rejected.
            if (c == '=' && last && j >= 2) {
                ++padding;
                value <<= 6;
                continue;
            }
            const int digit = decoding[static_cast<unsigned char>(c)];
            // The second test catches a digit after padding, as in "AB=C".
            if (digit < 0 || padding > 0) {
                throw std::invalid_argument("base64 text holds a character outside the alphabet");
            }
            value = value << 6 | static_cast<unsigned>(digit);
        }
        // Unused low bits have to be zero, so a byte sequence has just one accepted text. "TQ=="
        // gives 0x4D0000 and passes, while "TR==" gives 0x4D1000 and throws.
        if ((padding == 1 && (value & 0xFF) != 0) || (padding == 2 && (value & 0xFFFF) != 0)) {
            throw std::invalid_argument("base64 text has stray bits after its last byte");
        }
        // A group holds at least one byte; each "=" takes away one of the other two.
        out += static_cast<char>(value >> 16 & 0xFF);
        if (padding < 2) {
            out += static_cast<char>(value >> 8 & 0xFF);
        }
        if (padding < 1) {
            out += static_cast<char>(value & 0xFF);
        }
    }
    return out;
}

}  // namespace devcore
