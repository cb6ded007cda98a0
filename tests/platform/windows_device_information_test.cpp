// Runs under Wine: scripts/test-windows seeds the machine's registry values below before the run.
#include "platform/device_information.h"
#include "platform/platform_error.h"
#include "platform/windows/registry_device_information.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::windows::DeviceRegistryKeys;

// Seeded by scripts/test-windows into HKEY_LOCAL_MACHINE.
constexpr const char* seededMachineId = "{A1B2C3D4-E5F6-4789-ABCD-0123456789AB}";
constexpr const char* seededMachineGuid = "5f0c3a9e-7b41-4d2a-9c8e-1a2b3c4d5e6f";
constexpr const char* seededProductName = "Windows 10 Pro";
constexpr const char* seededReleaseId = "22H2";

const wchar_t* const machineKeyPath = L"SOFTWARE\\Microsoft\\SQMClient";

// Creates the key if needed and writes a REG_SZ value. A failed ASSERT leaves just this function,
// not the test that called it. The 64-bit view is asked for so that a 32-bit build would not be
// redirected to another part of HKEY_LOCAL_MACHINE\SOFTWARE.
void setString(HKEY root, const std::wstring& keyPath, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null: "2009" gives (4 + 1) * 2 = 10, and an
    // empty text still gives 2.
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

// Leaves a key without the value, which the reader must report differently from a key that does
// not exist.
void createKey(HKEY root, const std::wstring& keyPath) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_READ, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

/// Keys of this test's own under HKEY_CURRENT_USER, shaped like the machine's, removed afterwards.
class WindowsDeviceInformationTest : public testing::Test {
protected:
    // Picks a random base path so that runs do not meet each other's keys. No key is created here:
    // what a test does not seed is truly missing, and the tests for missing keys rely on that.
    void SetUp() override {
        std::random_device random;
        m_base = L"Software\\KevraPlatformTests\\" + std::to_wstring(random());
        m_keys.root = HKEY_CURRENT_USER;
        // The reader takes its key paths as UTF-8, while the registry calls in this file take the
        // wide form, so both must come from the same functions.
        m_keys.machineKey = platform::windows::toUtf8(machineKey());
        m_keys.machineGuidKey = platform::windows::toUtf8(machineGuidKey());
        m_keys.versionKey = platform::windows::toUtf8(versionKey());
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str()); }

    [[nodiscard]] std::wstring machineKey() const { return m_base + L"\\SQMClient"; }
    [[nodiscard]] std::wstring machineGuidKey() const { return m_base + L"\\Cryptography"; }
    [[nodiscard]] std::wstring versionKey() const { return m_base + L"\\CurrentVersion"; }

    std::wstring m_base;
    DeviceRegistryKeys m_keys;
};

// Gives the lambdas below the return type std::uint32_t; a bare 19045 would make them return int.
std::uint32_t build(std::uint32_t number) {
    return number;
}

