// Runs under Wine. The user's own proxy settings must come back byte for byte after a connect,
// whether it ends with a switch-off or with a kill and the next start's recovery. Most cases
// work on a key of the test's own under HKEY_CURRENT_USER, shaped like Internet Settings; the
// last ones go through the real key and the restore program, and put the key back afterwards.
#include "platform/platform_error.h"
#include "platform/proxy_settings.h"
#include "platform/system_proxy.h"
#include "platform/windows/proxy_settings_windows.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using platform::windows::ProxyRegistryKey;
using platform::windows::RegistryKey;
using Raw = RegistryKey::RawValue;

constexpr char ours[] = "127.0.0.1:10823";
constexpr wchar_t oursWide[] = L"127.0.0.1:10823";
const std::string internetSettings = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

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

Raw bytes(DWORD type, std::vector<BYTE> data) { return Raw{type, std::move(data)}; }

/// DefaultConnectionSettings as Windows writes it: version, change counter, flags, then the
/// lengths of the (empty) proxy server, bypass list and PAC address, and padding.
Raw connectionSettings(BYTE flags) {
    std::vector<BYTE> data{0x46, 0, 0, 0, 0x2a, 0, 0, 0, flags, 0, 0, 0};
    data.resize(56, 0);
    return Raw{REG_BINARY, std::move(data)};
}

/// Everything under a key shaped like Internet Settings, read independently of the code under
/// test: every value of the key and of its Connections subkey, with type and bytes.
using Snapshot = std::map<std::wstring, Raw>;

