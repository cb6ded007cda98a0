/*
 * Loads shared libraries through the platform wrapper, looks up their exports and checks how
 * failures are worded, with the fake core library as the file that really loads. Two tests copy
 * that library into a randomly named folder under the temporary directory, open the copy and then
 * try to delete the folder. Paths go to the wrapper as UTF-8 strings, so two helpers convert
 * between those and filesystem paths. One test also changes the current folder, which the whole
 * process shares, and has to put it back.
 */
#include "platform/native_library.h"
#include "fake_core_library.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

// u8string() yields UTF-8 whatever the native path encoding is; the copy just changes char8_t
// elements to char, byte for byte.
std::string utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

fs::path pathOf(const std::string& utf8) {
    // Going through u8string marks the bytes as UTF-8. A path built straight from a char string
    // would be read in the active code page on Windows, which garbles Cyrillic letters.
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

TEST(NativeLibrary, MissingFileFailsNamingThePathAndTheReason) {
    const std::string path = utf8Of(fs::temp_directory_path() / "kevra-no-such-library.bin");
    try {
        (void)platform::NativeLibrary::open(path);
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        const std::string prefix = "Cannot load library \"" + path + "\": ";
        // Searching backwards from position 0 can match at the very start alone, so this is a
        // prefix test.
        ASSERT_EQ(message.rfind(prefix, 0), 0u) << message;
        EXPECT_GT(message.size(), prefix.size()) << "the system's reason is missing";
    }
}

TEST(NativeLibrary, ResolvesExportsAndNamesAMissingOne) {
    const auto library = platform::NativeLibrary::open(testing_support::fakeCorePath());
    EXPECT_NE(library->symbol("CGoXrayVersion"), nullptr);
    EXPECT_EQ(library->path(), testing_support::fakeCorePath());
    try {
        (void)library->symbol("CGoNoSuchCall");
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        EXPECT_EQ(message.rfind("Cannot find export \"CGoNoSuchCall\" in \"" + library->path() + "\": ", 0),
                  0u)
            << message;
    }
}

TEST(NativeLibrary, OpensAPathWithCyrillicLetters) {
    std::random_device random;
    const fs::path folder =
        fs::temp_directory_path() / pathOf("kevra-Библиотека-" + std::to_string(random()));
    fs::create_directories(folder);
    const fs::path copy = folder / pathOf(std::string("ядро-") + platform::coreLibraryFileName());
    fs::copy_file(pathOf(testing_support::fakeCorePath()), copy);
    try {
        const auto library = platform::NativeLibrary::open(utf8Of(copy));
        EXPECT_NE(library->symbol("CGoRunXray"), nullptr);
    } catch (const platform::PlatformError& error) {
        ADD_FAILURE() << error.what();
    }
    // The library stays loaded for the rest of the process, so the folder may stay behind on
    // Windows, where a loaded DLL cannot be deleted.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(NativeLibrary, RelativePathIsTakenFromTheCurrentFolderOnly) {
    // The client opens its core as "./" + file name from the folder it runs in.
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("kevra-relative-" + std::to_string(random()));
    fs::create_directories(folder);
    const fs::path library = pathOf(testing_support::fakeCorePath());
    // The copy gets a prefixed name so that the library's own file name stays absent from this
    // folder; the expected failure further down depends on that.
    fs::copy_file(library, folder / pathOf(std::string("relative-") + platform::coreLibraryFileName()));
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    try {
        const auto opened =
            platform::NativeLibrary::open(std::string("./relative-") + platform::coreLibraryFileName());
        EXPECT_NE(opened->symbol("CGoStopXray"), nullptr);
    } catch (const platform::PlatformError& error) {
        ADD_FAILURE() << error.what();
    }
    // The fake core lies next to the test executable, where Windows' library search would find
    // it; a relative path must not.
    EXPECT_THROW((void)platform::NativeLibrary::open("./" + utf8Of(library.filename())),
                 platform::PlatformError);
    // Comes before the removal, because Windows does not delete a folder that is still a process's
    // current one, and later tests would inherit it.
    fs::current_path(previous);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

TEST(NativeLibrary, CoreFileNameFitsTheSystem) {
#ifdef _WIN32
    EXPECT_STREQ(platform::coreLibraryFileName(), "libcore.dll");
#else
    EXPECT_STREQ(platform::coreLibraryFileName(), "libcore.so");
#endif
}

}  // namespace
