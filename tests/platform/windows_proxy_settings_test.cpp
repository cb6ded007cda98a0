// Runs under Wine. The user's own proxy settings must come back byte for byte after a connect,
// whether it ends with a switch-off or with a kill and the next start's recovery, and a change
// someone else made meanwhile must stand, value by value. Most cases work on keys of the test's
// own under HKEY_CURRENT_USER: one shaped like Internet Settings, one for the marker and the
// record. The last ones go through the real keys and the restore program, and put them back
// afterwards.
#include "platform/platform_error.h"
#include "platform/proxy_settings.h"
#include "platform/system_proxy.h"
#include "platform/windows/proxy_settings_windows.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::windows::ProxyPlaces;
using platform::windows::RegistryKey;
using Raw = RegistryKey::RawValue;

constexpr char ours[] = "127.0.0.1:10823";
constexpr wchar_t oursWide[] = L"127.0.0.1:10823";
constexpr wchar_t settingsName[] = L"Connections\\DefaultConnectionSettings";
constexpr std::size_t flagsOffset = 8;
constexpr BYTE detectionFlags = 0x0c;

Raw dword(DWORD value) {
    Raw raw{REG_DWORD, std::vector<BYTE>(sizeof(value))};
    std::memcpy(raw.bytes.data(), &value, sizeof(value));
    return raw;
}

/// A string value as Windows stores one: UTF-16 with its terminating zero.
Raw text(const std::wstring& value, DWORD type = REG_SZ) {
    Raw raw{type, std::vector<BYTE>((value.size() + 1) * sizeof(wchar_t))};
    std::memcpy(raw.bytes.data(), value.c_str(), raw.bytes.size());
    return raw;
}

Raw bytes(DWORD type, std::vector<BYTE> data) {
    return Raw{type, std::move(data)};
}

/// DefaultConnectionSettings as Windows writes it: version, change counter, flags, then the
/// lengths of the (empty) proxy server, bypass list and PAC address, and padding.
Raw connectionSettings(BYTE flags, BYTE counter = 0x2a) {
    std::vector<BYTE> data{0x46, 0, 0, 0, counter, 0, 0, 0, flags, 0, 0, 0};
    data.resize(56, 0);
    return Raw{REG_BINARY, std::move(data)};
}

/// Whether DefaultConnectionSettings has the layout Windows writes, so that its flags mean something.
bool understood(const Raw& settings) {
    return settings.type == REG_BINARY && settings.bytes.size() > flagsOffset;
}

/// Everything under a key shaped like Internet Settings, read independently of the code under
/// test: every value of the key and of its Connections subkey, with type and bytes.
using Snapshot = std::map<std::wstring, Raw>;

void collect(HKEY root, const std::wstring& path, const std::wstring& prefix, Snapshot& into) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        DWORD nameLength = 512;
        DWORD type = 0;
        std::vector<BYTE> data(65536);
        auto size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS)
            break;
        data.resize(size);
        into[prefix + std::wstring(name, nameLength)] = Raw{type, std::move(data)};
    }
    RegCloseKey(key);
}

Snapshot snapshot(HKEY root, const std::wstring& path) {
    Snapshot result;
    collect(root, path, L"", result);
    collect(root, path + L"\\Connections", L"Connections\\", result);
    return result;
}

/// Sets one value of a key shaped like Internet Settings ("Connections\\..." in its subkey), or
/// deletes it.
void setValue(HKEY root, const std::wstring& path, const std::wstring& name,
              const std::optional<Raw>& value) {
    const std::size_t split = name.find(L'\\');
    const std::wstring sub = split == std::wstring::npos ? path : path + L"\\" + name.substr(0, split);
    const std::wstring valueName = split == std::wstring::npos ? name : name.substr(split + 1);
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                              &key, nullptr),
              ERROR_SUCCESS);
    if (value) {
        RegSetValueExW(key, valueName.c_str(), 0, value->type, value->bytes.data(),
                       static_cast<DWORD>(value->bytes.size()));
    } else {
        RegDeleteValueW(key, valueName.c_str());
    }
    RegCloseKey(key);
}

/// Puts a snapshot back: exactly its values, nothing else, in both keys.
void putBack(HKEY root, const std::wstring& path, const Snapshot& values) {
    for (const std::wstring& sub : {path, path + L"\\Connections"}) {
        Snapshot now;
        collect(root, sub, L"", now);
        HKEY key = nullptr;
        if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            continue;
        }
        for (const auto& [name, value] : now) RegDeleteValueW(key, name.c_str());
        RegCloseKey(key);
    }
    for (const auto& [name, value] : values) setValue(root, path, name, value);
}

std::string describe(const Snapshot& values) {
    std::string out;
    for (const auto& [name, value] : values) {
        out += platform::windows::toUtf8(name) + " type " + std::to_string(value.type) + " bytes";
        for (const BYTE b : value.bytes) out += " " + std::to_string(b);
        out += "\n";
    }
    return out.empty() ? "(nothing)\n" : out;
}

/// What the two PowerShell commands of the switch-on leave: Set-ItemProperty keeps the type of
/// a value that exists and creates a missing one as a string.
void setLikePowershell(HKEY root, const std::wstring& path, const wchar_t* name, const std::wstring& value,
                       DWORD number) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                              KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD type = 0;
    const bool exists = RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    const Raw raw = exists && type == REG_DWORD ? dword(number) : text(value);
    RegSetValueExW(key, name, 0, raw.type, raw.bytes.data(), static_cast<DWORD>(raw.bytes.size()));
    RegCloseKey(key);
}

using Change = std::vector<std::pair<std::wstring, std::optional<Raw>>>;

/// Someone saves proxy settings, as Windows does it: the values they changed, and
/// DefaultConnectionSettings rewritten whole, its change counter bumped, its manual-proxy flag
/// following ProxyEnable and its detection flags as the settings showed them (as they are now),
/// plus `ticked`.
void userSaves(HKEY root, const std::wstring& path, const Change& change, BYTE ticked = 0) {
    for (const auto& [name, value] : change) setValue(root, path, name, value);
    const Snapshot now = snapshot(root, path);
    const auto enable = now.find(L"ProxyEnable");
    const bool on = enable != now.end() && (enable->second == dword(1) || enable->second == text(L"1"));
    const auto current = now.find(settingsName);
    Raw settings = connectionSettings(0x01, 0);
    if (current != now.end() && understood(current->second)) settings = current->second;
    ++settings.bytes[4];
    settings.bytes[flagsOffset] =
        static_cast<BYTE>((settings.bytes[flagsOffset] & ~0x02) | (on ? 0x02 : 0) | ticked);
    setValue(root, path, settingsName, settings);
}

