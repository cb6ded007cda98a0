#include "platform/windows/proxy_settings_windows.h"

#include "platform/platform_error.h"
#include "platform/windows/wide_text.h"

#include <array>
#include <cstring>
#include <string_view>

namespace platform::windows {
namespace {

using RawValue = RegistryKey::RawValue;

constexpr char kConnections[] = "Connections";
constexpr wchar_t kProxyEnable[] = L"ProxyEnable";
constexpr wchar_t kProxyServer[] = L"ProxyServer";
constexpr wchar_t kAutoConfigUrl[] = L"AutoConfigURL";
constexpr wchar_t kDefaultConnectionSettings[] = L"DefaultConnectionSettings";
constexpr char kConnectionSettingsLabel[] = "Connections\\DefaultConnectionSettings";
constexpr wchar_t kMarkerValue[] = L"system-proxy-on";
constexpr wchar_t kRecordValue[] = L"system-proxy-previous";
constexpr wchar_t kSwitchValue[] = L"system-proxy-switch";
// What the uninstaller holds in kSwitchValue when it switched the proxy off itself and kept the
// marker and the record: the 0 it wrote is not the user's.
constexpr std::string_view kSwitchFromRecord = "record";

// In DefaultConnectionSettings the byte at offset 8 holds the connection's flags: 0x02 manual
// proxy, 0x04 a PAC address ("use automatic configuration script"), 0x08 "automatically detect
// settings". Either of the last two is followed before the manual proxy.
constexpr std::size_t kFlagsOffset = 8;
constexpr BYTE kDetectionFlags = 0x04 | 0x08;

// The record starts with this line; a record of another shape is not taken for the user's.
constexpr std::string_view kRecordHeader = "kevra proxy settings 2";
// What earlier versions wrote: every value as it was before the switch-on, one line each.
constexpr std::string_view kEarlierRecordHeader = "kevra proxy settings 1";
constexpr std::array<const char*, 5> kEarlierRecordLabels{"ProxyEnable", "ProxyServer", "ProxyOverride",
                                                          "AutoConfigURL", kConnectionSettingsLabel};
constexpr char kMissing[] = "-";
constexpr std::string_view kBecomes = " > ";
// Far more than the values ever need; a larger file is not ours.
constexpr std::size_t kMaxRecordSize = 1 << 20;
constexpr char kDamaged[] = "The record of the proxy settings is damaged";

std::string keyPath(const ProxyRegistryKey& where, const char* subkey) {
    return *subkey == '\0' ? where.path : where.path + "\\" + subkey;
}

char hexDigit(unsigned value) {
    return "0123456789abcdef"[value & 0x0F];
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void throwDamaged(const std::string& why) {
    throw PlatformError(std::string(kDamaged) + ": " + why);
}

[[noreturn]] void throwFileError(const char* what, const std::string& path, DWORD code) {
    throw PlatformError(std::string(what) + " " + path + ": " + systemErrorText(code));
}

bool isDamagedRecord(const PlatformError& error) {
    return std::string_view(error.what()).starts_with(kDamaged);
}

class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool valid() const { return m_handle != INVALID_HANDLE_VALUE; }
    void close() {
        if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle;
};

RawValue dwordValue(DWORD number) {
    RawValue value{REG_DWORD, std::vector<BYTE>(sizeof(number))};
    std::memcpy(value.bytes.data(), &number, sizeof(number));
    return value;
}

/// A string value as Windows stores one: UTF-16 with its terminating zero.
RawValue textValue(const std::string& utf8, const char* what) {
    const std::wstring wide = toWide(utf8, what);
    RawValue value{REG_SZ, std::vector<BYTE>((wide.size() + 1) * sizeof(wchar_t))};
    std::memcpy(value.bytes.data(), wide.c_str(), value.bytes.size());
    return value;
}

/// The text of a string value without its terminating zeros; nothing for other types.
std::optional<std::wstring> textOf(const RawValue& value) {
    if ((value.type != REG_SZ && value.type != REG_EXPAND_SZ) || value.bytes.size() % sizeof(wchar_t) != 0) {
        return std::nullopt;
    }
    std::wstring text(value.bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value.bytes.data(), value.bytes.size());
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

/// What a value says as text: a string's text, or a number's digits (PowerShell writes a text
/// "1" where Windows keeps the number 1).
std::optional<std::wstring> meaningAsText(const RawValue& value) {
    if (value.type == REG_DWORD && value.bytes.size() == sizeof(DWORD)) {
        DWORD number = 0;
        std::memcpy(&number, value.bytes.data(), sizeof(number));
        return std::to_wstring(number);
    }
    return textOf(value);
}

/// The detection flags a connection settings value holds, when it has the layout Windows writes;
/// anything shorter or of another type is not understood.
std::optional<BYTE> detectionFlags(const std::optional<RawValue>& settings) {
    if (!settings || settings->type != REG_BINARY || settings->bytes.size() <= kFlagsOffset)
        return std::nullopt;
    return static_cast<BYTE>(settings->bytes[kFlagsOffset] & kDetectionFlags);
}

ProxySettingsRecord makeRecord(std::optional<RawValue> enable, std::optional<RawValue> server,
                               std::optional<RawValue> autoConfigUrl, const std::optional<RawValue>& settings,
                               const std::string& address) {
    ProxySettingsRecord record;
    // What the switch-on makes of each: the proxy on, pointing at our listener, no PAC address
    // and neither detection flag.
    record.proxyEnable = {std::move(enable), dwordValue(1)};
    record.proxyServer = {std::move(server), textValue(address, "The proxy address")};
    record.autoConfigUrl = {std::move(autoConfigUrl), std::nullopt};
    record.detectionBefore = detectionFlags(settings).value_or(0);
    record.detectionAfter = 0;
    return record;
}

void appendValue(std::string& text, const std::optional<RawValue>& value) {
    if (!value) {
        text += kMissing;
        return;
    }
    text += std::to_string(value->type);
    text += ' ';
    for (const BYTE byte : value->bytes) {
        text += hexDigit(byte >> 4);
        text += hexDigit(byte);
    }
}

void appendByte(std::string& text, BYTE byte) {
    text += hexDigit(byte >> 4);
    text += hexDigit(byte);
}

/// "-", or the type in decimal, a blank and the bytes in hexadecimal.
std::optional<RawValue> parseValue(std::string_view field, const std::string& label) {
    if (field == kMissing) return std::nullopt;
    const std::size_t blank = field.find(' ');
    if (blank == std::string_view::npos || blank == 0 || blank > 10) throwDamaged("no type for " + label);
    unsigned long long type = 0;
    for (const char c : field.substr(0, blank)) {
        if (c < '0' || c > '9') throwDamaged("the type of " + label + " is not a number");
        type = type * 10 + static_cast<unsigned>(c - '0');
    }
    if (type > 0xFFFFFFFFull) throwDamaged("the type of " + label + " is out of range");
    const std::string_view hex = field.substr(blank + 1);
    if (hex.size() % 2 != 0) throwDamaged("the bytes of " + label + " are cut off");
    RawValue value{static_cast<DWORD>(type), {}};
    value.bytes.reserve(hex.size() / 2);
    for (std::size_t j = 0; j < hex.size(); j += 2) {
        const int high = hexValue(hex[j]);
        const int low = hexValue(hex[j + 1]);
        if (high < 0 || low < 0) throwDamaged("the bytes of " + label + " are not hexadecimal");
        value.bytes.push_back(static_cast<BYTE>(high << 4 | low));
    }
    return value;
}

BYTE parseFlags(std::string_view field, const std::string& label) {
    const int high = field.size() == 2 ? hexValue(field[0]) : -1;
    const int low = field.size() == 2 ? hexValue(field[1]) : -1;
    if (high < 0 || low < 0 || ((high << 4 | low) & ~kDetectionFlags) != 0) {
        throwDamaged("the flags of " + label + " are not detection flags");
    }
    return static_cast<BYTE>(high << 4 | low);
}

std::vector<std::string_view> splitLines(std::string_view rest) {
    std::vector<std::string_view> lines;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) throwDamaged("it does not end with a line break");
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    return lines;
}

/// The rest of `line` after its label and a blank.
std::string_view afterLabel(std::string_view line, std::string_view label) {
    if (!line.starts_with(label) || line.size() <= label.size() || line[label.size()] != ' ') {
        throwDamaged("expected " + std::string(label));
    }
    return line.substr(label.size() + 1);
}

/// "<before> > <after>" of one line.
std::pair<std::string_view, std::string_view> beforeAndAfter(std::string_view fields,
                                                             const std::string& label) {
    const std::size_t split = fields.find(kBecomes);
    if (split == std::string_view::npos) throwDamaged("no value after the switch-on for " + label);
    return {fields.substr(0, split), fields.substr(split + kBecomes.size())};
}

RecordedChange parseChange(std::string_view line, const char* label) {
    const auto [before, after] = beforeAndAfter(afterLabel(line, label), label);
    return {parseValue(before, label), parseValue(after, label)};
}

/// A record of an earlier version: the values as they were, and what the switch-on made of them
/// as it always did.
ProxySettingsRecord parseEarlierRecord(const std::vector<std::string_view>& lines,
                                       const std::string& address) {
    if (lines.size() != kEarlierRecordLabels.size() + 1) throwDamaged("it does not hold one line per value");
    std::vector<std::optional<RawValue>> values;
    for (std::size_t i = 0; i < kEarlierRecordLabels.size(); ++i) {
        values.push_back(
            parseValue(afterLabel(lines[i + 1], kEarlierRecordLabels[i]), kEarlierRecordLabels[i]));
    }
    // ProxyOverride (values[2]) is not the switch-on's: it is never written back.
    return makeRecord(values[0], values[1], values[3], values[4], address);
}

// ---- The marker and the record under the client's key ----

std::optional<RawValue> readStateValue(const ProxyStateKey& state, const wchar_t* name, const char* label) {
    const auto key = RegistryKey::openIfPresent(state.root, state.path);
    return key ? key->raw(name, label) : std::nullopt;
}

void writeStateText(const ProxyStateKey& state, const wchar_t* name, const char* label,
                    const std::string& text) {
    RegistryKey::create(state.root, state.path).setRaw(name, label, textValue(text, label));
}

void removeStateValue(const ProxyStateKey& state, const wchar_t* name, const char* label) {
    if (const auto key = RegistryKey::openToWrite(state.root, state.path)) key->remove(name, label);
}

void removeRecord(const ProxyStateKey& state) {
    removeStateValue(state, kRecordValue, kProxyRecordName);
}

/// The record, or nothing when there is none or it is not a record we wrote. A record that cannot
/// be read at all (no access) throws.
std::optional<ProxySettingsRecord> loadRecord(const ProxyStateKey& state, const std::string& address) {
    const std::optional<std::string> text = readProxyRecordText(state);
    if (!text) return std::nullopt;
    try {
        return parseProxySettingsRecord(*text, address);
    } catch (const PlatformError& error) {
        if (isDamagedRecord(error)) return std::nullopt;
        throw;
    }
}

std::optional<ProxySettingsRecord> loadRecordFile(const std::string& path, const std::string& address) {
    try {
        return parseProxySettingsRecord(readWholeFile(path), address);
    } catch (const PlatformError& error) {
        if (isDamagedRecord(error)) return std::nullopt;
        throw;
    }
}

/// A marker and record in the local files of an earlier version: the marker says its switch-on
/// was never confirmed off, and the record beside it holds the user's values. Both move into the
/// client's key, and the files go. A marker already in the key is newer, and a record file without
/// its marker was never trusted; either way the files only go.
void adoptOldFiles(const ProxyPlaces& places, const std::string& address) {
    const ProxyTraceFiles& old = places.oldFiles;
    const bool oldMarker = fileExists(old.marker);
    const bool oldRecord = fileExists(old.record);
    if (!oldMarker && !oldRecord) return;
    if (oldMarker && !readProxyMarker(places.state)) {
        const std::optional<ProxySettingsRecord> record =
            oldRecord ? loadRecordFile(old.record, address) : std::nullopt;
        // The record first: a marker never stands beside a record of anything but the user's values.
        if (record) {
            writeStateText(places.state, kRecordValue, kProxyRecordName, formatProxySettingsRecord(*record));
        } else {
            removeRecord(places.state);
        }
        writeStateText(places.state, kMarkerValue, kProxyMarkerName, address);
    }
    removeFile(old.record);
    removeFile(old.marker);
}

// ---- Applying a record ----

void writeSetting(const ProxyRegistryKey& where, const char* subkey, const wchar_t* name, const char* label,
                  const std::optional<RawValue>& value) {
    const std::string path = keyPath(where, subkey);
    if (value) {
        RegistryKey::create(where.root, path).setRaw(name, label, *value);
    } else if (const auto key = RegistryKey::openToWrite(where.root, path)) {
        key->remove(name, label);
    }
}

std::optional<RawValue> readSetting(const ProxyRegistryKey& where, const char* subkey, const wchar_t* name,
                                    const char* label) {
    const auto key = RegistryKey::openIfPresent(where.root, keyPath(where, subkey));
    return key ? key->raw(name, label) : std::nullopt;
}

ProxyValueReading toReading(const std::optional<RawValue>& value) {
    if (!value) return {};
    return {true, value->type, std::vector<std::uint8_t>(value->bytes.begin(), value->bytes.end())};
}

std::optional<RawValue> fromReading(const ProxyValueReading& reading) {
    if (!reading.exists) return std::nullopt;
    return RawValue{reading.type, std::vector<BYTE>(reading.bytes.begin(), reading.bytes.end())};
}

struct AppliedRecord {
    std::vector<std::string> keptAsFound;
    std::optional<RawValue> proxySwitch;
    /// Whether a value the switch-on had changed still held its change and so got the user's back.
    bool anythingPutBack = false;
};

/// One value: put back what it held before while it still holds what the switch-on made of it,
/// else left as found (and named, unless it holds the user's own value anyway).
void applyChange(const ProxyRegistryKey& where, const wchar_t* name, const char* label,
                 const RecordedChange& change, AppliedRecord& applied) {
    const std::optional<RawValue> now = readSetting(where, "", name, label);
    if (sameMeaning(now, change.after)) {
        if (now != change.before) writeSetting(where, "", name, label, change.before);
        if (change.before != change.after) applied.anythingPutBack = true;
    } else if (now != change.before) {
        applied.keptAsFound.emplace_back(label);
    }
}

AppliedRecord applyRecord(const ProxyRegistryKey& where, const ProxySettingsRecord& record,
                          const std::optional<ProxyValueReading>& switchBeforeCommand) {
    AppliedRecord applied;
    const std::optional<RawValue> switchNow = readSetting(where, "", kProxyEnable, "ProxyEnable");
    // The client's own switch-off command may have written 0 already: that write is not the one
    // that counts.
    const std::optional<RawValue> switchFound =
        switchBeforeCommand ? fromReading(*switchBeforeCommand) : switchNow;
    const std::optional<RawValue> serverNow = readSetting(where, "", kProxyServer, "ProxyServer");

    // The switch first, so that a restore cut short never leaves the proxy on where the user had
    // it off. It switches the proxy the client pointed at its listener: once ProxyServer points
    // elsewhere, whoever re-pointed it meant the switch for their own proxy.
    const bool switchOurs = sameMeaning(switchFound, record.proxyEnable.after) &&
                            sameMeaning(serverNow, record.proxyServer.after);
    applied.proxySwitch = switchOurs ? record.proxyEnable.before : switchFound;
    if (switchOurs) {
        if (record.proxyEnable.before != record.proxyEnable.after) applied.anythingPutBack = true;
    } else if (switchFound != record.proxyEnable.before) {
        applied.keptAsFound.emplace_back("ProxyEnable");
    }
    if (applied.proxySwitch != switchNow)
        writeSetting(where, "", kProxyEnable, "ProxyEnable", applied.proxySwitch);

    applyChange(where, kProxyServer, "ProxyServer", record.proxyServer, applied);
    applyChange(where, kAutoConfigUrl, "AutoConfigURL", record.autoConfigUrl, applied);

    // Only the detection flags the switch-on cleared, in the value as it is now: whoever saved
    // proxy settings since has rewritten the rest of it, counter and all.
    const auto cleared = static_cast<BYTE>(record.detectionBefore & ~record.detectionAfter & kDetectionFlags);
    if (cleared != 0) {
        std::optional<RawValue> settings =
            readSetting(where, kConnections, kDefaultConnectionSettings, kConnectionSettingsLabel);
        const std::optional<BYTE> flags = detectionFlags(settings);
        if (flags && (*flags & cleared) == 0) {
            settings->bytes[kFlagsOffset] |= cleared;
            writeSetting(where, kConnections, kDefaultConnectionSettings, kConnectionSettingsLabel, settings);
            applied.anythingPutBack = true;
        } else if (!flags || (*flags & cleared) != cleared) {
            applied.keptAsFound.emplace_back(kConnectionSettingsLabel);
        }
    }
    return applied;
}

/// Switches the proxy off without knowing what was there before.
void switchOff(const ProxyRegistryKey& where) {
    const auto key = RegistryKey::openToWrite(where.root, where.path);
    if (!key) return;
    key->setRaw(kProxyEnable, "ProxyEnable", dwordValue(0));
}

}  // namespace

bool sameMeaning(const std::optional<RawValue>& a, const std::optional<RawValue>& b) {
    if (!a || !b) return !a && !b;
    const std::optional<std::wstring> textA = meaningAsText(*a);
    const std::optional<std::wstring> textB = meaningAsText(*b);
    if (textA && textB) return *textA == *textB;
    return *a == *b;
}

ProxySettingsRecord readProxySettings(const ProxyRegistryKey& where, const std::string& address) {
    return makeRecord(readSetting(where, "", kProxyEnable, "ProxyEnable"),
                      readSetting(where, "", kProxyServer, "ProxyServer"),
                      readSetting(where, "", kAutoConfigUrl, "AutoConfigURL"),
                      readSetting(where, kConnections, kDefaultConnectionSettings, kConnectionSettingsLabel),
                      address);
}

std::string formatProxySettingsRecord(const ProxySettingsRecord& record) {
    std::string text(kRecordHeader);
    text += '\n';
    const std::pair<const char*, const RecordedChange*> changes[] = {
        {"ProxyEnable", &record.proxyEnable},
        {"ProxyServer", &record.proxyServer},
        {"AutoConfigURL", &record.autoConfigUrl},
    };
    for (const auto& [label, change] : changes) {
        text += label;
        text += ' ';
        appendValue(text, change->before);
        text += kBecomes;
        appendValue(text, change->after);
        text += '\n';
    }
    text += kConnectionSettingsLabel;
    text += ' ';
    appendByte(text, record.detectionBefore);
    text += kBecomes;
    appendByte(text, record.detectionAfter);
    text += '\n';
    return text;
}

ProxySettingsRecord parseProxySettingsRecord(const std::string& text, const std::string& address) {
    const std::vector<std::string_view> lines = splitLines(text);
    if (!lines.empty() && lines.front() == kEarlierRecordHeader) return parseEarlierRecord(lines, address);
    if (lines.empty() || lines.front() != kRecordHeader) throwDamaged("it does not start with its header");
    if (lines.size() != 5) throwDamaged("it does not hold one line per value");
    ProxySettingsRecord record;
    record.proxyEnable = parseChange(lines[1], "ProxyEnable");
    record.proxyServer = parseChange(lines[2], "ProxyServer");
    record.autoConfigUrl = parseChange(lines[3], "AutoConfigURL");
    const auto [before, after] =
        beforeAndAfter(afterLabel(lines[4], kConnectionSettingsLabel), kConnectionSettingsLabel);
    record.detectionBefore = parseFlags(before, kConnectionSettingsLabel);
    record.detectionAfter = parseFlags(after, kConnectionSettingsLabel);
    return record;
}

std::optional<std::string> readProxyMarker(const ProxyStateKey& state) {
    const std::optional<RawValue> value = readStateValue(state, kMarkerValue, kProxyMarkerName);
    if (!value) return std::nullopt;
    // Any value there is a marker; only its text is ours to read.
    const std::optional<std::wstring> text = textOf(*value);
    return text ? toUtf8(*text) : std::string();
}

std::optional<std::string> readProxyRecordText(const ProxyStateKey& state) {
    const std::optional<RawValue> value = readStateValue(state, kRecordValue, kProxyRecordName);
    if (!value) return std::nullopt;
    // Of another type it is not a record we wrote, and reads as a damaged one.
    const std::optional<std::wstring> text = textOf(*value);
    return text ? toUtf8(*text) : std::string();
}

void writeProxyMarker(const ProxyPlaces& places, const std::string& address) {
    writeStateText(places.state, kMarkerValue, kProxyMarkerName, address);
}

void removeProxyMarker(const ProxyPlaces& places) {
    removeStateValue(places.state, kMarkerValue, kProxyMarkerName);
    removeFile(places.oldFiles.marker);
}

ProxyRecordOutcome recordProxySettings(const ProxyPlaces& places, const std::string& address) {
    adoptOldFiles(places, address);
    // The last switch-on was never confirmed off (a crash, a failed switch-off): the registry
    // may now hold our values, and the record holds the user's.
    if (readProxyMarker(places.state) && loadRecord(places.state, address))
        return ProxyRecordOutcome::KeptEarlier;
    if (readSystemProxyState(places.settings, address) == SystemProxyState::PointsAt) {
        // Ours, left by a run that kept no record: restoring it later would switch our proxy
        // back on. Without a record the switch-off only switches the proxy off.
        removeRecord(places.state);
        return ProxyRecordOutcome::AlreadyOurs;
    }
    try {
        writeStateText(places.state, kRecordValue, kProxyRecordName,
                       formatProxySettingsRecord(readProxySettings(places.settings, address)));
    } catch (const PlatformError&) {
        // An older record must not be taken for this connect's: without one, the switch-off
        // only switches the proxy off.
        try {
            removeRecord(places.state);
        } catch (const PlatformError&) {
        }
        throw;
    }
    return ProxyRecordOutcome::Recorded;
}

bool overrideProxyPrecedence(const ProxyRegistryKey& where) {
    if (const auto key = RegistryKey::openToWrite(where.root, where.path)) {
        key->remove(kAutoConfigUrl, "AutoConfigURL");
    }
    if (const auto key = RegistryKey::openToWrite(where.root, keyPath(where, kConnections))) {
        auto value = key->raw(kDefaultConnectionSettings, kConnectionSettingsLabel);
        // Only the layout Windows writes is changed; anything shorter or of another type is
        // not understood and stays as it is.
        const std::optional<BYTE> flags = detectionFlags(value);
        if (flags && *flags != 0) {
            value->bytes[kFlagsOffset] &= static_cast<BYTE>(~kDetectionFlags);
            key->setRaw(kDefaultConnectionSettings, kConnectionSettingsLabel, *value);
        }
    }
    return true;
}

std::optional<ProxyValueReading> readProxySwitch(const ProxyRegistryKey& where) {
    return toReading(readSetting(where, "", kProxyEnable, "ProxyEnable"));
}

ProxyRestoreReport restoreProxySettings(const ProxyPlaces& places, const std::string& address,
                                        const std::optional<ProxyValueReading>& switchBeforeCommand) {
    adoptOldFiles(places, address);
    ProxyRestoreReport report;
    if (const std::optional<ProxySettingsRecord> record = loadRecord(places.state, address)) {
        AppliedRecord applied = applyRecord(places.settings, *record, switchBeforeCommand);
        report.outcome = ProxyRestoreOutcome::Restored;
        report.keptAsFound = std::move(applied.keptAsFound);
        report.proxySwitch = toReading(applied.proxySwitch);
    } else {
        switchOff(places.settings);
        report.outcome = ProxyRestoreOutcome::SwitchedOff;
        report.proxySwitch = toReading(readSetting(places.settings, "", kProxyEnable, "ProxyEnable"));
    }
    // Only once all of it is in the registry: a restore that failed half way is tried again.
    removeRecord(places.state);
    return report;
}

void holdProxySwitch(const ProxyPlaces& places, const ProxyRestoreReport& report) {
    if (!report.proxySwitch) return;
    std::string text;
    appendValue(text, fromReading(*report.proxySwitch));
    writeStateText(places.state, kSwitchValue, kProxySwitchName, text);
}

void releaseProxySwitch(const ProxyPlaces& places) {
    removeStateValue(places.state, kSwitchValue, kProxySwitchName);
}

void reapplyProxySwitch(const ProxyRegistryKey& where, const ProxyRestoreReport& report) {
    if (!report.proxySwitch) return;
    const std::optional<RawValue> wanted = fromReading(*report.proxySwitch);
    const std::optional<RawValue> now = readSetting(where, "", kProxyEnable, "ProxyEnable");
    // Only over the command's 0: a proxy someone switched on meanwhile stays on.
    if (now == wanted || !sameMeaning(now, dwordValue(0))) return;
    writeSetting(where, "", kProxyEnable, "ProxyEnable", wanted);
}

LeftOverProxyReport recoverLeftOverProxy(const ProxyPlaces& places, const std::string& address) {
    adoptOldFiles(places, address);
    const bool marker = readProxyMarker(places.state).has_value();
    std::optional<std::string> held;
    if (const std::optional<RawValue> value = readStateValue(places.state, kSwitchValue, kProxySwitchName)) {
        const std::optional<std::wstring> text = textOf(*value);
        held = text ? toUtf8(*text) : std::string();
    }
    if (!marker && !held) return {};
    // A 0 in the switch beside a held switch is the client's own (its switch-off command's, or the
    // uninstaller's), whoever finds it.
    const bool switchedOffByUs =
        held && sameMeaning(readSetting(places.settings, "", kProxyEnable, "ProxyEnable"), dwordValue(0));
    LeftOverProxyReport report;
    if (marker) {
        if (const std::optional<ProxySettingsRecord> record = loadRecord(places.state, address)) {
            // The uninstaller's 0 stands where the connect's switch stood: compared as that one.
            std::optional<ProxyValueReading> switchBefore;
            if (switchedOffByUs && *held == kSwitchFromRecord)
                switchBefore = toReading(record->proxyEnable.after);
            AppliedRecord applied = applyRecord(places.settings, *record, switchBefore);
            report.outcome =
                applied.anythingPutBack ? LeftOverProxyOutcome::Restored : LeftOverProxyOutcome::LeftAlone;
            report.keptAsFound = std::move(applied.keptAsFound);
        } else if (readSystemProxyState(places.settings, address) == SystemProxyState::Elsewhere) {
            // Switched off or re-pointed since, and nothing to compare with: whoever did it meant it.
            report.outcome = LeftOverProxyOutcome::LeftAlone;
        } else {
            switchOff(places.settings);
            report.outcome = LeftOverProxyOutcome::SwitchedOff;
        }
    } else if (*held != kSwitchFromRecord) {
        // A switch-off that put everything back but the switch, and ended after its command wrote
        // 0: the user's switch goes back over that 0 (a switch someone turned on since stays on).
        report.outcome = LeftOverProxyOutcome::LeftAlone;
        const std::optional<RawValue> wanted = parseValue(*held, kProxySwitchName);
        if (switchedOffByUs && !sameMeaning(wanted, dwordValue(0))) {
            writeSetting(places.settings, "", kProxyEnable, "ProxyEnable", wanted);
            report.outcome = LeftOverProxyOutcome::Restored;
        }
    }
    removeRecord(places.state);
    removeStateValue(places.state, kMarkerValue, kProxyMarkerName);
    releaseProxySwitch(places);
    return report;
}

bool fileExists(const std::string& path) {
    if (path.empty()) return false;
    const DWORD attributes = GetFileAttributesW(toWide(path, "The file path").c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

void removeFile(const std::string& path) {
    if (path.empty()) return;
    if (!DeleteFileW(toWide(path, "The file path").c_str())) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND)
            throwFileError("Cannot remove", path, code);
    }
}

void replaceFile(const std::string& path, const std::string& contents) {
    const std::wstring target = toWide(path, "The file path");
    const std::wstring temporary = target + L".new";
    {
        FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throwFileError("Cannot create", path + ".new", GetLastError());
        DWORD written = 0;
        const bool ok =
            WriteFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
            written == contents.size() && FlushFileBuffers(file.get());
        if (!ok) {
            const DWORD code = GetLastError();
            file.close();
            DeleteFileW(temporary.c_str());
            throwFileError("Cannot write", path + ".new", code);
        }
    }
    if (!MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        const DWORD code = GetLastError();
        DeleteFileW(temporary.c_str());
        throwFileError("Cannot replace", path, code);
    }
}

std::string readWholeFile(const std::string& path) {
    FileHandle file(CreateFileW(toWide(path, "The file path").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) throwFileError("Cannot open", path, GetLastError());
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) throwFileError("Cannot read", path, GetLastError());
    if (size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > kMaxRecordSize) {
        throwDamaged("it is too large");
    }
    std::string contents(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD read = 0;
    if (!contents.empty() &&
        (!ReadFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()), &read, nullptr) ||
         read != contents.size())) {
        throwFileError("Cannot read", path, GetLastError());
    }
    return contents;
}

}  // namespace platform::windows

