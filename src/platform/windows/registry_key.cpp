/*
 * Wraps Windows registry access in a handle-owning object and turns system error codes into
 * PlatformError exceptions. The opening functions share one helper and differ in the access they
 * ask for and in which failures they return instead of throwing; creating a key calls the system
 * directly. Reads then take one of two paths: an interpreted one that sorts a value into text,
 * number or other, and a raw one that keeps type and bytes for writing back unchanged. Both start
 * with a 256-byte buffer and repeat the query when it proves too small.
 */
#include "platform/windows/registry_key.h"

#include "platform/platform_error.h"
#include "platform/windows/wide_text.h"

#include <cstring>
#include <vector>

namespace platform::windows {
namespace {

// Returns the system's status instead of throwing, so each caller decides whether a missing key is
// an error. `key` receives a handle the caller must close.
LSTATUS openKey(HKEY root, const std::string& path, HKEY* key, REGSAM access = KEY_QUERY_VALUE) {
    const std::wstring widePath = toWide(path, "The registry key path");
    return RegOpenKeyExW(root, widePath.c_str(), 0, access | KEY_WOW64_64KEY, key);
}

// Query access is included so that `value` and `raw` also work on a key opened for writing.
constexpr REGSAM kReadWrite = KEY_QUERY_VALUE | KEY_SET_VALUE;

[[noreturn]] void throwOpenError(HKEY root, const std::string& path, LSTATUS status) {
    throw PlatformError("Cannot open registry key " + registryKeyName(root, path) + ": " +
                        systemErrorText(static_cast<DWORD>(status)));
}

}  // namespace

// A root other than the two compared here is named generically: path "A\B" gives "registry
// root\A\B".
std::string registryKeyName(HKEY root, const std::string& path) {
    std::string name = "registry root";
    if (root == HKEY_LOCAL_MACHINE) name = "HKEY_LOCAL_MACHINE";
    if (root == HKEY_CURRENT_USER) name = "HKEY_CURRENT_USER";
    return name + "\\" + path;
}

RegistryKey::RegistryKey(HKEY root, const std::string& path) {
    const LSTATUS status = openKey(root, path, &m_key);
    if (status != ERROR_SUCCESS) throwOpenError(root, path, status);
}

std::optional<RegistryKey> RegistryKey::openIfPresent(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    const LSTATUS status = openKey(root, path, &key);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) throwOpenError(root, path, status);
    return RegistryKey(key);
}

// `status` is overwritten on success too, with ERROR_SUCCESS, so callers need not set it
// beforehand.
std::optional<RegistryKey> RegistryKey::tryOpen(HKEY root, const std::string& path, LSTATUS& status) {
    HKEY key = nullptr;
    status = openKey(root, path, &key);
    if (status != ERROR_SUCCESS) return std::nullopt;
    return RegistryKey(key);
}

std::optional<RegistryKey> RegistryKey::openToWrite(HKEY root, const std::string& path) {
    HKEY key = nullptr;
    const LSTATUS status = openKey(root, path, &key, kReadWrite);
    if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
    if (status != ERROR_SUCCESS) throwOpenError(root, path, status);
    return RegistryKey(key);
}

RegistryKey RegistryKey::create(HKEY root, const std::string& path) {
    const std::wstring widePath = toWide(path, "The registry key path");
    HKEY key = nullptr;
    // Opens the key if it already exists, leaving its values alone. The last argument is null, so
    // callers do not learn whether the key was new.
    const LSTATUS status = RegCreateKeyExW(root, widePath.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                           kReadWrite | KEY_WOW64_64KEY, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) throwOpenError(root, path, status);
    return RegistryKey(key);
}

RegistryKey::~RegistryKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
}

// The source must give up its handle: its destructor still runs, and would otherwise close the key
// the new object now uses.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_key(other.m_key) {
    other.m_key = nullptr;
}