void collect(HKEY root, const std::wstring& path, const std::wstring& prefix, Snapshot& into) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS) return;
    for (DWORD index = 0;; ++index) {
        wchar_t name[512];
        DWORD nameLength = 512;
        DWORD type = 0;
        std::vector<BYTE> data(65536);
        auto size = static_cast<DWORD>(data.size());
        if (RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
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
    for (const auto& [name, value] : values) {
        const std::size_t split = name.find(L'\\');
        const std::wstring sub = split == std::wstring::npos ? path : path + L"\\" + name.substr(0, split);
        const std::wstring valueName = split == std::wstring::npos ? name : name.substr(split + 1);
        HKEY key = nullptr;
        RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        RegSetValueExW(key, valueName.c_str(), 0, value.type, value.bytes.data(),
                       static_cast<DWORD>(value.bytes.size()));
        RegCloseKey(key);
    }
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
    ASSERT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    DWORD type = 0;
    const bool exists = RegQueryValueExW(key, name, nullptr, &type, nullptr, nullptr) == ERROR_SUCCESS;
    const Raw raw = exists && type == REG_DWORD ? dword(number) : text(value);
    RegSetValueExW(key, name, 0, raw.type, raw.bytes.data(), static_cast<DWORD>(raw.bytes.size()));
    RegCloseKey(key);
}

std::wstring uniqueName() {
    std::random_device random;
    return std::to_wstring(random()) + std::to_wstring(GetCurrentProcessId());
}

/// A folder of its own under the temporary folder for the marker and the record.
class TraceFolder {
public:
    TraceFolder() {
        wchar_t temp[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, temp);
        m_folder = std::wstring(temp) + L"kevra-proxy-" + uniqueName();
        CreateDirectoryW(m_folder.c_str(), nullptr);
        const std::string folder = platform::windows::toUtf8(m_folder);
        files.marker = folder + "\\" + platform::kProxyMarkerName;
        files.record = folder + "\\" + platform::kProxyRecordName;
    }
    ~TraceFolder() {
        DeleteFileW(platform::windows::toWide(files.marker, "marker").c_str());
        DeleteFileW(platform::windows::toWide(files.record, "record").c_str());
        RemoveDirectoryW(m_folder.c_str());
    }
    TraceFolder(const TraceFolder&) = delete;
    TraceFolder& operator=(const TraceFolder&) = delete;

    /// What the client writes before the switch-on commands.
    void writeMarker() const { platform::windows::replaceFile(files.marker, std::string(ours) + "\n"); }

    platform::ProxyTraceFiles files;

private:
    std::wstring m_folder;
};

using Seed = std::map<std::wstring, Raw>;

struct Row {
    const char* name;
    Seed values;  ///< names under Internet Settings; "Connections\\..." under its subkey
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

enum class Ending {
    switchOff,              ///< connect, disconnect
    killThenStart,          ///< connect, kill, the next start's recovery
    killThenConnectAgain,   ///< connect, kill, connect again (no recovery ran), disconnect
};

std::string endingName(Ending ending) {
    switch (ending) {
        case Ending::switchOff: return "SwitchOff";
        case Ending::killThenStart: return "KillThenStart";
        case Ending::killThenConnectAgain: return "KillThenConnectAgain";
    }
    return "";
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table{
        {"NothingSet", {}},
        {"OwnProxyOn",
         {{L"ProxyEnable", dword(1)},
          {L"ProxyServer", text(L"proxy.corp.example:3128")},
          {L"ProxyOverride", text(L"*.corp.example;<local>")},
          {L"Connections\\DefaultConnectionSettings", connectionSettings(0x03)}}},
        {"OwnProxyOff",
         {{L"ProxyEnable", dword(0)},
          {L"ProxyServer", text(L"http=proxy.corp.example:3128;https=proxy.corp.example:3129")},
          {L"Connections\\DefaultConnectionSettings", connectionSettings(0x01)}}},
        {"PacAddress",
         {{L"ProxyEnable", dword(0)},
          {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
          {L"Connections\\DefaultConnectionSettings", connectionSettings(0x05)}}},
        {"AutoDetectOn",
         {{L"ProxyEnable", dword(0)}, {L"Connections\\DefaultConnectionSettings", connectionSettings(0x09)}}},
        {"PacAndAutoDetectAndOwnProxy",
         {{L"ProxyEnable", dword(1)},
          {L"ProxyServer", text(L"10.0.0.1:8080")},
          {L"AutoConfigURL", text(L"file://C:/proxy.pac")},
          {L"Connections\\DefaultConnectionSettings", connectionSettings(0x0f)}}},
        {"OddTypes",
         {{L"ProxyEnable", text(L"0")},
          {L"ProxyServer", text(L"%CORP_PROXY%:8080", REG_EXPAND_SZ)},
          {L"ProxyOverride", bytes(REG_MULTI_SZ, {'<', 0, 'l', 0, '>', 0, 0, 0, 0, 0})},
          // A string without its terminating zero, with an odd number of bytes.
          {L"AutoConfigURL", bytes(REG_SZ, {'h', 0, 't', 0, 'x'})},
          // Cut off before the flags byte.
          {L"Connections\\DefaultConnectionSettings", bytes(REG_BINARY, {0x46, 0, 0, 0, 0x2a, 0})}}},
        {"EmptyAndUnusualValues",
         {{L"ProxyEnable", bytes(REG_BINARY, {1, 0, 0, 0})},
          {L"ProxyServer", bytes(REG_SZ, {})},
          {L"ProxyOverride", bytes(REG_NONE, {})},
          {L"Connections\\DefaultConnectionSettings", dword(9)}}},
    };
    return table;
}

class ProxySettingsRoundTrip : public testing::TestWithParam<std::tuple<Row, Ending>> {
protected:
    void SetUp() override {
        m_path = L"Software\\KevraPlatformTests\\" + uniqueName() + L"\\Internet Settings";
        m_where.root = HKEY_CURRENT_USER;
        m_where.path = platform::windows::toUtf8(m_path);
        putBack(HKEY_CURRENT_USER, m_path, std::get<0>(GetParam()).values);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_path.substr(0, m_path.rfind(L'\\')).c_str()); }

    /// The client's connect: record, marker, the two commands, then what takes precedence off.
    void connect(const TraceFolder& trace) {
        const auto recorded = platform::windows::recordProxySettings(m_where, trace.files, ours);
        EXPECT_TRUE(recorded == platform::ProxyRecordOutcome::recorded ||
                    recorded == platform::ProxyRecordOutcome::keptEarlier);
        trace.writeMarker();
        setLikePowershell(HKEY_CURRENT_USER, m_path, L"ProxyServer", oursWide, 0);
        setLikePowershell(HKEY_CURRENT_USER, m_path, L"ProxyEnable", L"1", 1);
        platform::windows::overrideProxyPrecedence(m_where);
    }

    /// The client's disconnect: the command, then the record put back, then the marker goes.
    void disconnect(const TraceFolder& trace) {
        setLikePowershell(HKEY_CURRENT_USER, m_path, L"ProxyEnable", L"0", 0);
        EXPECT_EQ(platform::windows::restoreProxySettings(m_where, trace.files),
                  platform::ProxyRestoreOutcome::restored);
        platform::windows::removeFile(trace.files.marker);
    }

    void expectConnected() {
        EXPECT_EQ(platform::windows::readSystemProxyState(m_where, ours), platform::SystemProxyState::pointsAt);
        const Snapshot now = snapshot(HKEY_CURRENT_USER, m_path);
        EXPECT_EQ(now.count(L"AutoConfigURL"), 0u) << "a PAC address would take precedence over the proxy";
        const auto settings = now.find(L"Connections\\DefaultConnectionSettings");
        if (settings != now.end() && settings->second.type == REG_BINARY && settings->second.bytes.size() > 8) {
            EXPECT_EQ(settings->second.bytes[8] & 0x0c, 0) << "auto-detect or PAC flag still set";
        }
    }

    std::wstring m_path;
    ProxyRegistryKey m_where;
};

TEST_P(ProxySettingsRoundTrip, TheUsersOwnSettingsComeBackByteForByte) {
    const Snapshot before = snapshot(HKEY_CURRENT_USER, m_path);
    TraceFolder trace;

    connect(trace);
    expectConnected();
    switch (std::get<1>(GetParam())) {
        case Ending::switchOff:
            disconnect(trace);
            break;
        case Ending::killThenStart:
            EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_where, trace.files, ours),
                      platform::LeftOverProxyOutcome::restored);
            break;
        case Ending::killThenConnectAgain:
            // The earlier record, of the user's values, is kept: the registry now holds ours.
            connect(trace);
            expectConnected();
            disconnect(trace);
            break;
    }

    const Snapshot after = snapshot(HKEY_CURRENT_USER, m_path);
    EXPECT_EQ(after, before) << "before:\n" << describe(before) << "after:\n" << describe(after);
    EXPECT_FALSE(platform::windows::fileExists(trace.files.record));
    EXPECT_FALSE(platform::windows::fileExists(trace.files.marker));
    // And the next start finds nothing to do.
    EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_where, trace.files, ours),
              platform::LeftOverProxyOutcome::nothingLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Seeded, ProxySettingsRoundTrip,
    testing::Combine(testing::ValuesIn(rows()),
                     testing::Values(Ending::switchOff, Ending::killThenStart, Ending::killThenConnectAgain)),
    [](const testing::TestParamInfo<std::tuple<Row, Ending>>& info) {
        return std::string(std::get<0>(info.param).name) + "_" + endingName(std::get<1>(info.param));
    });

