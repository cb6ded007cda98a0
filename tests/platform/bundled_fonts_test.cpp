#include "platform/bundled_fonts.h"

#include "kevra_platform_tests_locations.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using platform::FontHiding;

struct HidingCase {
    const char* name;
    std::vector<std::string> hidden;
    std::set<std::string> left;
};

// The name alone, in the test's name and its messages.
void PrintTo(const HidingCase& c, std::ostream* out) {
    *out << c.name;
}

/// The families that fontconfig's current configuration offers.
std::set<std::string> offeredFamilies() {
    FcPattern* pattern = FcPatternCreate();
    FcObjectSet* objects = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(nullptr, pattern, objects);
    std::set<std::string> families;
    for (int i = 0; fonts && i < fonts->nfont; ++i) {
        FcChar8* family = nullptr;
        if (FcPatternGetString(fonts->fonts[i], FC_FAMILY, 0, &family) == FcResultMatch)
            families.insert(reinterpret_cast<const char*>(family));
    }
    if (fonts) FcFontSetDestroy(fonts);
    FcObjectSetDestroy(objects);
    FcPatternDestroy(pattern);
    return families;
}

/// A font configuration of its own (FONTCONFIG_FILE) that knows the two bundled families, a file
/// each, so that whatever the machine has installed plays no part.
class BundledFontsTest : public testing::TestWithParam<HidingCase> {
protected:
    void SetUp() override {
        std::random_device random;
        m_folder = fs::temp_directory_path() / ("kevra-bundled-fonts-" + std::to_string(random()));
        fs::create_directories(m_folder / "fonts");
        fs::copy_file(kevraIconFontFile, m_folder / "fonts" / "icons.ttf");
        fs::copy_file(kevraTextFontFile, m_folder / "fonts" / "text.ttf");
        const fs::path config = m_folder / "fonts.conf";
        std::ofstream(config) << "<?xml version=\"1.0\"?><fontconfig><dir>" << (m_folder / "fonts").string()
                              << "</dir><cachedir>" << (m_folder / "cache").string()
                              << "</cachedir></fontconfig>";
        setenv("FONTCONFIG_FILE", config.c_str(), 1);
        // What an earlier test of the same process left current goes: this configuration is.
        ASSERT_TRUE(FcInitReinitialize());
    }
    void TearDown() override {
        // fontconfig holds its current configuration until FcFini, in a form the leak checker
        // of the sanitizer build cannot follow: what it still holds at the end would count as lost.
        FcFini();
        unsetenv("FONTCONFIG_FILE");
        fs::remove_all(m_folder);
    }

private:
    fs::path m_folder;
};

TEST_P(BundledFontsTest, RefusesExactlyTheNamedFamilies) {
    const HidingCase& c = GetParam();
    ASSERT_EQ(platform::hideSystemCopiesOfFonts(c.hidden), FontHiding::Hidden);
    EXPECT_EQ(offeredFamilies(), c.left);
}

INSTANTIATE_TEST_SUITE_P(
    Families, BundledFontsTest,
    testing::Values(
        HidingCase{"TheIconFont", {"Material Icons"}, {"Roboto"}},
        HidingCase{"Both", {"Material Icons", "Roboto"}, {}},
        HidingCase{"NoneAsked", {}, {"Material Icons", "Roboto"}},
        HidingCase{"AFamilyNotInstalled", {"Noto Sans"}, {"Material Icons", "Roboto"}},
        // A name that is not escaped for the rule's XML would break the rule, and with it the call.
        HidingCase{"XmlCharactersInTheName", {"Fish & Chips <Bold>"}, {"Material Icons", "Roboto"}}),
    [](const testing::TestParamInfo<HidingCase>& info) { return std::string(info.param.name); });

}  // namespace