/// The settings after a restore: the user's values as recorded, but for what someone changed
/// since: each value in `changed` as found, and DefaultConnectionSettings as they rewrote it,
/// with the detection flags the client had cleared set again while they are all still clear.
Snapshot expectedAfter(const Snapshot& before, const Snapshot& found,
                       const std::vector<std::wstring>& changed) {
    if (changed.empty()) return before;
    Snapshot expected = before;
    for (const std::wstring& name : changed) {
        const auto value = found.find(name);
        if (value == found.end()) {
            expected.erase(name);
        } else {
            expected[name] = value->second;
        }
    }
    const auto recorded = before.find(settingsName);
    const BYTE cleared = recorded != before.end() && understood(recorded->second)
                             ? recorded->second.bytes[flagsOffset] & detectionFlags
                             : 0;
    Raw settings = found.at(settingsName);
    if ((settings.bytes[flagsOffset] & cleared) == 0) settings.bytes[flagsOffset] |= cleared;
    expected[settingsName] = settings;
    return expected;
}

std::wstring uniqueName() {
    std::random_device random;
    return std::to_wstring(random()) + std::to_wstring(GetCurrentProcessId());
}

/// The places of one test: under a key of its own, one shaped like Internet Settings and one for
/// the marker and the record; and a folder of its own where earlier versions kept them as files.
class TestPlaces {
public:
    TestPlaces() : m_base(L"Software\\KevraPlatformTests\\" + uniqueName()) {
        settingsPath = m_base + L"\\Internet Settings";
        places.settings = {HKEY_CURRENT_USER, platform::windows::toUtf8(settingsPath)};
        places.state = {HKEY_CURRENT_USER, platform::windows::toUtf8(m_base + L"\\KevraVPN")};
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        m_folder = std::wstring(temp) + L"kevra-proxy-" + uniqueName();
        CreateDirectoryW(m_folder.c_str(), nullptr);
        const std::string folder = platform::windows::toUtf8(m_folder);
        places.oldFiles = {folder + "\\" + platform::kProxyMarkerName,
                           folder + "\\" + platform::kProxyRecordName};
    }
    ~TestPlaces() {
        DeleteFileW(platform::windows::toWide(places.oldFiles.marker, "marker").c_str());
        DeleteFileW(platform::windows::toWide(places.oldFiles.record, "record").c_str());
        RemoveDirectoryW(m_folder.c_str());
        RegDeleteTreeW(HKEY_CURRENT_USER, m_base.c_str());
    }
    TestPlaces(const TestPlaces&) = delete;
    TestPlaces& operator=(const TestPlaces&) = delete;

    [[nodiscard]] bool markerKept() const {
        return platform::windows::readProxyMarker(places.state).has_value();
    }
    [[nodiscard]] bool recordKept() const {
        return platform::windows::readProxyRecordText(places.state).has_value();
    }
    [[nodiscard]] bool oldFilesLeft() const {
        return platform::windows::fileExists(places.oldFiles.marker) ||
               platform::windows::fileExists(places.oldFiles.record);
    }

    [[nodiscard]] Snapshot settings() const { return snapshot(HKEY_CURRENT_USER, settingsPath); }
    void seed(const Snapshot& values) const { putBack(HKEY_CURRENT_USER, settingsPath, values); }

    /// The client's connect: record, marker, the two commands, then what takes precedence off.
    void connect() const {
        const auto recorded = platform::windows::recordProxySettings(places, ours);
        EXPECT_TRUE(recorded == platform::ProxyRecordOutcome::Recorded ||
                    recorded == platform::ProxyRecordOutcome::KeptEarlier);
        platform::windows::writeProxyMarker(places, ours);
        setLikePowershell(HKEY_CURRENT_USER, settingsPath, L"ProxyServer", oursWide, 0);
        setLikePowershell(HKEY_CURRENT_USER, settingsPath, L"ProxyEnable", L"1", 1);
        platform::windows::overrideProxyPrecedence(places.settings);
    }

    /// The client's disconnect: the proxy switch read, the command, then the record applied, then
    /// the marker goes.
    platform::ProxyRestoreReport disconnect() const {
        const auto switchBefore = platform::windows::readProxySwitch(places.settings);
        setLikePowershell(HKEY_CURRENT_USER, settingsPath, L"ProxyEnable", L"0", 0);
        auto report = platform::windows::restoreProxySettings(places, ours, switchBefore);
        EXPECT_EQ(report.outcome, platform::ProxyRestoreOutcome::Restored);
        platform::windows::removeProxyMarker(places);
        return report;
    }

    /// A disconnect that restores through the registry first and lets the command run after it:
    /// the command's 0 is undone by applying the restored proxy switch again, which is kept for
    /// the next start until then.
    platform::ProxyRestoreReport restoreThenCommand() const {
        auto report = restoreUntilTheCommand();
        platform::windows::reapplyProxySwitch(places.settings, report);
        platform::windows::releaseProxySwitch(places);
        return report;
    }
    /// The same switch-off, cut short right after its command wrote 0 (the client killed there).
    platform::ProxyRestoreReport restoreUntilTheCommand() const {
        auto report = platform::windows::restoreProxySettings(places, ours);
        EXPECT_EQ(report.outcome, platform::ProxyRestoreOutcome::Restored);
        platform::windows::holdProxySwitch(places, report);
        platform::windows::removeProxyMarker(places);
        setLikePowershell(HKEY_CURRENT_USER, settingsPath, L"ProxyEnable", L"0", 0);
        return report;
    }
    /// What the uninstaller does when the restore program failed: the switch off, marked as its
    /// own beside the marker and the record it keeps.
    void uninstallerSwitchesOff(bool marksItsZero) const {
        if (marksItsZero) setValue(HKEY_CURRENT_USER, statePath(), L"system-proxy-switch", text(L"record"));
        setValue(HKEY_CURRENT_USER, settingsPath, L"ProxyEnable", dword(0));
    }
    [[nodiscard]] std::wstring statePath() const {
        return platform::windows::toWide(places.state.path, "key");
    }
    [[nodiscard]] bool switchHeld() const {
        return snapshot(HKEY_CURRENT_USER, statePath()).count(L"system-proxy-switch") != 0;
    }

    void expectConnected() const {
        EXPECT_EQ(platform::windows::readSystemProxyState(places.settings, ours),
                  platform::SystemProxyState::PointsAt);
        const Snapshot now = settings();
        EXPECT_EQ(now.count(L"AutoConfigURL"), 0u) << "a PAC address would take precedence over the proxy";
        const auto found = now.find(settingsName);
        if (found != now.end() && understood(found->second)) {
            EXPECT_EQ(found->second.bytes[flagsOffset] & detectionFlags, 0)
                << "auto-detect or PAC flag still set";
        }
    }