class ProxySettingsRecovery : public testing::Test {
protected:
    void SetUp() override {
        m_path = L"Software\\KevraPlatformTests\\" + uniqueName() + L"\\Internet Settings";
        m_where.root = HKEY_CURRENT_USER;
        m_where.path = platform::windows::toUtf8(m_path);
    }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, m_path.substr(0, m_path.rfind(L'\\')).c_str()); }

    std::wstring m_path;
    ProxyRegistryKey m_where;
    TraceFolder m_trace;
};

TEST_F(ProxySettingsRecovery, AProxyPointedElsewhereSinceIsLeftAndTheRecordDropped) {
    putBack(HKEY_CURRENT_USER, m_path, {{L"AutoConfigURL", text(L"http://wpad/proxy.pac")}});
    platform::windows::recordProxySettings(m_where, m_trace.files, ours);
    m_trace.writeMarker();
    // The user set a proxy of their own after the crash.
    const Seed theirs{{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(L"proxy.example:8080")}};
    putBack(HKEY_CURRENT_USER, m_path, theirs);

    EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_where, m_trace.files, ours),
              platform::LeftOverProxyOutcome::leftAlone);
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, m_path), theirs);
    EXPECT_FALSE(platform::windows::fileExists(m_trace.files.record));
    EXPECT_FALSE(platform::windows::fileExists(m_trace.files.marker));
}