namespace platform {
namespace {

windows::ProxyPlaces places(const ProxyTraceFiles& files) {
    return {{}, {}, files};
}

}  // namespace

void writeProxyMarker(const ProxyTraceFiles& files, const std::string& address) {
    windows::writeProxyMarker(places(files), address);
}

void removeProxyMarker(const ProxyTraceFiles& files) {
    windows::removeProxyMarker(places(files));
}

ProxyRecordOutcome recordProxySettings(const ProxyTraceFiles& files, const std::string& address) {
    return windows::recordProxySettings(places(files), address);
}

bool overrideProxyPrecedence() {
    return windows::overrideProxyPrecedence(windows::ProxyRegistryKey{});
}

std::optional<ProxyValueReading> readProxySwitch() {
    return windows::readProxySwitch(windows::ProxyRegistryKey{});
}

ProxyRestoreReport restoreProxySettings(const ProxyTraceFiles& files, const std::string& address,
                                        const std::optional<ProxyValueReading>& switchBeforeCommand) {
    return windows::restoreProxySettings(places(files), address, switchBeforeCommand);
}

void holdProxySwitch(const ProxyTraceFiles& files, const ProxyRestoreReport& report) {
    windows::holdProxySwitch(places(files), report);
}

void reapplyProxySwitch(const ProxyRestoreReport& report) {
    windows::reapplyProxySwitch(windows::ProxyRegistryKey{}, report);
}

void releaseProxySwitch(const ProxyTraceFiles& files) {
    windows::releaseProxySwitch(places(files));
}

LeftOverProxyReport recoverLeftOverProxy(const ProxyTraceFiles& files, const std::string& address) {
    return windows::recoverLeftOverProxy(places(files), address);
}

}  // namespace platform