    /// Nothing left: no marker, no record, no old files, and the next start has nothing to do.
    void expectNothingLeft() const {
        EXPECT_FALSE(markerKept());
        EXPECT_FALSE(recordKept());
        EXPECT_FALSE(oldFilesLeft());
        EXPECT_EQ(platform::windows::recoverLeftOverProxy(places, ours).outcome,
                  platform::LeftOverProxyOutcome::NothingLeft);
    }

    std::wstring settingsPath;
    ProxyPlaces places;

private:
    std::wstring m_base;
    std::wstring m_folder;
};

using Seed = std::map<std::wstring, Raw>;

struct Row {
    const char* name;
    Seed values;  ///< names under Internet Settings; "Connections\\..." under its subkey
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"NothingSet", {}},
        {"OwnProxyOn",
         {{L"ProxyEnable", dword(1)},
          {L"ProxyServer", text(L"proxy.corp.example:3128")},
          {L"ProxyOverride", text(L"*.corp.example;<local>")},
          {settingsName, connectionSettings(0x03)}}},
        {"OwnProxyOff",
         {{L"ProxyEnable", dword(0)},
          {L"ProxyServer", text(L"http=proxy.corp.example:3128;https=proxy.corp.example:3129")},
          {settingsName, connectionSettings(0x01)}}},
        {"PacAddress",
         {{L"ProxyEnable", dword(0)},
          {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
          {settingsName, connectionSettings(0x05)}}},
        {"AutoDetectOn", {{L"ProxyEnable", dword(0)}, {settingsName, connectionSettings(0x09)}}},
        {"PacAndAutoDetectAndOwnProxy",
         {{L"ProxyEnable", dword(1)},
          {L"ProxyServer", text(L"10.0.0.1:8080")},
          {L"AutoConfigURL", text(L"file://C:/proxy.pac")},
          {settingsName, connectionSettings(0x0f)}}},
        // The one of the report: a PAC address, automatic detection and a proxy of their own, off.
        {"PacAndAutoDetectWithOwnProxyOff",
         {{L"ProxyEnable", dword(0)},
          {L"ProxyServer", text(L"corp:3128")},
          {L"ProxyOverride", text(L"<local>")},
          {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
          {settingsName, connectionSettings(0x0d)}}},
        {"OddTypes",
         {{L"ProxyEnable", text(L"0")},
          {L"ProxyServer", text(L"%CORP_PROXY%:8080", REG_EXPAND_SZ)},
          {L"ProxyOverride", bytes(REG_MULTI_SZ, {'<', 0, 'l', 0, '>', 0, 0, 0, 0, 0})},
          // A string without its terminating zero, with an odd number of bytes.
          {L"AutoConfigURL", bytes(REG_SZ, {'h', 0, 't', 0, 'x'})},
          // Cut off before the flags byte.
          {settingsName, bytes(REG_BINARY, {0x46, 0, 0, 0, 0x2a, 0})}}},
        {"EmptyAndUnusualValues",
         {{L"ProxyEnable", bytes(REG_BINARY, {1, 0, 0, 0})},
          {L"ProxyServer", bytes(REG_SZ, {})},
          {L"ProxyOverride", bytes(REG_NONE, {})},
          {settingsName, dword(9)}}},
    };
    return table;
}

/// What someone does while the proxy is on by the client's doing (or after the client was killed).
enum class Meddling {
    None,
    UntickProxy,    ///< the user unticks "Use a proxy server"
    SetBypassList,  ///< ProxyOverride, which the client never writes, changed
    SetPacAddress,  ///< a PAC address set, its flag ticked
    RepointProxy,   ///< the proxy pointed at a server of someone else's
};

enum class Ending {
    SwitchOff,             ///< the disconnect: the command, then the restore
    RestoreThenCommand,    ///< a disconnect that restores first and lets the command run after it
    KillThenStart,         ///< a kill, then the next start's recovery
    KillThenConnectAgain,  ///< a kill, a connect again (no recovery ran), a disconnect
};

struct Sequence {
    const char* name;
    Meddling meddling;
    Ending ending;
};

