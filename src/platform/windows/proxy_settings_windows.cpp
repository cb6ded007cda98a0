#include "platform/windows/proxy_settings_windows.h"

#include "platform/platform_error.h"
#include "platform/windows/wide_text.h"

#include <cstring>
#include <string_view>

namespace platform::windows {
namespace {

constexpr char kConnections[] = "Connections";
constexpr wchar_t kProxyEnable[] = L"ProxyEnable";
constexpr wchar_t kAutoConfigUrl[] = L"AutoConfigURL";
constexpr wchar_t kDefaultConnectionSettings[] = L"DefaultConnectionSettings";

// In DefaultConnectionSettings the byte at offset 8 holds the connection's flags: 0x02 manual
// proxy, 0x04 a PAC address ("use automatic configuration script"), 0x08 "automatically detect
// settings". Either of the last two is followed before the manual proxy.
constexpr std::size_t kFlagsOffset = 8;
constexpr BYTE kPrecedingFlags = 0x04 | 0x08;

// The record file starts with this line; a record of another shape is not taken for the user's.
constexpr std::string_view kRecordHeader = "kevra proxy settings 1";
constexpr char kMissing[] = "-";
// Far more than the five values ever need; a larger file is not ours.
constexpr std::size_t kMaxRecordSize = 1 << 20;

std::string keyPath(const ProxyRegistryKey& where, const char* subkey) {
    return *subkey == '\0' ? where.path : where.path + "\\" + subkey;
}

char hexDigit(unsigned value) { return "0123456789abcdef"[value & 0x0F]; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

[[noreturn]] void throwDamaged(const std::string& why) {
    throw PlatformError("The record of the proxy settings is damaged: " + why);
}

[[noreturn]] void throwFileError(const char* what, const std::string& path, DWORD code) {
    throw PlatformError(std::string(what) + " " + path + ": " + systemErrorText(code));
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

/// The record read from its file, or nothing when there is no file or it is not a record we
/// wrote. A record that cannot be read at all (locked, no access) throws.
std::optional<ProxySettingsRecord> loadRecord(const std::string& path) {
    if (!fileExists(path)) return std::nullopt;
    try {
        return parseProxySettingsRecord(readWholeFile(path));
    } catch (const PlatformError& error) {
        if (std::string_view(error.what()).starts_with("The record of the proxy settings is damaged")) {
            return std::nullopt;
        }
        throw;
    }
}

/// Switches the proxy off without knowing what was there before.
void switchOff(const ProxyRegistryKey& where) {
    const auto key = RegistryKey::openToWrite(where.root, where.path);
    if (!key) return;
    const DWORD off = 0;
    RegistryKey::RawValue value{REG_DWORD, std::vector<BYTE>(sizeof(off))};
    std::memcpy(value.bytes.data(), &off, sizeof(off));
    key->setRaw(kProxyEnable, "ProxyEnable", value);
}

}  // namespace

const std::vector<RecordedValueName>& recordedValueNames() {
    static const std::vector<RecordedValueName> names{
        {"", L"ProxyEnable", "ProxyEnable"},
        {"", L"ProxyServer", "ProxyServer"},
        {"", L"ProxyOverride", "ProxyOverride"},
        {"", L"AutoConfigURL", "AutoConfigURL"},
        {kConnections, L"DefaultConnectionSettings", "Connections\\DefaultConnectionSettings"},
    };
    return names;
}

ProxySettingsRecord readProxySettings(const ProxyRegistryKey& where) {
    ProxySettingsRecord record;
    for (const RecordedValueName& name : recordedValueNames()) {
        const auto key = RegistryKey::openIfPresent(where.root, keyPath(where, name.subkey));
        record.push_back(key ? key->raw(name.name, name.label) : std::nullopt);
    }
    return record;
}

void writeProxySettings(const ProxyRegistryKey& where, const ProxySettingsRecord& record) {
    const auto& names = recordedValueNames();
    if (record.size() != names.size()) throw PlatformError("The record of the proxy settings is incomplete");
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string path = keyPath(where, names[i].subkey);
        if (record[i]) {
            RegistryKey::create(where.root, path).setRaw(names[i].name, names[i].label, *record[i]);
        } else if (const auto key = RegistryKey::openToWrite(where.root, path)) {
            key->remove(names[i].name, names[i].label);
        }
    }
}

std::string formatProxySettingsRecord(const ProxySettingsRecord& record) {
    const auto& names = recordedValueNames();
    std::string text(kRecordHeader);
    text += '\n';
    for (std::size_t i = 0; i < names.size() && i < record.size(); ++i) {
        text += names[i].label;
        text += ' ';
        if (!record[i]) {
            text += kMissing;
        } else {
            text += std::to_string(record[i]->type);
            text += ' ';
            for (const BYTE byte : record[i]->bytes) {
                text += hexDigit(byte >> 4);
                text += hexDigit(byte);
            }
        }
        text += '\n';
    }
    return text;
}

ProxySettingsRecord parseProxySettingsRecord(const std::string& text) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) throwDamaged("it does not end with a line break");
        lines.push_back(rest.substr(0, end));
        rest.remove_prefix(end + 1);
    }
    const auto& names = recordedValueNames();
    if (lines.empty() || lines.front() != kRecordHeader) throwDamaged("it does not start with its header");
    if (lines.size() != names.size() + 1) throwDamaged("it does not hold one line per value");

    ProxySettingsRecord record;
    for (std::size_t i = 0; i < names.size(); ++i) {
        std::string_view line = lines[i + 1];
        const std::string_view label = names[i].label;
        if (!line.starts_with(label) || line.size() <= label.size() || line[label.size()] != ' ') {
            throwDamaged("expected " + std::string(label));
        }
        line.remove_prefix(label.size() + 1);
        if (line == kMissing) {
            record.emplace_back(std::nullopt);
            continue;
        }
        const std::size_t blank = line.find(' ');
        if (blank == std::string_view::npos || blank == 0 || blank > 10) throwDamaged("no type for " + std::string(label));
        unsigned long long type = 0;
        for (const char c : line.substr(0, blank)) {
            if (c < '0' || c > '9') throwDamaged("the type of " + std::string(label) + " is not a number");
            type = type * 10 + static_cast<unsigned>(c - '0');
        }
        if (type > 0xFFFFFFFFull) throwDamaged("the type of " + std::string(label) + " is out of range");
        const std::string_view hex = line.substr(blank + 1);
        if (hex.size() % 2 != 0) throwDamaged("the bytes of " + std::string(label) + " are cut off");
        RegistryKey::RawValue value{static_cast<DWORD>(type), {}};
        value.bytes.reserve(hex.size() / 2);
        for (std::size_t j = 0; j < hex.size(); j += 2) {
            const int high = hexValue(hex[j]);
            const int low = hexValue(hex[j + 1]);
            if (high < 0 || low < 0) throwDamaged("the bytes of " + std::string(label) + " are not hexadecimal");
            value.bytes.push_back(static_cast<BYTE>(high << 4 | low));
        }
        record.emplace_back(std::move(value));
    }
    return record;
}

