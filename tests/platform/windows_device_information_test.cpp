// Runs under Wine: scripts/test-windows seeds the machine's registry values below before the run.
#include "platform/device_information.h"
#include "platform/platform_error.h"
#include "platform/windows/registry_device_information.h"
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <random>
#include <string>

namespace {

using platform::windows::DeviceRegistryKeys;

// Seeded by scripts/test-windows into HKEY_LOCAL_MACHINE.
constexpr const char* seededMachineId = "{A1B2C3D4-E5F6-4789-ABCD-0123456789AB}";
constexpr const char* seededProductName = "Windows 10 Pro";
constexpr const char* seededReleaseId = "22H2";

const wchar_t* const machineKeyPath = L"SOFTWARE\\Microsoft\\SQMClient";

void setString(HKEY root, const std::wstring& keyPath, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void setNumber(HKEY root, const std::wstring& keyPath, const wchar_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

void createKey(HKEY root, const std::wstring& keyPath) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

/// Keys of this test's own under HKEY_CURRENT_USER, shaped like the machine's, removed afterwards.
class WindowsDeviceInformationTest : public testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        m_base = L"Software\\KevraPlatformTests\\" + std::to_wstring(random());
        m_keys.root = HKEY_CURRENT_USER;
        m_keys.machineKey = platform::windows::toUtf8(m_base + L"\\SQMClient");
        m_keys.versionKey = platform::windows::toUtf8(m_base + L"\\CurrentVersion");
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str()); }

    [[nodiscard]] std::wstring machineKey() const { return m_base + L"\\SQMClient"; }
    [[nodiscard]] std::wstring versionKey() const { return m_base + L"\\CurrentVersion"; }

    std::wstring m_base;
    DeviceRegistryKeys m_keys;
};

std::uint32_t build(std::uint32_t number) {
    return number;
}

TEST_F(WindowsDeviceInformationTest, ReadsStringValuesAsUtf8) {
    setString(HKEY_CURRENT_USER, machineKey(), L"MachineId", L"{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    setString(HKEY_CURRENT_USER, versionKey(), L"ProductName", L"Windows 10 Профессиональная");
    setString(HKEY_CURRENT_USER, versionKey(), L"ReleaseId", L"2009");
    const auto information = platform::windows::readDeviceInformation(m_keys, [] { return build(19045); });
    EXPECT_EQ(information.machineId, "{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    EXPECT_EQ(information.productName, "Windows 10 Профессиональная");
    EXPECT_EQ(information.releaseId, "2009");
    EXPECT_EQ(information.buildNumber, 19045u);
}

TEST_F(WindowsDeviceInformationTest, ProductNameFollowsTheBuildNumber) {
    createKey(HKEY_CURRENT_USER, machineKey());
    setString(HKEY_CURRENT_USER, versionKey(), L"ProductName", L"Windows 10 Pro");
    EXPECT_EQ(platform::windows::readDeviceInformation(m_keys, [] { return build(21999); }).productName,
              "Windows 10 Pro");
    EXPECT_EQ(platform::windows::readDeviceInformation(m_keys, [] { return build(22000); }).productName,
              "Windows 11 Pro");
}

TEST_F(WindowsDeviceInformationTest, MissingOrNonStringValuesReadAsEmpty) {
    createKey(HKEY_CURRENT_USER, machineKey());
    setNumber(HKEY_CURRENT_USER, versionKey(), L"ProductName", 10);
    const auto information = platform::windows::readDeviceInformation(m_keys, [] { return build(22631); });
    EXPECT_EQ(information.machineId, "");
    EXPECT_EQ(information.productName, "");
    EXPECT_EQ(information.releaseId, "");
}

TEST_F(WindowsDeviceInformationTest, MissingKeyFailsNamingIt) {
    createKey(HKEY_CURRENT_USER, versionKey());
    try {
        (void)platform::windows::readDeviceInformation(m_keys, [] { return build(19045); });
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("HKEY_CURRENT_USER\\" + m_keys.machineKey), std::string::npos) << message;
    }
}

TEST(WindowsKernel, ReportsABuildNumber) {
    EXPECT_GT(platform::windows::kernelBuildNumber(), 0u);
}

TEST(WindowsMachineRegistry, SeededValuesComeBackExactlyAsStored) {
    const auto& information = platform::deviceInformation();
    EXPECT_EQ(information.machineId, seededMachineId) << "was the registry seeded by scripts/test-windows?";
    EXPECT_EQ(information.releaseId, seededReleaseId);
    EXPECT_EQ(information.buildNumber, platform::windows::kernelBuildNumber());
    EXPECT_EQ(information.productName,
              platform::adjustProductName(seededProductName, information.buildNumber));
}

TEST(WindowsMachineRegistry, ValuesStayTheSameForTheWholeRun) {
    const std::string before = platform::deviceInformation().machineId;
    ASSERT_EQ(before, seededMachineId);

    setString(HKEY_LOCAL_MACHINE, machineKeyPath, L"MachineId", L"{FFFFFFFF-0000-0000-0000-000000000000}");
    const std::string fresh = platform::readSystemDeviceInformation().machineId;
    const std::string cached = platform::deviceInformation().machineId;
    setString(HKEY_LOCAL_MACHINE, machineKeyPath, L"MachineId",
              platform::windows::toWide(before, "machine id"));

    EXPECT_EQ(fresh, "{FFFFFFFF-0000-0000-0000-000000000000}") << "the registry change did not take";
    EXPECT_EQ(cached, before);
}

}  // namespace