void PrintTo(const Sequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

const std::vector<Sequence>& sequences() {
    static const std::vector<Sequence> list{
        {"SwitchOff", Meddling::None, Ending::SwitchOff},
        {"RestoreThenCommand", Meddling::None, Ending::RestoreThenCommand},
        {"KillThenStart", Meddling::None, Ending::KillThenStart},
        {"KillThenConnectAgain", Meddling::None, Ending::KillThenConnectAgain},
        {"KillThenUserUnticksProxyThenStart", Meddling::UntickProxy, Ending::KillThenStart},
        {"UserUnticksProxyThenSwitchOff", Meddling::UntickProxy, Ending::SwitchOff},
        {"UserUnticksProxyThenRestoreThenCommand", Meddling::UntickProxy, Ending::RestoreThenCommand},
        {"BypassListChangedThenSwitchOff", Meddling::SetBypassList, Ending::SwitchOff},
        {"BypassListChangedThenKillThenStart", Meddling::SetBypassList, Ending::KillThenStart},
        {"PacAddressSetThenSwitchOff", Meddling::SetPacAddress, Ending::SwitchOff},
        {"ProxyRepointedThenSwitchOff", Meddling::RepointProxy, Ending::SwitchOff},
        {"ProxyRepointedThenRestoreThenCommand", Meddling::RepointProxy, Ending::RestoreThenCommand},
        {"KillThenProxyRepointedThenStart", Meddling::RepointProxy, Ending::KillThenStart},
    };
    return list;
}

/// Does what `meddling` says, as Windows would; the names of the values it wrote.
std::vector<std::wstring> meddle(const TestPlaces& test, Meddling meddling) {
    const HKEY root = HKEY_CURRENT_USER;
    switch (meddling) {
        case Meddling::None:
            return {};
        case Meddling::UntickProxy:
            userSaves(root, test.settingsPath, {{L"ProxyEnable", dword(0)}});
            return {L"ProxyEnable"};
        case Meddling::SetBypassList:
            userSaves(root, test.settingsPath, {{L"ProxyOverride", text(L"*.corp.example;<local>")}});
            return {L"ProxyOverride"};
        case Meddling::SetPacAddress:
            userSaves(root, test.settingsPath, {{L"AutoConfigURL", text(L"http://pac.corp.example/new.pac")}},
                      0x04);
            return {L"AutoConfigURL"};
        case Meddling::RepointProxy:
            userSaves(root, test.settingsPath,
                      {{L"ProxyServer", text(L"other.example:8080")}, {L"ProxyEnable", dword(1)}});
            return {L"ProxyServer", L"ProxyEnable"};
    }
    return {};
}

class ProxySettingsRoundTrip : public testing::TestWithParam<std::tuple<Row, Sequence>> {
protected:
    void SetUp() override { m_test.seed(std::get<0>(GetParam()).values); }

    TestPlaces m_test;
};

TEST_P(ProxySettingsRoundTrip, TheUsersSettingsComeBackAndChangesMadeMeanwhileStand) {
    const Sequence& sequence = std::get<1>(GetParam());
    const Snapshot before = m_test.settings();

    m_test.connect();
    m_test.expectConnected();
    const std::vector<std::wstring> changed = meddle(m_test, sequence.meddling);
    const Snapshot found = m_test.settings();
    switch (sequence.ending) {
        case Ending::SwitchOff:
            m_test.disconnect();
            break;
        case Ending::RestoreThenCommand:
            m_test.restoreThenCommand();
            break;
        case Ending::KillThenStart: {
            const auto outcome = platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome;
            // Left alone only when nothing the switch-on changed still held its change.
            EXPECT_EQ(outcome, m_test.settings() != found ? platform::LeftOverProxyOutcome::Restored
                                                          : platform::LeftOverProxyOutcome::LeftAlone);
            break;
        }
        case Ending::KillThenConnectAgain:
            // The earlier record, of the user's values, is kept: the registry now holds ours.
            m_test.connect();
            m_test.expectConnected();
            m_test.disconnect();
            break;
    }

    const Snapshot expected = expectedAfter(before, found, changed);
    const Snapshot after = m_test.settings();
    EXPECT_EQ(after, expected) << "before:\n"
                               << describe(before) << "found:\n"
                               << describe(found) << "after:\n"
                               << describe(after);
    m_test.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Seeded, ProxySettingsRoundTrip,
                         testing::Combine(testing::ValuesIn(rows()), testing::ValuesIn(sequences())),
                         [](const testing::TestParamInfo<std::tuple<Row, Sequence>>& info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    std::get<1>(info.param).name;
                         });

// ---- What the report names, the switch's reading, failures, and the files of earlier versions ----

class ProxySettingsRestore : public testing::Test {
protected:
    TestPlaces m_test;
};

TEST_F(ProxySettingsRestore, TheUsersPacAddressAndDetectionComeBackAfterTheyUntickedTheProxyFollowingACrash) {
    m_test.seed({{L"ProxyEnable", dword(0)},
                 {L"ProxyServer", text(L"corp:3128")},
                 {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
                 {settingsName, connectionSettings(0x0d)}});
    m_test.connect();
    // Killed; with no web the user unticks "Use a proxy server" by hand.
    userSaves(HKEY_CURRENT_USER, m_test.settingsPath, {{L"ProxyEnable", dword(0)}});
    ASSERT_EQ(m_test.settings().at(settingsName), connectionSettings(0x01, 0x2b));

    const platform::LeftOverProxyReport report = platform::windows::recoverLeftOverProxy(m_test.places, ours);

    EXPECT_EQ(report.outcome, platform::LeftOverProxyOutcome::Restored);
    // Switched off as the user had it anyway: nothing of theirs was overruled.
    EXPECT_EQ(report.keptAsFound, std::vector<std::string>{});
    EXPECT_EQ(m_test.settings(), (Snapshot{{L"ProxyEnable", dword(0)},
                                           {L"ProxyServer", text(L"corp:3128")},
                                           {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
                                           {settingsName, connectionSettings(0x0d, 0x2b)}}));
    m_test.expectNothingLeft();
}

struct ReportRow {
    const char* name;
    Meddling meddling;
    std::vector<std::string> kept;
};

void PrintTo(const ReportRow& row, std::ostream* out) {
    *out << row.name;
}

class ProxySettingsReport : public ProxySettingsRestore, public testing::WithParamInterface<ReportRow> {};

TEST_P(ProxySettingsReport, NamesTheValuesLeftAsFound) {
    // The user's own proxy on, a PAC address and automatic detection.
    m_test.seed(rows()[5].values);
    m_test.connect();
    meddle(m_test, GetParam().meddling);

    EXPECT_EQ(m_test.disconnect().keptAsFound, GetParam().kept);
}

INSTANTIATE_TEST_SUITE_P(
    Meddling, ProxySettingsReport,
    testing::Values(ReportRow{"Nothing", Meddling::None, {}},
                    ReportRow{"ProxyUnticked", Meddling::UntickProxy, {"ProxyEnable"}},
                    // Never written by the client, so never named.
                    ReportRow{"BypassListChanged", Meddling::SetBypassList, {}},
                    // One detection flag ticked again: the user's choice of the two stands.
                    ReportRow{"PacAddressSet",
                              Meddling::SetPacAddress,
                              {"AutoConfigURL", "Connections\\DefaultConnectionSettings"}},
                    // The switch is the user's own again (it was on), now serving the new server.
                    ReportRow{"ProxyRepointed", Meddling::RepointProxy, {"ProxyServer"}}),
    [](const testing::TestParamInfo<ReportRow>& info) { return std::string(info.param.name); });

TEST_F(ProxySettingsRestore, TheSwitchOffCommandsOwnZeroIsNotTakenForTheUsers) {
    m_test.seed({{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"proxy.corp.example:3128")}});
    m_test.connect();
    const auto switchBefore = platform::windows::readProxySwitch(m_test.places.settings);
    ASSERT_EQ(switchBefore, (platform::ProxyValueReading{true, REG_DWORD, {1, 0, 0, 0}}));
    setLikePowershell(HKEY_CURRENT_USER, m_test.settingsPath, L"ProxyEnable", L"0", 0);

    const auto report = platform::windows::restoreProxySettings(m_test.places, ours, switchBefore);

    EXPECT_EQ(report.keptAsFound, std::vector<std::string>{});
    EXPECT_EQ(m_test.settings(),
              (Snapshot{{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"proxy.corp.example:3128")}}));
    EXPECT_EQ(report.proxySwitch, (platform::ProxyValueReading{true, REG_DWORD, {1, 0, 0, 0}}));
}

TEST_F(ProxySettingsRestore, ASwitchOffCutShortAfterItsCommandLeavesTheUsersSwitchToTheNextStart) {
    const Snapshot users{{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"corp.example:8080")}};
    m_test.seed(users);
    m_test.connect();
    (void)m_test.restoreUntilTheCommand();
    // Killed before the switch was applied again: the user's proxy is off, and only the held
    // switch says so.
    ASSERT_EQ(m_test.settings().at(L"ProxyEnable"), dword(0));
    ASSERT_TRUE(m_test.switchHeld());
    EXPECT_FALSE(m_test.markerKept());

    const platform::LeftOverProxyReport report = platform::windows::recoverLeftOverProxy(m_test.places, ours);

    EXPECT_EQ(report.outcome, platform::LeftOverProxyOutcome::Restored);
    EXPECT_EQ(m_test.settings(), users);
    EXPECT_FALSE(m_test.switchHeld());
    m_test.expectNothingLeft();
}

