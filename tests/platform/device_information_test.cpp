/*
 * Checks how the product name is corrected by build number, how device information is written as
 * text, and that it is read once per process. The first two work on given values; the last asks
 * the real machine and therefore has to cope with one that has no id.
 */
#include "platform/device_information.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

struct ProductNameRow {
    // Also becomes the test's name through the generator below, so it must be unique and made of
    // letters, digits or underscores.
    const char* name;
    std::string productName;
    std::uint32_t buildNumber;
    std::string expected;
    friend void PrintTo(const ProductNameRow& row, std::ostream* out) { *out << row.name; }
};

class ProductNameAdjustment : public testing::TestWithParam<ProductNameRow> {};

TEST_P(ProductNameAdjustment, ReplacesTenOnlyFromBuild22000) {
    const auto& row = GetParam();
    EXPECT_EQ(platform::adjustProductName(row.productName, row.buildNumber), row.expected);
}

// The threshold is inclusive: 21999 keeps the name, 22000 changes it. The replacement is purely
// textual, so "2010" turns into "2011" and "1010" into "1111".
INSTANTIATE_TEST_SUITE_P(
    Windows11, ProductNameAdjustment,
    testing::Values(ProductNameRow{"windows10BelowThreshold", "Windows 10 Pro", 21999, "Windows 10 Pro"},
                    ProductNameRow{"windows10AtThreshold", "Windows 10 Pro", 22000, "Windows 11 Pro"},
                    ProductNameRow{"windows10LaterBuild", "Windows 10 Enterprise", 22631,
                                   "Windows 11 Enterprise"},
                    ProductNameRow{"everyTenReplaced", "Windows 10 Pro 10 Edition 2010", 22000,
                                   "Windows 11 Pro 11 Edition 2011"},
                    ProductNameRow{"adjacentTens", "1010", 26100, "1111"},
                    ProductNameRow{"noTen", "Windows Server", 26100, "Windows Server"},
                    ProductNameRow{"empty", "", 22000, ""},
                    ProductNameRow{"bracesKept", "{Windows 10}", 22000, "{Windows 11}"}),
    [](const testing::TestParamInfo<ProductNameRow>& info) { return std::string(info.param.name); });

TEST(DeviceInformation, TextFormNamesEveryField) {
    const platform::DeviceInformation information{"{A1B2}", "Windows 10 Pro", "22H2", 19045};
    EXPECT_EQ(
        information.toText(),
        "DeviceInformation(machineId: \"{A1B2}\", productName: \"Windows 10 Pro\", releaseId: \"22H2\", "
        "buildNumber: 19045)");
}

TEST(DeviceInformation, IsReadOnceAndSharedAfterwards) {
    // A pointer, because the result must outlive the try block. FAIL and GTEST_SKIP both return
    // from the test, so it is set whenever the lines after the block run.
    const platform::DeviceInformation* first = nullptr;
    try {
        first = &platform::deviceInformation();
    } catch (const platform::PlatformError& error) {
#ifdef _WIN32
        FAIL() << "the device information cannot be read: " << error.what();
#else
        // Minimal containers may come without any machine-id file; there is nothing to cache then.
        GTEST_SKIP() << "this machine has no machine id: " << error.what();
#endif
    }
    const auto& second = platform::deviceInformation();
    // Compares addresses, not contents: a second read with equal values would still fail here.
    EXPECT_EQ(&second, first);
    EXPECT_FALSE(first->machineId.empty());
    EXPECT_FALSE(first->productName.empty());
}

}  // namespace
