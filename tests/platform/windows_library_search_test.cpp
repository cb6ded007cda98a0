#include "fake_core_library.h"
#include "platform/native_library.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;

/// A copy of the fake core under `name` in a fresh folder, made the current folder for the
/// test's life: a DLL someone planted where the client happens to be started.
class PlantedLibrary {
public:
    PlantedLibrary() {
        std::random_device random;
        m_folder = fs::temp_directory_path() / ("kevra-planted-" + std::to_string(random()));
        fs::create_directories(m_folder);
        const std::string core = testing_support::fakeCorePath();
        for (const char* name : {"kevra_planted_a.dll", "kevra_planted_b.dll", "kevra_planted_c.dll"}) {
            fs::copy_file(fs::path(std::u8string(core.begin(), core.end())), m_folder / name);
        }
        m_previous = fs::current_path();
        fs::current_path(m_folder);
    }
    ~PlantedLibrary() {
        fs::current_path(m_previous);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    PlantedLibrary(const PlantedLibrary&) = delete;
    PlantedLibrary& operator=(const PlantedLibrary&) = delete;

private:
    fs::path m_folder;
    fs::path m_previous;
};

TEST(LibrarySearch, ALibraryPlantedInTheCurrentFolderIsNotLoaded) {
    const PlantedLibrary planted;

    // The counter-check: the system's default search does take the current folder.
    HMODULE control = LoadLibraryW(L"kevra_planted_a.dll");
    EXPECT_NE(control, nullptr) << "the planted library is not where the default search looks";
    if (control) FreeLibrary(control);

    // Opening by a bare name never takes it from the current folder.
    EXPECT_THROW((void)platform::NativeLibrary::open("kevra_planted_b.dll"), platform::PlatformError);

    // Once the search is restricted at start, nothing loaded by name comes from there either.
    platform::restrictLibrarySearch();
    HMODULE restricted = LoadLibraryW(L"kevra_planted_c.dll");
    EXPECT_EQ(restricted, nullptr) << "the restricted search still took the current folder";
    if (restricted) FreeLibrary(restricted);

    // System libraries and libraries named by their full path still load.
    EXPECT_NO_THROW((void)platform::NativeLibrary::open("kernel32.dll"));
    EXPECT_NO_THROW((void)platform::NativeLibrary::open(testing_support::fakeCorePath()));
}

}  // namespace