TEST_F(ProxySettingsRestore, AHeldSwitchLeavesAProxySwitchedOnSinceAlone) {
    m_test.seed({{L"ProxyEnable", dword(0)}, {L"ProxyServer", text(L"corp.example:8080")}});
    m_test.connect();
    (void)m_test.restoreUntilTheCommand();
    // The user had it off; since, someone switched a proxy of their own on.
    setValue(HKEY_CURRENT_USER, m_test.settingsPath, L"ProxyEnable", dword(1));

    EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome,
              platform::LeftOverProxyOutcome::LeftAlone);
    EXPECT_EQ(m_test.settings().at(L"ProxyEnable"), dword(1));
    m_test.expectNothingLeft();
}

TEST_F(ProxySettingsRestore, TheUninstallersOwnZeroIsNotTakenForTheUsers) {
    for (const bool marked : {true, false}) {
        SCOPED_TRACE(marked ? "the uninstaller marks its 0" : "an unmarked 0");
        TestPlaces test;
        const Snapshot users{{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"corp.example:8080")}};
        test.seed(users);
        test.connect();
        // The restore program failed: the uninstaller switches the proxy off and keeps the
        // marker and the record for a later client.
        test.uninstallerSwitchesOff(marked);

        (void)platform::windows::recoverLeftOverProxy(test.places, ours);

        if (marked) {
            EXPECT_EQ(test.settings(), users);
        } else {
            // A 0 nobody marked is the user's own choice and stands; only the server comes back.
            EXPECT_EQ(test.settings(),
                      (Snapshot{{L"ProxyEnable", dword(0)}, {L"ProxyServer", text(L"corp.example:8080")}}));
        }
        test.expectNothingLeft();
        EXPECT_FALSE(test.switchHeld());
    }
}

TEST_F(ProxySettingsRestore, AppliedAgainTheSwitchLeavesAProxySwitchedOnMeanwhileAlone) {
    m_test.seed({{L"ProxyEnable", dword(0)}});
    m_test.connect();
    const auto report = platform::windows::restoreProxySettings(m_test.places, ours);
    // Not the command's 0 but someone's 1, after the restore.
    setValue(HKEY_CURRENT_USER, m_test.settingsPath, L"ProxyEnable", dword(1));

    platform::windows::reapplyProxySwitch(m_test.places.settings, report);

    EXPECT_EQ(m_test.settings().at(L"ProxyEnable"), dword(1));
}

/// Makes a key readable but not writable for everyone (Wine checks a key's access list as
/// Windows does), and puts its access list back when it goes.
class ReadOnlyKey {
public:
    ReadOnlyKey(HKEY root, const std::wstring& path) {
        EXPECT_EQ(RegOpenKeyExW(root, path.c_str(), 0, READ_CONTROL | WRITE_DAC | KEY_WOW64_64KEY, &m_key),
                  ERROR_SUCCESS);
        DWORD size = 0;
        RegGetKeySecurity(m_key, DACL_SECURITY_INFORMATION, nullptr, &size);
        m_saved.resize(size);
        EXPECT_EQ(RegGetKeySecurity(m_key, DACL_SECURITY_INFORMATION, m_saved.data(), &size), ERROR_SUCCESS);
        PSECURITY_DESCRIPTOR readOnly = nullptr;
        EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:(A;;KRWD;;;WD)", SDDL_REVISION_1,
                                                                         &readOnly, nullptr));
        EXPECT_EQ(RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, readOnly), ERROR_SUCCESS);
        LocalFree(readOnly);
    }
    ~ReadOnlyKey() { lift(); }
    ReadOnlyKey(const ReadOnlyKey&) = delete;
    ReadOnlyKey& operator=(const ReadOnlyKey&) = delete;

    void lift() {
        if (m_key == nullptr) return;
        RegSetKeySecurity(m_key, DACL_SECURITY_INFORMATION, m_saved.data());
        RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
    std::vector<BYTE> m_saved;
};

class ProxySettingsFailedRestore : public ProxySettingsRestore,
                                   public testing::WithParamInterface<const wchar_t*> {};

TEST_P(ProxySettingsFailedRestore, KeepsTheRecordAndTheMarkerForTheNextStart) {
    m_test.seed(rows()[5].values);
    const Snapshot before = m_test.settings();
    m_test.connect();
    {
        ReadOnlyKey readOnly(HKEY_CURRENT_USER, m_test.settingsPath + GetParam());

        const auto switchBefore = platform::windows::readProxySwitch(m_test.places.settings);
        EXPECT_THROW((void)platform::windows::restoreProxySettings(m_test.places, ours, switchBefore),
                     platform::PlatformError);
        EXPECT_TRUE(m_test.markerKept());
        EXPECT_TRUE(m_test.recordKept());
        // The next start cannot finish either, and keeps them again.
        EXPECT_THROW((void)platform::windows::recoverLeftOverProxy(m_test.places, ours),
                     platform::PlatformError);
        EXPECT_TRUE(m_test.markerKept());
        EXPECT_TRUE(m_test.recordKept());
    }

    // Once the key can be written, the start after finishes what was begun.
    EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome,
              platform::LeftOverProxyOutcome::Restored);
    EXPECT_EQ(m_test.settings(), before) << describe(m_test.settings());
    m_test.expectNothingLeft();
}

// The whole key refuses at the first value; the Connections key only at the last, after the
// others were written.
INSTANTIATE_TEST_SUITE_P(ReadOnly, ProxySettingsFailedRestore, testing::Values(L"", L"\\Connections"),
                         [](const testing::TestParamInfo<const wchar_t*>& info) {
                             return std::string(*info.param == L'\0' ? "InternetSettings" : "Connections");
                         });

TEST_F(ProxySettingsRestore, WithoutARecordAProxyRepointedSinceIsLeftAlone) {
    // A marker with no record: nothing to compare with, and the proxy points elsewhere now.
    const Seed theirs{{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"proxy.example:8080")}};
    m_test.seed(theirs);
    platform::windows::writeProxyMarker(m_test.places, ours);

    EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome,
              platform::LeftOverProxyOutcome::LeftAlone);
    EXPECT_EQ(m_test.settings(), theirs);
    m_test.expectNothingLeft();
}