TEST_F(ProxySettingsRecovery, WithoutAUsableRecordTheProxyIsOnlySwitchedOff) {
    for (const std::string& record : {std::string(), std::string("not a record\n"),
                                      std::string("kevra proxy settings 1\nProxyEnable 4 0100\n")}) {
        SCOPED_TRACE(record);
        putBack(HKEY_CURRENT_USER, m_path, {{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(oursWide)}});
        if (!record.empty()) platform::windows::replaceFile(m_trace.files.record, record);
        m_trace.writeMarker();

        EXPECT_EQ(platform::windows::recoverLeftOverProxy(m_where, m_trace.files, ours),
                  platform::LeftOverProxyOutcome::switchedOff);
        EXPECT_EQ(snapshot(HKEY_CURRENT_USER, m_path), (Snapshot{{L"ProxyEnable", dword(0)}, {L"ProxyServer", text(oursWide)}}));
        EXPECT_FALSE(platform::windows::fileExists(m_trace.files.record));
        EXPECT_FALSE(platform::windows::fileExists(m_trace.files.marker));
    }
}

TEST_F(ProxySettingsRecovery, SettingsThatAlreadyPointAtUsAreNotTakenForTheUsers) {
    // Left by a run that kept no record: recording them would switch our proxy back on later.
    putBack(HKEY_CURRENT_USER, m_path, {{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(oursWide)}});
    platform::windows::replaceFile(m_trace.files.record, "stale\n");

    EXPECT_EQ(platform::windows::recordProxySettings(m_where, m_trace.files, ours),
              platform::ProxyRecordOutcome::alreadyOurs);
    EXPECT_FALSE(platform::windows::fileExists(m_trace.files.record));
}

TEST_F(ProxySettingsRecovery, ARecordWithoutItsMarkerIsReplaced) {
    // A run that died between writing the record and the marker: the record is not trusted.
    putBack(HKEY_CURRENT_USER, m_path, {{L"ProxyServer", text(L"old.example:1")}});
    platform::windows::recordProxySettings(m_where, m_trace.files, ours);
    putBack(HKEY_CURRENT_USER, m_path, {{L"ProxyServer", text(L"new.example:2")}});

    EXPECT_EQ(platform::windows::recordProxySettings(m_where, m_trace.files, ours),
              platform::ProxyRecordOutcome::recorded);
    m_trace.writeMarker();
    EXPECT_EQ(platform::windows::restoreProxySettings(m_where, m_trace.files), platform::ProxyRestoreOutcome::restored);
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, m_path), (Snapshot{{L"ProxyServer", text(L"new.example:2")}}));
}

