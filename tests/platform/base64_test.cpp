/*
 * Checks the platform's base64 functions against tables of valid and malformed text. Valid rows
 * run in both directions, and a round trip adds the byte values the table leaves out. Malformed
 * rows must make the decoder throw PlatformError, and one case also pins the exact message.
 */
#include "platform/base64.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Base64Row {
    // Becomes the test's name suffix, so it must be unique in its table and use only letters,
    // digits or underscores.
    const char* name;
    std::string bytes;
    std::string text;
    // Failure output shows the row's name instead of its raw bytes, which may be unprintable.
    friend void PrintTo(const Base64Row& row, std::ostream* out) { *out << row.name; }
};

class Base64Valid : public testing::TestWithParam<Base64Row> {};

TEST_P(Base64Valid, EncodesAndDecodesBothWays) {
    const auto& row = GetParam();
    EXPECT_EQ(platform::base64Encode(row.bytes), row.text);
    EXPECT_EQ(platform::base64Decode(row.text), row.bytes);
}

// The explicit lengths keep zero bytes, where a plain literal would end at the first one. The
// bytes fb ff bf split into the 6-bit values 62, 63, 62, 63, hence "+/+/".
INSTANTIATE_TEST_SUITE_P(
    Rfc4648, Base64Valid,
    testing::Values(Base64Row{"empty", "", ""}, Base64Row{"oneByte", "f", "Zg=="},
                    Base64Row{"twoBytes", "fo", "Zm8="}, Base64Row{"threeBytes", "foo", "Zm9v"},
                    Base64Row{"fourBytes", "foob", "Zm9vYg=="}, Base64Row{"fiveBytes", "fooba", "Zm9vYmE="},
                    Base64Row{"sixBytes", "foobar", "Zm9vYmFy"},
                    Base64Row{"highBitsUsePlusAndSlash", std::string("\xfb\xff\xbf", 3), "+/+/"},
                    Base64Row{"zeroBytes", std::string("\0\0", 2), "AAA="},
                    Base64Row{"cyrillicUtf8", "Привет", "0J/RgNC40LLQtdGC"}),
    [](const testing::TestParamInfo<Base64Row>& info) { return std::string(info.param.name); });

TEST(Base64, RoundTripsEveryByteValue) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) {
        bytes += static_cast<char>(i);
    }
    // Lengths 256, 255 and 254 leave remainders 1, 0 and 2 modulo 3, so each padding form occurs.
    for (std::size_t cut = 0; cut < 3; ++cut) {
        const std::string part = bytes.substr(cut);
        EXPECT_EQ(platform::base64Decode(platform::base64Encode(part)), part);
    }
}

struct Base64Invalid {
    const char* name;
    std::string text;
    friend void PrintTo(const Base64Invalid& row, std::ostream* out) { *out << row.name; }
};

class Base64Refused : public testing::TestWithParam<Base64Invalid> {};

TEST_P(Base64Refused, ThrowsPlatformError) {
    EXPECT_THROW((void)platform::base64Decode(GetParam().text), platform::PlatformError);
}

// Leftover bits must be zero: in "Zh==" the h is 33 (100001), whose low four bits belong to no
// byte, while the g of "Zg==" is 32 (100000).
INSTANTIATE_TEST_SUITE_P(
    Strict, Base64Refused,
    testing::Values(Base64Invalid{"unpadded", "Zg"}, Base64Invalid{"unpaddedThree", "Zm8"},
                    Base64Invalid{"truncatedPadding", "Zg="}, Base64Invalid{"tooMuchPadding", "Z==="},
                    Base64Invalid{"onlyPadding", "===="}, Base64Invalid{"paddingInTheMiddle", "Zg==Zm9v"},
                    Base64Invalid{"dataAfterPadding", "Zg=v"}, Base64Invalid{"urlSafeAlphabet", "-_-_"},
                    Base64Invalid{"foreignCharacter", "Zm9*"}, Base64Invalid{"lineBreak", "Zm9v\nYmFy"},
                    Base64Invalid{"trailingNewline", "Zm9v\n"}, Base64Invalid{"space", "Zm9 v"},
                    Base64Invalid{"embeddedZero", std::string("Zm\0v", 4)},
                    Base64Invalid{"nonZeroTrailingBitsOfOneByte", "Zh=="},
                    Base64Invalid{"nonZeroTrailingBitsOfTwoBytes", "Zm9="},
                    Base64Invalid{"nonAscii", "0J/R\xd0\x9f"}),
    [](const testing::TestParamInfo<Base64Invalid>& info) { return std::string(info.param.name); });

TEST(Base64, ErrorNamesTheProblem) {
    try {
        (void)platform::base64Decode("Zm9*");
        // Reached only if decoding returns normally; without it a missing exception would pass
        // unnoticed.
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        // The offset counts from zero: Z, m and 9 take 0 to 2, the asterisk 3.
        EXPECT_EQ(std::string(error.what()), "Invalid base64: character outside the alphabet at offset 3");
    }
}

}  // namespace