TEST_F(ProxySettingsRestore, WithoutAUsableRecordTheProxyIsOnlySwitchedOff) {
    for (const std::string& record :
         {std::string(), std::string("not a record\n"),
          std::string("kevra proxy settings 1\nProxyEnable 4 0100\n"),
          std::string("kevra proxy settings 2\nProxyEnable 4 01000000 > 4 01000000\n")}) {
        for (const bool oldFiles : {false, true}) {
            SCOPED_TRACE(record + (oldFiles ? " (files of an earlier version)" : ""));
            m_test.seed({{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(oursWide)}});
            if (oldFiles) {
                platform::windows::replaceFile(m_test.places.oldFiles.marker, std::string(ours) + "\n");
                if (!record.empty()) platform::windows::replaceFile(m_test.places.oldFiles.record, record);
            } else {
                const std::wstring state = platform::windows::toWide(m_test.places.state.path, "key");
                if (!record.empty()) {
                    setValue(HKEY_CURRENT_USER, state, L"system-proxy-previous",
                             text(platform::windows::toWide(record, "record")));
                }
                platform::windows::writeProxyMarker(m_test.places, ours);
            }

            EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome,
                      platform::LeftOverProxyOutcome::SwitchedOff);
            EXPECT_EQ(m_test.settings(),
                      (Snapshot{{L"ProxyEnable", dword(0)}, {L"ProxyServer", text(oursWide)}}));
            m_test.expectNothingLeft();
        }
    }
}

TEST_F(ProxySettingsRestore, SettingsThatAlreadyPointAtUsAreNotTakenForTheUsers) {
    // Left by a run that kept no record: recording them would switch our proxy back on later.
    m_test.seed({{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(oursWide)}});
    setValue(HKEY_CURRENT_USER, platform::windows::toWide(m_test.places.state.path, "key"),
             L"system-proxy-previous", text(L"stale\n"));

    EXPECT_EQ(platform::windows::recordProxySettings(m_test.places, ours),
              platform::ProxyRecordOutcome::AlreadyOurs);
    EXPECT_FALSE(m_test.recordKept());
}

TEST_F(ProxySettingsRestore, ARecordWithoutItsMarkerIsReplaced) {
    // A run that died between writing the record and the marker: the record is not trusted.
    m_test.seed({{L"ProxyServer", text(L"old.example:1")}});
    platform::windows::recordProxySettings(m_test.places, ours);
    m_test.seed({{L"ProxyServer", text(L"new.example:2")}});

    EXPECT_EQ(platform::windows::recordProxySettings(m_test.places, ours),
              platform::ProxyRecordOutcome::Recorded);
    platform::windows::writeProxyMarker(m_test.places, ours);
    setLikePowershell(HKEY_CURRENT_USER, m_test.settingsPath, L"ProxyServer", oursWide, 0);
    EXPECT_EQ(platform::windows::restoreProxySettings(m_test.places, ours).outcome,
              platform::ProxyRestoreOutcome::Restored);
    EXPECT_EQ(m_test.settings(), (Snapshot{{L"ProxyServer", text(L"new.example:2")}}));
}

/// The record an earlier version wrote of `values`, in its own format.
std::string earlierRecord(const Seed& values) {
    std::string out = "kevra proxy settings 1\n";
    for (const wchar_t* name :
         {L"ProxyEnable", L"ProxyServer", L"ProxyOverride", L"AutoConfigURL", settingsName}) {
        out += platform::windows::toUtf8(name) + " ";
        const auto value = values.find(name);
        if (value == values.end()) {
            out += "-\n";
            continue;
        }
        out += std::to_string(value->second.type) + " ";
        for (const BYTE b : value->second.bytes) {
            out += "0123456789abcdef"[b >> 4];
            out += "0123456789abcdef"[b & 0x0f];
        }
        out += "\n";
    }
    return out;
}

enum class NextStep { Recovery, Connect };

class EarlierVersionFiles : public ProxySettingsRestore, public testing::WithParamInterface<NextStep> {};

TEST_P(EarlierVersionFiles, AreHonouredOnceAndMovedIntoTheUsersHive) {
    const Seed users = rows()[6].values;
    m_test.seed(users);
    // An earlier version connected and was killed: its files, and the proxy pointing at it.
    platform::windows::replaceFile(m_test.places.oldFiles.record, earlierRecord(users));
    platform::windows::replaceFile(m_test.places.oldFiles.marker, std::string(ours) + "\n");
    setLikePowershell(HKEY_CURRENT_USER, m_test.settingsPath, L"ProxyServer", oursWide, 0);
    setLikePowershell(HKEY_CURRENT_USER, m_test.settingsPath, L"ProxyEnable", L"1", 1);
    platform::windows::overrideProxyPrecedence(m_test.places.settings);

    if (GetParam() == NextStep::Recovery) {
        EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome,
                  platform::LeftOverProxyOutcome::Restored);
    } else {
        EXPECT_EQ(platform::windows::recordProxySettings(m_test.places, ours),
                  platform::ProxyRecordOutcome::KeptEarlier);
        EXPECT_FALSE(m_test.oldFilesLeft());
        EXPECT_EQ(platform::windows::readProxyMarker(m_test.places.state), std::optional<std::string>(ours));
        EXPECT_TRUE(m_test.recordKept());
        m_test.connect();
        m_test.disconnect();
    }
    EXPECT_EQ(m_test.settings(), users) << describe(m_test.settings());
    m_test.expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Then, EarlierVersionFiles, testing::Values(NextStep::Recovery, NextStep::Connect),
                         [](const testing::TestParamInfo<NextStep>& info) {
                             return std::string(info.param == NextStep::Recovery ? "Recovery" : "Connect");
                         });

TEST_F(ProxySettingsRestore, AMarkerInTheHiveOutranksTheFilesOfAnEarlierVersion) {
    const Seed users{{L"ProxyEnable", dword(0)}, {L"ProxyServer", text(L"new.example:2")}};
    m_test.seed(users);
    m_test.connect();
    // Older files of this machine, of settings long gone.
    platform::windows::replaceFile(m_test.places.oldFiles.record,
                                   earlierRecord({{L"ProxyServer", text(L"old.example:1")}}));
    platform::windows::replaceFile(m_test.places.oldFiles.marker, std::string(ours) + "\n");

    EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_test.places, ours).outcome,
              platform::LeftOverProxyOutcome::Restored);
    EXPECT_EQ(m_test.settings(), users);
    m_test.expectNothingLeft();
}

