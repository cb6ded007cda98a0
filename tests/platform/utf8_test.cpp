/*
 * Pins down how strict the UTF-8 check is and what its throwing form reports. Named byte strings
 * run through both the function that answers true or false and the one that throws, and the two
 * must agree on each row. A separate test fixes the error text.
 */
#include "platform/utf8.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct Utf8Row {
    const char* name;
    std::string bytes;
    bool valid;
    // Failures print the row's name, which keeps malformed bytes out of the test output.
    friend void PrintTo(const Utf8Row& row, std::ostream* out) { *out << row.name; }
};

class Utf8Table : public testing::TestWithParam<Utf8Row> {};

TEST_P(Utf8Table, JudgesStrictly) {
    const auto& row = GetParam();
    EXPECT_EQ(platform::isValidUtf8(row.bytes), row.valid);
    if (row.valid) {
        EXPECT_NO_THROW(platform::requireUtf8(row.bytes, "Text"));
    } else {
        EXPECT_THROW(platform::requireUtf8(row.bytes, "Text"), platform::PlatformError);
    }
}

// Several rows stand on either side of a limit, such as highestCodePoint and aboveU10FFFF. The
// embedded zero needs its explicit length of 3, since a plain literal would end at the zero.
INSTANTIATE_TEST_SUITE_P(
    Rfc3629, Utf8Table,
    testing::Values(
        Utf8Row{"empty", "", true}, Utf8Row{"ascii", "C:\\Users\\data", true},
        Utf8Row{"embeddedZero", std::string("a\0b", 3), true}, Utf8Row{"cyrillic", "Пользователь", true},
        Utf8Row{"threeByteEuro", "\xe2\x82\xac", true},
        Utf8Row{"lastBmpBeforeSurrogates", "\xed\x9f\xbf", true},
        Utf8Row{"firstAfterSurrogates", "\xee\x80\x80", true},
        Utf8Row{"fourByteEmoji", "\xf0\x9f\x98\x80", true},
        Utf8Row{"highestCodePoint", "\xf4\x8f\xbf\xbf", true}, Utf8Row{"overlongSlash", "\xc0\xaf", false},
        Utf8Row{"overlongZero", "\xc0\x80", false}, Utf8Row{"overlongTwoByteLead", "\xc1\xbf", false},
        Utf8Row{"overlongThreeBytes", "\xe0\x80\xaf", false},
        Utf8Row{"overlongFourBytes", "\xf0\x80\x80\xaf", false},
        Utf8Row{"highSurrogate", "\xed\xa0\x80", false}, Utf8Row{"lowSurrogate", "\xed\xbf\xbf", false},
        Utf8Row{"aboveU10FFFF", "\xf4\x90\x80\x80", false}, Utf8Row{"leadF5", "\xf5\x80\x80\x80", false},
        Utf8Row{"byteFF", "ok\xff", false}, Utf8Row{"loneContinuation", "\x80", false},
        Utf8Row{"truncatedTwoBytes", "\xd0", false}, Utf8Row{"truncatedFourBytes", "\xf0\x9f\x98", false},
        Utf8Row{"continuationMissing", "\xd0\x41", false}),
    [](const testing::TestParamInfo<Utf8Row>& info) { return std::string(info.param.name); });

TEST(Utf8, ErrorNamesTheTextAndTheOffset) {
    try {
        // The letters take offsets 0 and 1, so the first bad byte is at offset 2, counted from
        // zero.
        platform::requireUtf8("ab\xc0\x80", "The run result");
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(std::string(error.what()), "The run result is not valid UTF-8 (at byte 2)");
    }
}

}  // namespace