ProxyRecordOutcome recordProxySettings(const ProxyRegistryKey& where, const ProxyTraceFiles& files,
                                       const std::string& address) {
    // The last switch-on was never confirmed off (a crash, a failed switch-off): the registry
    // may now hold our values, and the record holds the user's.
    if (fileExists(files.marker) && loadRecord(files.record)) return ProxyRecordOutcome::keptEarlier;
    if (readSystemProxyState(where, address) == SystemProxyState::pointsAt) {
        // Ours, left by a run that kept no record: restoring it later would switch our proxy
        // back on. Without a record the switch-off only switches the proxy off.
        removeFile(files.record);
        return ProxyRecordOutcome::alreadyOurs;
    }
    try {
        replaceFile(files.record, formatProxySettingsRecord(readProxySettings(where)));
    } catch (const PlatformError&) {
        // An older record must not be taken for this connect's: without one, the switch-off
        // only switches the proxy off.
        try {
            removeFile(files.record);
        } catch (const PlatformError&) {
        }
        throw;
    }
    return ProxyRecordOutcome::recorded;
}

bool overrideProxyPrecedence(const ProxyRegistryKey& where) {
    if (const auto key = RegistryKey::openToWrite(where.root, where.path)) {
        key->remove(kAutoConfigUrl, "AutoConfigURL");
    }
    if (const auto key = RegistryKey::openToWrite(where.root, keyPath(where, kConnections))) {
        auto value = key->raw(kDefaultConnectionSettings, "Connections\\DefaultConnectionSettings");
        // Only the layout Windows writes is changed; anything shorter or of another type is
        // not understood and stays as it is.
        if (value && value->type == REG_BINARY && value->bytes.size() > kFlagsOffset &&
            (value->bytes[kFlagsOffset] & kPrecedingFlags) != 0) {
            value->bytes[kFlagsOffset] &= static_cast<BYTE>(~kPrecedingFlags);
            key->setRaw(kDefaultConnectionSettings, "Connections\\DefaultConnectionSettings", *value);
        }
    }
    return true;
}

ProxyRestoreOutcome restoreProxySettings(const ProxyRegistryKey& where, const ProxyTraceFiles& files) {
    const std::optional<ProxySettingsRecord> record = loadRecord(files.record);
    if (record) {
        writeProxySettings(where, *record);
    } else {
        switchOff(where);
    }
    removeFile(files.record);
    return record ? ProxyRestoreOutcome::restored : ProxyRestoreOutcome::switchedOff;
}

LeftOverProxyOutcome recoverLeftOverProxy(const ProxyRegistryKey& where, const ProxyTraceFiles& files,
                                          const std::string& address) {
    if (!fileExists(files.marker)) return LeftOverProxyOutcome::nothingLeft;
    if (readSystemProxyState(where, address) == SystemProxyState::elsewhere) {
        // Switched off or re-pointed since: whoever did it meant it, and the record is stale.
        removeFile(files.record);
        removeFile(files.marker);
        return LeftOverProxyOutcome::leftAlone;
    }
    const ProxyRestoreOutcome restored = restoreProxySettings(where, files);
    removeFile(files.marker);
    return restored == ProxyRestoreOutcome::restored ? LeftOverProxyOutcome::restored
                                                     : LeftOverProxyOutcome::switchedOff;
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
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) throwFileError("Cannot remove", path, code);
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
        const bool ok = WriteFile(file.get(), contents.data(), static_cast<DWORD>(contents.size()), &written,
                                  nullptr) &&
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

ProxyRecordOutcome recordProxySettings(const ProxyTraceFiles& files, const std::string& address) {
    return windows::recordProxySettings(windows::ProxyRegistryKey{}, files, address);
}

bool overrideProxyPrecedence() { return windows::overrideProxyPrecedence(windows::ProxyRegistryKey{}); }

ProxyRestoreOutcome restoreProxySettings(const ProxyTraceFiles& files) {
    return windows::restoreProxySettings(windows::ProxyRegistryKey{}, files);
}

LeftOverProxyOutcome recoverLeftOverProxy(const ProxyTraceFiles& files, const std::string& address) {
    return windows::recoverLeftOverProxy(windows::ProxyRegistryKey{}, files, address);
}

}  // namespace platform