TEST(ProxySettingsRecord, ReadsBackWhatItWroteAndRefusesAnythingElse) {
    platform::windows::ProxySettingsRecord record;
    record.proxyEnable = {dword(0), dword(1)};
    record.proxyServer = {bytes(REG_SZ, {}), text(oursWide)};
    record.autoConfigUrl = {bytes(REG_BINARY, {0, 0xff, 0x7a}), std::nullopt};
    record.detectionBefore = 0x0c;
    const std::string written = platform::windows::formatProxySettingsRecord(record);
    EXPECT_EQ(platform::windows::parseProxySettingsRecord(written, ours), record);

    const std::string flagsLine = "Connections\\DefaultConnectionSettings 0c > 00\n";
    ASSERT_EQ(written.substr(written.size() - flagsLine.size()), flagsLine);
    const std::string head = written.substr(0, written.size() - flagsLine.size());
    for (const std::string& damaged :
         {std::string(), written.substr(0, written.size() - 1), "kevra proxy settings 3" + written.substr(22),
          written + "Extra -\n", head, head + "Connections\\DefaultConnectionSettings 0c\n",
          head + "Connections\\DefaultConnectionSettings 0c > 02\n",
          head + "Connections\\DefaultConnectionSettings 0c > 0\n",
          written.substr(0, written.find(" > ")) + " 7a" + written.substr(written.find(" > ")),
          written.substr(0, written.find("7a")) + "zz" + written.substr(written.find("7a") + 2)}) {
        EXPECT_THROW((void)platform::windows::parseProxySettingsRecord(damaged, ours),
                     platform::PlatformError)
            << damaged;
    }
}

TEST(ProxySettingsRecord, AnEarlierVersionsRecordReadsAsTheSwitchOnItsVersionMade) {
    const Seed users{{L"ProxyEnable", text(L"0")},
                     {L"ProxyOverride", text(L"<local>")},
                     {L"AutoConfigURL", text(L"http://wpad/proxy.pac")},
                     {settingsName, connectionSettings(0x0f)}};

    const auto record = platform::windows::parseProxySettingsRecord(earlierRecord(users), ours);

    EXPECT_EQ(record.proxyEnable, (platform::windows::RecordedChange{text(L"0"), dword(1)}));
    EXPECT_EQ(record.proxyServer, (platform::windows::RecordedChange{std::nullopt, text(oursWide)}));
    EXPECT_EQ(record.autoConfigUrl,
              (platform::windows::RecordedChange{text(L"http://wpad/proxy.pac"), std::nullopt}));
    EXPECT_EQ(record.detectionBefore, 0x0c);
    EXPECT_EQ(record.detectionAfter, 0);
}

TEST(ProxySettingsRecord, ValuesAreComparedByWhatTheyMean) {
    using platform::windows::sameMeaning;
    EXPECT_TRUE(sameMeaning(dword(1), text(L"1")));
    EXPECT_FALSE(sameMeaning(text(oursWide, REG_EXPAND_SZ), bytes(REG_SZ, {'1', 0, '2', 0})));
    EXPECT_TRUE(sameMeaning(text(oursWide), text(oursWide, REG_EXPAND_SZ)));
    EXPECT_TRUE(sameMeaning(std::nullopt, std::nullopt));
    EXPECT_FALSE(sameMeaning(std::nullopt, text(L"")));
    EXPECT_FALSE(sameMeaning(dword(1), text(L"01")));
    EXPECT_FALSE(sameMeaning(dword(1), bytes(REG_BINARY, {1, 0, 0, 0})));
    EXPECT_TRUE(sameMeaning(bytes(REG_BINARY, {1, 0, 0, 0}), bytes(REG_BINARY, {1, 0, 0, 0})));
}

// ---- The real keys of the prefix, and the restore program ----

const std::wstring realPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
const std::wstring realStatePath = L"Software\\Kevra\\KevraVPN";

std::string localStateFolder() {
    PWSTR folder = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    const std::wstring path = std::wstring(folder) + L"\\Kevra\\KevraVPN";
    CoTaskMemFree(folder);
    return platform::windows::toUtf8(path);
}

/// Keeps the prefix's real proxy settings and puts them back, and leaves no marker, record or
/// old file of the client behind.
class RealProxySettings : public testing::Test {
protected:
    void SetUp() override {
        m_saved = snapshot(HKEY_CURRENT_USER, realPath);
        const std::string folder = localStateFolder();
        SHCreateDirectoryExW(nullptr, platform::windows::toWide(folder, "folder").c_str(), nullptr);
        m_files = {folder + "\\" + platform::kProxyMarkerName, folder + "\\" + platform::kProxyRecordName};
        ASSERT_FALSE(platform::windows::fileExists(m_files.marker)) << "the prefix holds a marker of its own";
        ASSERT_FALSE(platform::windows::readProxyMarker({})) << "the prefix holds a marker of its own";
    }
    void TearDown() override {
        putBack(HKEY_CURRENT_USER, realPath, m_saved);
        setValue(HKEY_CURRENT_USER, realStatePath, L"system-proxy-on", std::nullopt);
        setValue(HKEY_CURRENT_USER, realStatePath, L"system-proxy-previous", std::nullopt);
        platform::windows::removeFile(m_files.marker);
        platform::windows::removeFile(m_files.record);
    }

    [[nodiscard]] bool anythingLeft() const {
        return platform::windows::readProxyMarker({}) || platform::windows::readProxyRecordText({}) ||
               platform::windows::fileExists(m_files.marker) || platform::windows::fileExists(m_files.record);
    }

    Snapshot m_saved;
    platform::ProxyTraceFiles m_files;
};

TEST_F(RealProxySettings, ConnectAndDisconnectThroughTheRealKeys) {
    putBack(HKEY_CURRENT_USER, realPath,
            {{L"ProxyEnable", dword(0)},
             {L"ProxyServer", text(L"proxy.corp.example:3128")},
             {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
             {settingsName, connectionSettings(0x0d)}});
    const Snapshot before = snapshot(HKEY_CURRENT_USER, realPath);

    EXPECT_EQ(platform::recordProxySettings(m_files, ours), platform::ProxyRecordOutcome::Recorded);
    platform::writeProxyMarker(m_files, ours);
    // In the user's hive, where the uninstaller looks.
    Snapshot state;
    collect(HKEY_CURRENT_USER, realStatePath, L"", state);
    EXPECT_EQ(state.at(L"system-proxy-on"), text(oursWide));
    EXPECT_EQ(state.at(L"system-proxy-previous").type, static_cast<DWORD>(REG_SZ));
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyServer", oursWide, 0);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyEnable", L"1", 1);
    EXPECT_TRUE(platform::overrideProxyPrecedence());
    EXPECT_EQ(platform::systemProxyState(ours), platform::SystemProxyState::PointsAt);
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, realPath).count(L"AutoConfigURL"), 0u);

    const auto switchBefore = platform::readProxySwitch();
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyEnable", L"0", 0);
    EXPECT_EQ(platform::restoreProxySettings(m_files, ours, switchBefore).outcome,
              platform::ProxyRestoreOutcome::Restored);
    platform::removeProxyMarker(m_files);
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, realPath), before);
    EXPECT_FALSE(anythingLeft());
}

struct ProgramResult {
    DWORD exitCode = 0;
    std::string output;
};

