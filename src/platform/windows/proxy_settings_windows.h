#pragma once

#include "platform/proxy_settings.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/system_proxy_windows.h"

#include <optional>
#include <string>
#include <vector>

namespace platform::windows {

/// One value the record keeps: where it lives relative to the Internet Settings key, and its
/// name there.
struct RecordedValueName {
    const char* subkey;  ///< "" for Internet Settings itself, else a subkey of it
    const wchar_t* name;
    const char* label;   ///< how the record file and error messages name it
};

/// The values a switch-on may change, and so the ones the record keeps, in the record's order.
[[nodiscard]] const std::vector<RecordedValueName>& recordedValueNames();

/// The user's settings as recorded: for each of `recordedValueNames()`, its type and bytes, or
/// nothing when it did not exist.
using ProxySettingsRecord = std::vector<std::optional<RegistryKey::RawValue>>;

/// Reads the values of `recordedValueNames()` from the registry under `where`. Throws PlatformError.
[[nodiscard]] ProxySettingsRecord readProxySettings(const ProxyRegistryKey& where);
/// Writes `record` back under `where`: values recorded as missing are deleted. Throws PlatformError.
void writeProxySettings(const ProxyRegistryKey& where, const ProxySettingsRecord& record);

/// The record as the text of the record file, and back; `parseProxySettingsRecord` throws
/// PlatformError on anything it did not write.
[[nodiscard]] std::string formatProxySettingsRecord(const ProxySettingsRecord& record);
[[nodiscard]] ProxySettingsRecord parseProxySettingsRecord(const std::string& text);

/// The functions of proxy_settings.h on any key shaped like Internet Settings.
ProxyRecordOutcome recordProxySettings(const ProxyRegistryKey& where, const ProxyTraceFiles& files,
                                       const std::string& address);
bool overrideProxyPrecedence(const ProxyRegistryKey& where);
ProxyRestoreOutcome restoreProxySettings(const ProxyRegistryKey& where, const ProxyTraceFiles& files);
LeftOverProxyOutcome recoverLeftOverProxy(const ProxyRegistryKey& where, const ProxyTraceFiles& files,
                                          const std::string& address);

/// Files by UTF-8 path. `replaceFile` writes a temporary file beside the target, flushes it and
/// moves it over the target, so that a reader finds the old contents or the new, never half.
[[nodiscard]] bool fileExists(const std::string& path);
void removeFile(const std::string& path);  ///< a missing file is not an error
void replaceFile(const std::string& path, const std::string& contents);
[[nodiscard]] std::string readWholeFile(const std::string& path);

}  // namespace platform::windows
