/*
 * Checks how Linux device information is put together from machine-id and os-release files, and
 * how os-release lines are unquoted. The fixture gives each test its own folder, and
 * DeviceInformationFiles points the reader at paths in it, so the machine's real files play no
 * part. The candidate lists are tried in order: the first usable machine id wins, then a generated
 * id if a place for it is given, and otherwise the read fails. A missing os-release leads to
 * defaults instead of an error.
 */
#include "platform/posix/linux_device_information.h"
#include "platform/platform_error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <string>

namespace {

namespace fs = std::filesystem;
using platform::posix::DeviceInformationFiles;

/// A fresh folder for the files one test hands to the reader, removed afterwards.
class LinuxDeviceInformationTest : public testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test processes running at the same time out of each other's
        // folders.
        std::random_device random;
        m_folder = fs::temp_directory_path() / ("kevra-device-information-" + std::to_string(random()));
        fs::create_directories(m_folder);
    }
    void TearDown() override { fs::remove_all(m_folder); }

    std::string file(const std::string& name, const std::string& content) {
        const auto path = m_folder / name;
        // The temporary stream is closed at the end of this statement, so the content is written
        // out before the path is handed on. Binary mode stores line ends exactly as given.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }
    // Names a path in the test's folder without creating it; the generated-id test relies on the
    // reader creating the file there.
    [[nodiscard]] std::string missing(const std::string& name) const { return (m_folder / name).string(); }

private:
    fs::path m_folder;
};