RegistryKey::Value RegistryKey::value(const wchar_t* name, const char* nameUtf8) const {
    std::vector<BYTE> data(256);
    for (;;) {
        DWORD type = 0;
        auto size = static_cast<DWORD>(data.size());
        const LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &size);
        if (status == ERROR_FILE_NOT_FOUND) return {};
        if (status == ERROR_MORE_DATA) {
            // The value may grow between two queries; ask again with the size now reported.
            data.resize(static_cast<std::size_t>(size) + sizeof(wchar_t));
            continue;
        }
        if (status != ERROR_SUCCESS) {
            throw PlatformError(std::string("Cannot read registry value ") + nameUtf8 + ": " +
                                systemErrorText(static_cast<DWORD>(status)));
        }
        Value value;
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            // Registry strings are not guaranteed to end in a zero; take the bytes as stored and
            // drop any terminating zeros.
            std::wstring wide(size / sizeof(wchar_t), L'\0');
            // Only whole characters are copied: 7 stored bytes give 3 characters and the odd byte
            // is dropped. Zeros in the middle of the text survive the trimming below.
            std::memcpy(wide.data(), data.data(), wide.size() * sizeof(wchar_t));
            while (!wide.empty() && wide.back() == L'\0') wide.pop_back();
            value.kind = Value::Kind::Text;
            value.text = toUtf8(wide);
        } else if (type == REG_DWORD && size == sizeof(DWORD)) {
            value.kind = Value::Kind::Number;
            std::memcpy(&value.number, data.data(), sizeof(DWORD));
        } else {
            // Also reached by a REG_DWORD whose size is not 4 bytes, so a malformed number is
            // never reported as a number.
            value.kind = Value::Kind::Other;
        }
        return value;
    }
}

std::optional<RegistryKey::RawValue> RegistryKey::raw(const wchar_t* name, const char* nameUtf8) const {
    std::vector<BYTE> data(256);
    for (;;) {
        DWORD type = 0;
        auto size = static_cast<DWORD>(data.size());
        const LSTATUS status = RegQueryValueExW(m_key, name, nullptr, &type, data.data(), &size);
        if (status == ERROR_FILE_NOT_FOUND) return std::nullopt;
        if (status == ERROR_MORE_DATA) {
            // If the value grows again before the next query, that query reports the larger size
            // and the loop takes another turn.
            data.resize(size);
            continue;
        }
        if (status != ERROR_SUCCESS) {
            throw PlatformError(std::string("Cannot read registry value ") + nameUtf8 + ": " +
                                systemErrorText(static_cast<DWORD>(status)));
        }
        // Exactly the stored bytes: nothing is added to or taken from a string that lacks its zero.
        data.resize(size);
        return RawValue{type, std::move(data)};
    }
}

void RegistryKey::setRaw(const wchar_t* name, const char* nameUtf8, const RawValue& value) const {
    // For a string type whose last character is not a zero, the system looks one character past
    // the data and, if it finds a zero there, stores that too. Non-zero bytes after the data
    // keep it from adding anything: the value gets exactly these bytes.
    std::vector<BYTE> data(value.bytes);
    // The size passed below counts only `value.bytes`: for 6 bytes the buffer holds 10 and 6 are
    // stored. The filler also gives an empty value a valid buffer pointer.
    data.insert(data.end(), 4, 0xFF);
    const LSTATUS status =
        RegSetValueExW(m_key, name, 0, value.type, data.data(), static_cast<DWORD>(value.bytes.size()));
    if (status != ERROR_SUCCESS) {
        throw PlatformError(std::string("Cannot write registry value ") + nameUtf8 + ": " +
                            systemErrorText(static_cast<DWORD>(status)));
    }
}

// Needs a key from `openToWrite` or `create`, as does `setRaw`; the other opening functions do not
// request the right to change values.
void RegistryKey::remove(const wchar_t* name, const char* nameUtf8) const {
    const LSTATUS status = RegDeleteValueW(m_key, name);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
        throw PlatformError(std::string("Cannot delete registry value ") + nameUtf8 + ": " +
                            systemErrorText(static_cast<DWORD>(status)));
    }
}

// An empty result does not tell a missing value from an empty string or another type; callers that
// need the difference use `value`. A failed read still throws.
std::string RegistryKey::text(const wchar_t* name, const char* nameUtf8) const {
    Value read = value(name, nameUtf8);
    return read.kind == Value::Kind::Text ? std::move(read.text) : std::string();
}

}  // namespace platform::windows