TEST(ProxySettingsRecord, ReadsBackWhatItWroteAndRefusesAnythingElse) {
    const platform::windows::ProxySettingsRecord record{dword(1), text(L"a:1"), std::nullopt,
                                                        bytes(REG_SZ, {}), bytes(REG_BINARY, {0, 0xff, 0x7a})};
    const std::string written = platform::windows::formatProxySettingsRecord(record);
    EXPECT_EQ(platform::windows::parseProxySettingsRecord(written), record);

    for (const std::string& damaged :
         {std::string(), written.substr(0, written.size() - 1), written.substr(0, written.rfind("7a")) + "7\n",
          written.substr(0, written.rfind("7a")) + "zz\n", "kevra proxy settings 2" + written.substr(22),
          written + "Extra -\n"}) {
        EXPECT_THROW((void)platform::windows::parseProxySettingsRecord(damaged), platform::PlatformError) << damaged;
    }
}

// ---- The real Internet Settings of the prefix, and the restore program ----

const std::wstring realPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string localStateFolder() {
    PWSTR folder = nullptr;
    SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_DONT_VERIFY, nullptr, &folder);
    const std::wstring path = std::wstring(folder) + L"\\Kevra\\KevraVPN";
    CoTaskMemFree(folder);
    return platform::windows::toUtf8(path);
}

/// Keeps the prefix's real proxy settings and the client's trace files, and puts them back.
class RealProxySettings : public testing::Test {
protected:
    void SetUp() override {
        m_saved = snapshot(HKEY_CURRENT_USER, realPath);
        const std::string folder = localStateFolder();
        SHCreateDirectoryExW(nullptr, platform::windows::toWide(folder, "folder").c_str(), nullptr);
        m_files = {folder + "\\" + platform::kProxyMarkerName, folder + "\\" + platform::kProxyRecordName};
        ASSERT_FALSE(platform::windows::fileExists(m_files.marker)) << "the prefix holds a marker of its own";
    }
    void TearDown() override {
        putBack(HKEY_CURRENT_USER, realPath, m_saved);
        platform::windows::removeFile(m_files.marker);
        RemoveDirectoryW(platform::windows::toWide(m_files.record, "path").c_str());
        platform::windows::removeFile(m_files.record);
    }

    Snapshot m_saved;
    platform::ProxyTraceFiles m_files;
};

TEST_F(RealProxySettings, ConnectAndDisconnectThroughTheRealKey) {
    putBack(HKEY_CURRENT_USER, realPath,
            {{L"ProxyEnable", dword(0)},
             {L"ProxyServer", text(L"proxy.corp.example:3128")},
             {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
             {L"Connections\\DefaultConnectionSettings", connectionSettings(0x0d)}});
    const Snapshot before = snapshot(HKEY_CURRENT_USER, realPath);

    EXPECT_EQ(platform::recordProxySettings(m_files, ours), platform::ProxyRecordOutcome::recorded);
    platform::windows::replaceFile(m_files.marker, "x\n");
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyServer", oursWide, 0);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyEnable", L"1", 1);
    EXPECT_TRUE(platform::overrideProxyPrecedence());
    EXPECT_EQ(platform::systemProxyState(ours), platform::SystemProxyState::pointsAt);
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, realPath).count(L"AutoConfigURL"), 0u);

    EXPECT_EQ(platform::restoreProxySettings(m_files), platform::ProxyRestoreOutcome::restored);
    EXPECT_EQ(snapshot(HKEY_CURRENT_USER, realPath), before);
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
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        result.exitCode = 0xFFFFFFFF;
        result.output = "could not start: " + platform::windows::systemErrorText(GetLastError());
        return result;
    }
    CloseHandle(writeEnd);
    char buffer[512];
    DWORD read = 0;
    while (ReadFile(readEnd, buffer, sizeof(buffer), &read, nullptr) && read > 0) result.output.append(buffer, read);
    CloseHandle(readEnd);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
    GetExitCodeProcess(process.hProcess, &result.exitCode);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

struct ProgramRow {
    const char* name;
    bool marker;
    bool record;       ///< a record of the user's PAC setting
    bool stillOurs;    ///< the registry still points at our listener
    DWORD exitCode;
    const char* line;
    bool userSettingsBack;  ///< the user's recorded settings are in the registry afterwards
};