/// Runs kevra-proxy-restore.exe from the tests' own folder, without arguments.
ProgramResult runRestoreProgram() {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring program(self);
    program = program.substr(0, program.rfind(L'\\')) + L"\\kevra-proxy-restore.exe";

    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &inherit, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = writeEnd;
    startup.hStdError = writeEnd;
    startup.hStdInput = nullptr;
    PROCESS_INFORMATION process{};
    std::wstring commandLine = L"\"" + program + L"\"";
    ProgramResult result;
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                        &startup, &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        result.exitCode = 0xFFFFFFFF;
        result.output = "could not start: " + platform::windows::systemErrorText(GetLastError());
        return result;
    }
    CloseHandle(writeEnd);
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        result.output.append(buffer, read);
    CloseHandle(readEnd);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

enum class Trace {
    None,
    MarkerOnly,
    MarkerAndRecord,
    FilesOfAnEarlierVersion,  ///< the marker and the record as local files
};

struct ProgramRow {
    const char* name;
    Trace trace;
    bool stillOurs;  ///< the registry still points at our listener; else the proxy was switched off since
    const char* line;
    bool userSettingsBack;  ///< the user's recorded settings are in the registry afterwards
};

void PrintTo(const ProgramRow& row, std::ostream* out) {
    *out << row.name;
}

class RestoreProgram : public RealProxySettings, public testing::WithParamInterface<ProgramRow> {};

TEST_P(RestoreProgram, DoesTheStartUpRecoveryAndSaysWhatItDid) {
    const ProgramRow& row = GetParam();
    const Seed users{{L"ProxyEnable", dword(0)},
                     {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
                     {settingsName, connectionSettings(0x05)}};
    putBack(HKEY_CURRENT_USER, realPath, users);
    const Snapshot before = snapshot(HKEY_CURRENT_USER, realPath);
    switch (row.trace) {
        case Trace::None:
            break;
        case Trace::MarkerOnly:
            platform::writeProxyMarker(m_files, ours);
            break;
        case Trace::MarkerAndRecord:
            ASSERT_EQ(platform::recordProxySettings(m_files, ours), platform::ProxyRecordOutcome::Recorded);
            platform::writeProxyMarker(m_files, ours);
            break;
        case Trace::FilesOfAnEarlierVersion:
            platform::windows::replaceFile(m_files.record, earlierRecord(users));
            platform::windows::replaceFile(m_files.marker, std::string(ours) + "\n");
            break;
    }
    // The connection, then a kill, and maybe the proxy switched off by hand.
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyServer", oursWide, 0);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyEnable", L"1", 1);
    platform::overrideProxyPrecedence();
    if (!row.stillOurs) userSaves(HKEY_CURRENT_USER, realPath, {{L"ProxyEnable", dword(0)}});
    const Snapshot connected = snapshot(HKEY_CURRENT_USER, realPath);

    const ProgramResult result = runRestoreProgram();

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    // One line, written by a console program in text mode.
    EXPECT_EQ(result.output, std::string(row.line) + "\r\n");
    const Snapshot after = snapshot(HKEY_CURRENT_USER, realPath);
    if (row.userSettingsBack && row.stillOurs) {
        EXPECT_EQ(after, before) << describe(after);
    } else if (row.userSettingsBack) {
        // The PAC address and its flag back, in the settings as the user saved them.
        EXPECT_EQ(after, expectedAfter(before, connected, {L"ProxyEnable"})) << describe(after);
    } else if (row.trace == Trace::MarkerOnly && row.stillOurs) {
        // No record: only switched off.
        EXPECT_EQ(platform::systemProxyState(ours), platform::SystemProxyState::Elsewhere);
    } else {
        EXPECT_EQ(after, connected) << "left as it was";
    }
    EXPECT_FALSE(anythingLeft());
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RestoreProgram,
    testing::Values(
        ProgramRow{"NoMarker", Trace::None, true, "The system proxy was not left on; nothing to do", false},
        ProgramRow{"MarkerAndRecord", Trace::MarkerAndRecord, true,
                   "The user's own proxy settings have been restored", true},
        ProgramRow{"FilesOfAnEarlierVersion", Trace::FilesOfAnEarlierVersion, true,
                   "The user's own proxy settings have been restored", true},
        ProgramRow{"MarkerWithoutRecord", Trace::MarkerOnly, true,
                   "The system proxy has been switched off (no record of earlier settings)", false},
        // The PAC address and detection come back though the proxy was switched off by hand.
        ProgramRow{"SwitchedOffSince", Trace::MarkerAndRecord, false,
                   "The user's own proxy settings have been restored", true},
        ProgramRow{"SwitchedOffSinceWithoutRecord", Trace::MarkerOnly, false,
                   "The system proxy no longer points at 127.0.0.1:10823; left as it is", false}),
    [](const testing::TestParamInfo<ProgramRow>& info) { return std::string(info.param.name); });

TEST_F(RealProxySettings, RestoreProgramNamesTheValuesItLeftAsFound) {
    putBack(HKEY_CURRENT_USER, realPath, {{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"corp:3128")}});
    ASSERT_EQ(platform::recordProxySettings(m_files, ours), platform::ProxyRecordOutcome::Recorded);
    platform::writeProxyMarker(m_files, ours);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyServer", oursWide, 0);
    // Killed; someone points the proxy at their own server.
    userSaves(HKEY_CURRENT_USER, realPath, {{L"ProxyServer", text(L"other.example:8080")}});

    const ProgramResult result = runRestoreProgram();

    EXPECT_EQ(result.exitCode, 0u) << result.output;
    EXPECT_EQ(
        result.output,
        "The system proxy no longer points at 127.0.0.1:10823; left as it is; kept as found, changed since "
        "the connect: ProxyServer\r\n");
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, realPath).at(L"ProxyServer"), text(L"other.example:8080"));
    EXPECT_FALSE(anythingLeft());
}

TEST_F(RealProxySettings, RestoreProgramFailsWhenItCannotFinish) {
    putBack(HKEY_CURRENT_USER, realPath, {{L"ProxyEnable", dword(0)}, {L"ProxyServer", text(L"corp:3128")}});
    ASSERT_EQ(platform::recordProxySettings(m_files, ours), platform::ProxyRecordOutcome::Recorded);
    platform::writeProxyMarker(m_files, ours);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyServer", oursWide, 0);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyEnable", L"1", 1);
    ProgramResult result;
    {
        ReadOnlyKey readOnly(HKEY_CURRENT_USER, realPath);
        result = runRestoreProgram();
    }

    EXPECT_NE(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output.rfind("Could not restore the proxy settings: ", 0), 0u) << result.output;
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << "one line";
    // The marker and the record stay for the next attempt.
    EXPECT_TRUE(platform::windows::readProxyMarker({}));
    EXPECT_TRUE(platform::windows::readProxyRecordText({}));
}

}  // namespace