TEST_F(LinuxDeviceInformationTest, ReadsMachineIdAndOsReleaseAsStored) {
    DeviceInformationFiles files;
    // The surrounding blanks and the newline must go, but braces and upper case stay: the id is
    // not normalised.
    files.machineIdFiles = {file("machine-id", "  {A1B2C3D4-E5F6-4789-ABCD-0123456789AB}\n")};
    files.osReleaseFiles = {file("os-release",
                                 "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                                 "NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nID=debian\n")};
    const auto information = platform::posix::readDeviceInformation(files);
    EXPECT_EQ(information.machineId, "{A1B2C3D4-E5F6-4789-ABCD-0123456789AB}");
    // Taken from NAME, not from the longer PRETTY_NAME, although that line comes first.
    EXPECT_EQ(information.productName, "Debian GNU/Linux");
    EXPECT_EQ(information.releaseId, "12");
    EXPECT_EQ(information.buildNumber, 0u);
}

TEST_F(LinuxDeviceInformationTest, FallsBackToTheSecondFiles) {
    DeviceInformationFiles files;
    files.machineIdFiles = {missing("etc-machine-id"),
                            file("dbus-machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n")};
    files.osReleaseFiles = {missing("etc-os-release"),
                            file("usr-lib-os-release", "NAME=Fedora\nVERSION_ID=40\n")};
    const auto information = platform::posix::readDeviceInformation(files);
    EXPECT_EQ(information.machineId, "3d1219c7c4c5404aaa1f6d2a48adfda4");
    EXPECT_EQ(information.productName, "Fedora");
    EXPECT_EQ(information.releaseId, "40");
}

TEST_F(LinuxDeviceInformationTest, EmptyMachineIdFileIsSkipped) {
    DeviceInformationFiles files;
    // A file holding just a newline is empty after trimming and counts like a missing one, so the
    // search goes on to the next.
    files.machineIdFiles = {file("etc-machine-id", "\n"), file("dbus-machine-id", "abc\n")};
    files.osReleaseFiles = {};
    EXPECT_EQ(platform::posix::readDeviceInformation(files).machineId, "abc");
}

TEST_F(LinuxDeviceInformationTest, OnlyTheFirstExistingOsReleaseCounts) {
    DeviceInformationFiles files;
    files.machineIdFiles = {file("machine-id", "abc")};
    files.osReleaseFiles = {file("etc-os-release", "ID=custom\n"),
                            file("usr-lib-os-release", "NAME=Other\nVERSION_ID=9\n")};
    const auto information = platform::posix::readDeviceInformation(files);
    // The first file exists but has neither key. The gaps are filled with the defaults, not with
    // "Other" and "9" from the second file, so two files are not mixed.
    EXPECT_EQ(information.productName, "Linux");
    EXPECT_EQ(information.releaseId, "");
}

TEST_F(LinuxDeviceInformationTest, WithoutOsReleaseTheDefaultsApply) {
    DeviceInformationFiles files;
    files.machineIdFiles = {file("machine-id", "abc")};
    files.osReleaseFiles = {missing("a"), missing("b")};
    const auto information = platform::posix::readDeviceInformation(files);
    EXPECT_EQ(information.productName, "Linux");
    EXPECT_EQ(information.releaseId, "");
}

TEST_F(LinuxDeviceInformationTest, WithoutMachineIdTheReadFailsNamingTheFiles) {
    DeviceInformationFiles files;
    files.machineIdFiles = {missing("etc-machine-id"), file("dbus-machine-id", "  \n")};
    try {
        (void)platform::posix::readDeviceInformation(files);
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        // The message must list each path tried, including the file that exists but holds only
        // blanks.
        EXPECT_NE(message.find("machine id"), std::string::npos) << message;
        EXPECT_NE(message.find(files.machineIdFiles[0]), std::string::npos) << message;
        EXPECT_NE(message.find(files.machineIdFiles[1]), std::string::npos) << message;
    }
}

TEST_F(LinuxDeviceInformationTest, WithoutSystemIdAGeneratedIdIsKeptAndReused) {
    DeviceInformationFiles files;
    files.machineIdFiles = {missing("etc-machine-id"), missing("dbus-machine-id")};
    // The folders data/Kevra do not exist yet, so the reader has to create them along with the
    // file.
    files.generatedIdFile = missing("data/Kevra/machine-id");

    const auto first = platform::posix::readDeviceInformation(files);
    // A generated id has the form of a usual machine-id: 32 lower-case hexadecimal digits without
    // braces or hyphens.
    ASSERT_EQ(first.machineId.size(), 32u);
    EXPECT_EQ(first.machineId.find_first_not_of("0123456789abcdef"), std::string::npos) << first.machineId;
    // Stored, so the next run (the cache lives per process) signs in as the same account.
    EXPECT_EQ(platform::posix::readDeviceInformation(files).machineId, first.machineId);

    // A system id, once there, wins over the generated one.
    files.machineIdFiles = {file("etc-machine-id", "3d1219c7c4c5404aaa1f6d2a48adfda4\n")};
    EXPECT_EQ(platform::posix::readDeviceInformation(files).machineId, "3d1219c7c4c5404aaa1f6d2a48adfda4");
}

TEST_F(LinuxDeviceInformationTest, AnUnwritableFallbackStillFailsNamingIt) {
    DeviceInformationFiles files;
    files.machineIdFiles = {missing("etc-machine-id")};
    // A regular file where the folder should be: nothing can be created below it.
    files.generatedIdFile = file("not-a-folder", "") + "/machine-id";
    try {
        (void)platform::posix::readDeviceInformation(files);
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        // The error has to name the place where the generated id could not be stored, not just the
        // machine-id files that were missing.
        EXPECT_NE(std::string(error.what()).find(files.generatedIdFile), std::string::npos) << error.what();
    }
}

struct OsReleaseRow {
    const char* name;
    std::string line;
    std::string expectedName;  // empty: NAME is absent
    friend void PrintTo(const OsReleaseRow& row, std::ostream* out) { *out << row.name; }
};

class OsReleaseParsing : public testing::TestWithParam<OsReleaseRow> {};

TEST_P(OsReleaseParsing, UnquotesLikeAShell) {
    const auto& row = GetParam();
    // The row's line stands between two good ones, so the VERSION_ID check below shows that even a
    // rejected line does not stop the parsing.
    const auto values = platform::posix::parseOsRelease("ID=x\n" + row.line + "\nVERSION_ID=1\n");
    const auto name = values.find("NAME");
    if (row.expectedName.empty()) {
        EXPECT_EQ(name, values.end());
    } else {
        ASSERT_NE(name, values.end());
        EXPECT_EQ(name->second, row.expectedName);
    }
    EXPECT_EQ(values.at("VERSION_ID"), "1");
}

// In double quotes a backslash is dropped only before a quote, backslash, dollar sign or backtick,
// so C:\path keeps its own; in single quotes it is an ordinary character. Adjacent quoted pieces
// join: "Red Hat" and ' Enterprise' give one value. A carriage return at the line's end is not
// part of the value. An unterminated quote, a hyphen in the key or a missing equals sign drops the
// whole line.
INSTANTIATE_TEST_SUITE_P(
    Lines, OsReleaseParsing,
    testing::Values(OsReleaseRow{"unquoted", "NAME=Arch", "Arch"},
                    OsReleaseRow{"doubleQuoted", "NAME=\"Debian GNU/Linux\"", "Debian GNU/Linux"},
                    OsReleaseRow{"singleQuoted", "NAME='Linux Mint'", "Linux Mint"},
                    OsReleaseRow{"escapesInDoubleQuotes", R"(NAME="A \"B\" \\ \$C \`D\`")",
                                 R"(A "B" \ $C `D`)"},
                    OsReleaseRow{"otherBackslashKept", R"(NAME="C:\path")", R"(C:\path)"},
                    OsReleaseRow{"noEscapesInSingleQuotes", R"(NAME='a\"b')", R"(a\"b)"},
                    OsReleaseRow{"escapedSpaceUnquoted", R"(NAME=Open\ SUSE)", "Open SUSE"},
                    OsReleaseRow{"concatenated", R"(NAME="Red Hat"' Enterprise')", "Red Hat Enterprise"},
                    OsReleaseRow{"crlfLineEnd", "NAME=\"Ubuntu\"\r", "Ubuntu"},
                    OsReleaseRow{"utf8Kept", "NAME=\"Альт Линукс\"", "Альт Линукс"},
                    OsReleaseRow{"comment", "# NAME=Hidden", ""},
                    OsReleaseRow{"unterminatedQuote", "NAME=\"Broken", ""},
                    OsReleaseRow{"invalidKey", "NA-ME=Bad", ""}, OsReleaseRow{"noEquals", "NAME", ""}),
    [](const testing::TestParamInfo<OsReleaseRow>& info) { return std::string(info.param.name); });

}  // namespace