TEST_F(WindowsDeviceInformationTest, ReadsStringValuesAsUtf8) {
    setString(HKEY_CURRENT_USER, machineKey(), L"MachineId", L"{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    // The Cyrillic letters take two bytes each in UTF-8, so a conversion through an ANSI code page
    // would show up here. Build 19045 is below 22000, which leaves the "Windows 10" in the name
    // alone.
    setString(HKEY_CURRENT_USER, versionKey(), L"ProductName", L"Windows 10 Профессиональная");
    setString(HKEY_CURRENT_USER, versionKey(), L"ReleaseId", L"2009");
    const auto information = platform::windows::readDeviceInformation(m_keys, [] { return build(19045); });
    EXPECT_EQ(information.machineId, "{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    EXPECT_EQ(information.productName, "Windows 10 Профессиональная");
    EXPECT_EQ(information.releaseId, "2009");
    EXPECT_EQ(information.buildNumber, 19045u);
}

// The stored name is the same for both reads, so the build number alone turns 10 into 11. The
// builds 21999 and 22000 are the two sides of the boundary.
TEST_F(WindowsDeviceInformationTest, ProductNameFollowsTheBuildNumber) {
    setString(HKEY_CURRENT_USER, machineKey(), L"MachineId", L"{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    setString(HKEY_CURRENT_USER, versionKey(), L"ProductName", L"Windows 10 Pro");
    EXPECT_EQ(platform::windows::readDeviceInformation(m_keys, [] { return build(21999); }).productName,
              "Windows 10 Pro");
    EXPECT_EQ(platform::windows::readDeviceInformation(m_keys, [] { return build(22000); }).productName,
              "Windows 11 Pro");
}

// ProductName is a number and ReleaseId is absent, yet the read succeeds, because the version key
// itself exists. Build 22631 is above the Windows 11 boundary, so this also shows that an empty
// name stays empty there.
TEST_F(WindowsDeviceInformationTest, MissingOrNonStringVersionValuesReadAsEmpty) {
    setString(HKEY_CURRENT_USER, machineKey(), L"MachineId", L"{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    setNumber(HKEY_CURRENT_USER, versionKey(), L"ProductName", 10);
    const auto information = platform::windows::readDeviceInformation(m_keys, [] { return build(22631); });
    EXPECT_EQ(information.productName, "");
    EXPECT_EQ(information.releaseId, "");
}

TEST_F(WindowsDeviceInformationTest, MissingVersionKeyFailsNamingIt) {
    // With a valid id in place, the missing version key is the one thing left that can make the
    // read fail.
    setString(HKEY_CURRENT_USER, machineKey(), L"MachineId", L"{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}");
    try {
        (void)platform::windows::readDeviceInformation(m_keys, [] { return build(19045); });
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("Cannot open registry key HKEY_CURRENT_USER\\" + m_keys.versionKey),
                  std::string::npos)
            << message;
    }
}

TEST_F(WindowsDeviceInformationTest, MissingKeyFailsNamingIt) {
    // The version key exists, so the failure must come from the ids. Neither id key is created;
    // the exact message for that case is checked by the NeitherKey row further down.
    createKey(HKEY_CURRENT_USER, versionKey());
    try {
        (void)platform::windows::readDeviceInformation(m_keys, [] { return build(19045); });
        FAIL() << "no error";
    } catch (const platform::PlatformError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("HKEY_CURRENT_USER\\" + m_keys.machineKey), std::string::npos) << message;
    }
}

/// How a test seeds one of the two id values.
enum class Seed {
    NoKey,    ///< the key does not exist
    NoValue,  ///< the key exists without the value
    Text,     ///< REG_SZ with the row's text (which may be empty)
    Number,   ///< REG_DWORD
    Locked,   ///< the key exists, but its access list lets nobody read it
};

// One case for MachineIdTest: how both ids are seeded and what the read must give. The text
// pointers are used for Seed::Text alone and must not be null there, since setString builds a
// std::wstring from them. The problem texts stay empty in rows that expect an id or have a locked
// key.
struct MachineIdRow {
    const char* name;
    Seed machineId;
    const wchar_t* machineIdText;
    Seed machineGuid;
    const wchar_t* machineGuidText;
    /// The id read; nothing when the read fails with the two problems below, or, when a key
    /// that exists cannot be opened, with that key's reason alone.
    std::optional<std::string> expectedId;
    std::string machineIdProblem;
    std::string machineGuidProblem;
};

// Asked of the system at run time, so the expected messages do not depend on one fixed wording of
// the error.
const std::string kAccessDenied = platform::windows::systemErrorText(ERROR_ACCESS_DENIED);

/// Failures name the row rather than dumping its bytes.
void PrintTo(const MachineIdRow& row, std::ostream* out) {
    *out << row.name;
}

// Runs one row on the random keys of the base fixture. Locked keys are noted in m_locked, and
// TearDown must open them again before the base class deletes the tree.
class MachineIdTest : public WindowsDeviceInformationTest, public testing::WithParamInterface<MachineIdRow> {
protected:
    void TearDown() override {
        // A locked key cannot be deleted: its owner may still give it back an open access list.
        for (const std::wstring& path : m_locked) setAccessList(path, nullptr);
        WindowsDeviceInformationTest::TearDown();
    }

    void seed(const std::wstring& keyPath, const wchar_t* name, Seed how, const wchar_t* text) {
        switch (how) {
            case Seed::NoKey:
                return;
            case Seed::NoValue:
                return createKey(HKEY_CURRENT_USER, keyPath);
            case Seed::Text:
                return setString(HKEY_CURRENT_USER, keyPath, name, text);
            case Seed::Number:
                return setNumber(HKEY_CURRENT_USER, keyPath, name, 42);
            case Seed::Locked: {
                // The value is written before the key is locked, because afterwards it could no
                // longer be opened for writing. The reader thus faces a key that does hold an id
                // it cannot reach.
                setString(HKEY_CURRENT_USER, keyPath, name, L"{LOCKED00-0000-0000-0000-000000000000}");
                // A list without entries is just its header, so sizeof(ACL) is room enough. It
                // grants nothing to anyone, unlike a null list.
                ACL empty;
                ASSERT_TRUE(InitializeAcl(&empty, sizeof(empty), ACL_REVISION));
                // Noted before the list is set, so that TearDown tries to open the key again even
                // if a check in setAccessList fails.
                m_locked.push_back(keyPath);
                return setAccessList(keyPath, &empty);
            }
        }
    }

private:
    /// Sets the key's access list; a null one lets everyone in, an empty one nobody.
    static void setAccessList(const std::wstring& keyPath, ACL* list) {
        HKEY key = nullptr;
        // WRITE_DAC is the one right asked for, because the owner of a key gets it even when the
        // access list grants nothing. That lets the same function both lock a key and open it
        // again.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, WRITE_DAC, &key), ERROR_SUCCESS);
        SECURITY_DESCRIPTOR descriptor;
        EXPECT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        // TRUE marks a list as present, which is what gives a null pointer its meaning of access
        // for everyone. The descriptor keeps the pointer and no copy, so the list must live until
        // RegSetKeySecurity returns; the one on the stack of seed does.
        EXPECT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
        EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, &descriptor), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    std::vector<std::wstring> m_locked;
};

TEST_P(MachineIdTest, ReadsMachineIdElseMachineGuid) {
    const MachineIdRow& row = GetParam();
    seed(machineKey(), L"MachineId", row.machineId, row.machineIdText);
    seed(machineGuidKey(), L"MachineGuid", row.machineGuid, row.machineGuidText);
    // Seeded for every row, so that a failed read can be put down to the ids and not to a missing
    // version key.
    setString(HKEY_CURRENT_USER, versionKey(), L"ProductName", L"Windows 10 Pro");

    // After the try block one of these two is set: the record when the read succeeded, the message
    // when it threw a PlatformError. The checks below dereference message in the failure text only
    // when the record is missing.
    std::optional<platform::DeviceInformation> information;
    std::optional<std::string> message;
    try {
        information = platform::windows::readDeviceInformation(m_keys, [] { return build(19045); });
    } catch (const platform::PlatformError& error) {
        message = error.what();
    }
    if (row.expectedId) {
        ASSERT_TRUE(information) << *message;
        EXPECT_EQ(information->machineId, *row.expectedId);
        // The rest of the record does not depend on where the id came from.
        EXPECT_EQ(information->productName, "Windows 10 Pro");
        EXPECT_EQ(information->buildNumber, 19045u);
    } else {
        ASSERT_TRUE(message) << "read " << information->machineId;
        const std::string locked = " cannot be read because its key cannot be opened: " + kAccessDenied;
        // MachineId comes first, as it does in the reader: when its key is locked, the message
        // speaks of it alone, whatever the state of MachineGuid. The LockedAndMissing row shows
        // this, as its missing MachineGuid is not mentioned.
        if (row.machineId == Seed::Locked) {
            EXPECT_EQ(*message, "HKEY_CURRENT_USER\\" + m_keys.machineKey + " MachineId" + locked);
        } else if (row.machineGuid == Seed::Locked) {
            EXPECT_EQ(*message, "HKEY_CURRENT_USER\\" + m_keys.machineGuidKey + " MachineGuid" + locked);
        } else {
            // Neither key is locked, so both problems are named in reading order. For the row
            // EmptyAndNotAString the message ends its first half with "MachineId is empty" and its
            // second with "MachineGuid is not a string".
            EXPECT_EQ(*message, "No machine id: HKEY_CURRENT_USER\\" + m_keys.machineKey + " MachineId " +
                                    row.machineIdProblem + " and HKEY_CURRENT_USER\\" +
                                    m_keys.machineGuidKey + " MachineGuid " + row.machineGuidProblem);
        }
    }
}

// The wide texts are what gets stored and the narrow ones below are what must be read, so a change
// to one needs the same change to its partner. One id has braces and the other has none, which
// shows that the reader neither adds nor strips them.
const wchar_t* const telemetryId = L"{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}";
const wchar_t* const installationGuid = L"9d3a4e1b-6c2f-4a8d-b5e7-0c1f2a3b4c5d";
constexpr const char* telemetryIdText = "{0F0E0D0C-AAAA-BBBB-CCCC-DDDDEEEEFFFF}";
constexpr const char* installationGuidText = "9d3a4e1b-6c2f-4a8d-b5e7-0c1f2a3b4c5d";

// The rows go from a usable MachineId, through the cases that fall back to MachineGuid, to those
// where the read fails. GoogleTest uses the row's name as part of the test name, so it must be
// unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Rows, MachineIdTest,
    testing::Values(
        // A machine that has the telemetry id keeps it, exactly as stored.
        MachineIdRow{"BothPresent", Seed::Text, telemetryId, Seed::Text, installationGuid, telemetryIdText},
        MachineIdRow{"OnlyMachineId", Seed::Text, telemetryId, Seed::NoKey, nullptr, telemetryIdText},
        MachineIdRow{"OnlyMachineGuid", Seed::NoKey, nullptr, Seed::Text, installationGuid,
                     installationGuidText},
        MachineIdRow{"MachineIdValueMissing", Seed::NoValue, nullptr, Seed::Text, installationGuid,
                     installationGuidText},
        MachineIdRow{"MachineIdEmpty", Seed::Text, L"", Seed::Text, installationGuid, installationGuidText},
        MachineIdRow{"MachineIdNotAString", Seed::Number, nullptr, Seed::Text, installationGuid,
                     installationGuidText},
        MachineIdRow{"NeitherKey", Seed::NoKey, nullptr, Seed::NoKey, nullptr, std::nullopt,
                     "is missing (its key does not exist)", "is missing (its key does not exist)"},
        MachineIdRow{"NeitherValue", Seed::NoValue, nullptr, Seed::NoValue, nullptr, std::nullopt,
                     "is missing", "is missing"},
        MachineIdRow{"EmptyAndNotAString", Seed::Text, L"", Seed::Number, nullptr, std::nullopt, "is empty",
                     "is not a string"},
        MachineIdRow{"NotAStringAndEmpty", Seed::Number, nullptr, Seed::Text, L"", std::nullopt,
                     "is not a string", "is empty"},
        // A telemetry key that exists but cannot be opened may hold the id the machine has
        // always signed in with: the read fails with the reason rather than fall back to
        // another id (another account). Only a key that does not exist is fallen back from.
        MachineIdRow{"MachineIdKeyLocked", Seed::Locked, nullptr, Seed::Text, installationGuid, std::nullopt},
        MachineIdRow{"LockedAndMissing", Seed::Locked, nullptr, Seed::NoValue, nullptr, std::nullopt},
        MachineIdRow{"NoMachineIdAndGuidKeyLocked", Seed::NoKey, nullptr, Seed::Locked, nullptr,
                     std::nullopt}),
    [](const testing::TestParamInfo<MachineIdRow>& info) { return std::string(info.param.name); });

TEST(WindowsKernel, ReportsABuildNumber) {
    EXPECT_GT(platform::windows::kernelBuildNumber(), 0u);
}

TEST(WindowsMachineRegistry, SeededValuesComeBackExactlyAsStored) {
    const auto& information = platform::deviceInformation();
    EXPECT_EQ(information.machineId, seededMachineId) << "was the registry seeded by scripts/test-windows?";
    EXPECT_EQ(information.releaseId, seededReleaseId);
    // The real build number depends on the system the test runs on, so it is compared with a
    // second reading and not with a constant.
    EXPECT_EQ(information.buildNumber, platform::windows::kernelBuildNumber());
    // The name cannot be compared with the seeded text directly: from build 22000 on, "Windows 10
    // Pro" is reported as "Windows 11 Pro". The same adjustment is therefore applied to the
    // expected value.
    EXPECT_EQ(information.productName,
              platform::adjustProductName(seededProductName, information.buildNumber));
}

TEST(WindowsMachineRegistry, WithoutMachineIdTheInstallationGuidIsRead) {
    using platform::windows::RegistryKey;
    // The key stays open through the removal, the read and the restoring, so one handle serves
    // them all.
    const std::optional<RegistryKey> key =
        RegistryKey::openToWrite(HKEY_LOCAL_MACHINE, platform::windows::toUtf8(machineKeyPath));
    ASSERT_TRUE(key) << "was the registry seeded by scripts/test-windows?";
    const std::optional<RegistryKey::RawValue> stored = key->raw(L"MachineId", "MachineId");
    // Stops the test before anything is removed when there is no stored value that could be put
    // back.
    ASSERT_TRUE(stored);
    // Puts the seeded id back even when the read below throws, for the tests after this one.
    struct Restore {
        // The references stay valid because key and stored are declared before the guard and so
        // are destroyed after it.
        const RegistryKey& key;
        const RegistryKey::RawValue& value;
        ~Restore() {
            // A destructor is noexcept by default, so an error that left it would end the whole
            // test program. It is turned into a test failure instead.
            try {
                key.setRaw(L"MachineId", "MachineId", value);
            } catch (const platform::PlatformError& error) {
                ADD_FAILURE() << "cannot put MachineId back: " << error.what();
            }
        }
    } restore{*key, *stored};

    key->remove(L"MachineId", "MachineId");
    // Reads the registry afresh. deviceInformation() would not do here, because it keeps its
    // values for the whole run and could still give the id that has just been removed.
    EXPECT_EQ(platform::readSystemDeviceInformation().machineId, seededMachineGuid);
}

TEST(WindowsMachineRegistry, ValuesStayTheSameForTheWholeRun) {
    // This call also makes sure that the values are cached before the registry changes, so the
    // test works alone as well as after the others.
    const std::string before = platform::deviceInformation().machineId;
    // If the seeded id is not there, the test ends here, before it writes to the machine's key.
    ASSERT_EQ(before, seededMachineId);

    setString(HKEY_LOCAL_MACHINE, machineKeyPath, L"MachineId", L"{FFFFFFFF-0000-0000-0000-000000000000}");
    // Both reads are kept in variables and compared only after the old id has been written back,
    // so the checks run with the registry restored.
    const std::string fresh = platform::readSystemDeviceInformation().machineId;
    const std::string cached = platform::deviceInformation().machineId;
    setString(HKEY_LOCAL_MACHINE, machineKeyPath, L"MachineId",
              platform::windows::toWide(before, "machine id"));

    EXPECT_EQ(fresh, "{FFFFFFFF-0000-0000-0000-000000000000}") << "the registry change did not take";
    // Means something only together with the check above: the fresh read proves that the registry
    // did change, so an unchanged id here must come from the cache.
    EXPECT_EQ(cached, before);
}

}  // namespace
