#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

namespace platform::windows {

/// How messages name a key, e.g. "HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\SQMClient".
[[nodiscard]] std::string registryKeyName(HKEY root, const std::string& path);

/// An open registry key, closed when it goes out of scope. Always the 64-bit view, so that the
/// readers behave the same in a 32-bit build. The constructors open for reading; `openToWrite`
/// and `create` also allow values to be set and deleted.
class RegistryKey {
public:
    /// Opens `path` under `root`; throws PlatformError naming the key when it cannot be opened.
    RegistryKey(HKEY root, const std::string& path);
    /// Opens `path` under `root`, or nothing when the key does not exist; other failures throw.
    [[nodiscard]] static std::optional<RegistryKey> openIfPresent(HKEY root, const std::string& path);
    /// Opens `path` under `root` for reading, or nothing on any failure, whose system error code
    /// goes to `status` (ERROR_FILE_NOT_FOUND when the key does not exist). Never throws for the
    /// system's reasons, so a reader with somewhere else to look can tell why it has to.
    [[nodiscard]] static std::optional<RegistryKey> tryOpen(HKEY root, const std::string& path,
                                                            LSTATUS& status);
    /// Opens `path` under `root` for reading and writing, or nothing when it does not exist.
    [[nodiscard]] static std::optional<RegistryKey> openToWrite(HKEY root, const std::string& path);
    /// Opens `path` under `root` for reading and writing, creating it (and its parents) if needed.
    [[nodiscard]] static RegistryKey create(HKEY root, const std::string& path);
    ~RegistryKey();
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&&) = delete;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    /// The value as text; empty when it is missing or not a string value.
    [[nodiscard]] std::string text(const wchar_t* name, const char* nameUtf8) const;

    /// What a value holds, as far as the readers care.
    struct Value {
        enum class Kind { Missing, Text, Number, Other } kind = Kind::Missing;
        std::string text;  ///< for `text` (REG_SZ, REG_EXPAND_SZ)
        DWORD number = 0;  ///< for `number` (REG_DWORD)
    };
    /// Reads a value of any type; throws PlatformError when the read itself fails.
    [[nodiscard]] Value value(const wchar_t* name, const char* nameUtf8) const;

    /// A value exactly as stored: its registry type and its bytes, whatever they hold.
    struct RawValue {
        DWORD type = REG_NONE;
        std::vector<BYTE> bytes;
        bool operator==(const RawValue&) const = default;
    };
    /// The value's type and bytes, or nothing when it does not exist; other failures throw.
    [[nodiscard]] std::optional<RawValue> raw(const wchar_t* name, const char* nameUtf8) const;
    /// Stores `value` under `name` with its type and bytes unchanged; throws PlatformError.
    void setRaw(const wchar_t* name, const char* nameUtf8, const RawValue& value) const;
    /// Deletes the value; one that does not exist is not an error. Throws PlatformError.
    void remove(const wchar_t* name, const char* nameUtf8) const;

private:
    explicit RegistryKey(HKEY key) : m_key(key) {}
    HKEY m_key = nullptr;
};

}  // namespace platform::windows