void PrintTo(const ProgramRow& row, std::ostream* out) { *out << row.name; }

class RestoreProgram : public RealProxySettings, public testing::WithParamInterface<ProgramRow> {};

TEST_P(RestoreProgram, DoesTheStartUpRecoveryAndSaysWhatItDid) {
    const ProgramRow& row = GetParam();
    const Seed users{{L"ProxyEnable", dword(0)},
                     {L"AutoConfigURL", text(L"http://wpad.corp.example/proxy.pac")},
                     {L"Connections\\DefaultConnectionSettings", connectionSettings(0x05)}};
    putBack(HKEY_CURRENT_USER, realPath, users);
    const Snapshot before = snapshot(HKEY_CURRENT_USER, realPath);
    if (row.record) {
        ASSERT_EQ(platform::recordProxySettings(m_files, ours), platform::ProxyRecordOutcome::recorded);
    }
    if (row.marker) platform::windows::replaceFile(m_files.marker, std::string(ours) + "\n");
    // The connection, then a kill.
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyServer", oursWide, 0);
    setLikePowershell(HKEY_CURRENT_USER, realPath, L"ProxyEnable", row.stillOurs ? L"1" : L"0", row.stillOurs ? 1 : 0);
    if (row.record) platform::overrideProxyPrecedence();
    const Snapshot connected = snapshot(HKEY_CURRENT_USER, realPath);

    const ProgramResult result = runRestoreProgram();

    EXPECT_EQ(result.exitCode, row.exitCode) << result.output;
    // One line, written by a console program in text mode.
    EXPECT_EQ(result.output, std::string(row.line) + "\r\n");
    const Snapshot after = snapshot(HKEY_CURRENT_USER, realPath);
    if (row.userSettingsBack) {
        EXPECT_EQ(after, before) << describe(after);
    } else if (row.marker && row.stillOurs) {
        // No record: only switched off.
        EXPECT_EQ(platform::systemProxyState(ours), platform::SystemProxyState::elsewhere);
    } else {
        EXPECT_EQ(after, connected) << "left as it was";
    }
    if (row.exitCode == 0) {
        EXPECT_FALSE(platform::windows::fileExists(m_files.marker));
        EXPECT_FALSE(platform::windows::fileExists(m_files.record));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rows, RestoreProgram,
    testing::Values(
        ProgramRow{"NoMarker", false, false, true, 0, "The system proxy was not left on; nothing to do", false},
        ProgramRow{"MarkerAndRecord", true, true, true, 0, "The user's own proxy settings have been restored",
                   true},
        ProgramRow{"MarkerWithoutRecord", true, false, true, 0,
                   "The system proxy has been switched off (no record of earlier settings)", false},
        ProgramRow{"PointsElsewhereSince", true, true, false, 0,
                   "The system proxy no longer points at 127.0.0.1:10823; left as it is", false}),
    [](const testing::TestParamInfo<ProgramRow>& info) { return std::string(info.param.name); });

TEST_F(RealProxySettings, RestoreProgramFailsWhenItCannotFinish) {
    putBack(HKEY_CURRENT_USER, realPath, {{L"ProxyEnable", dword(1)}, {L"ProxyServer", text(oursWide)}});
    platform::windows::replaceFile(m_files.marker, std::string(ours) + "\n");
    // A folder where the record should be: it can be neither read nor removed.
    CreateDirectoryW(platform::windows::toWide(m_files.record, "path").c_str(), nullptr);

    const ProgramResult result = runRestoreProgram();

    EXPECT_NE(result.exitCode, 0u) << result.output;
    EXPECT_EQ(result.output.rfind("Could not restore the proxy settings: ", 0), 0u) << result.output;
    EXPECT_EQ(result.output.find('\n'), result.output.size() - 1) << "one line";
    // The marker stays for the next attempt.
    EXPECT_TRUE(platform::windows::fileExists(m_files.marker));
}

}  // namespace
