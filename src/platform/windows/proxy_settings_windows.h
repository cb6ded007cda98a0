#pragma once

#include "build_settings.h"
#include "platform/proxy_settings.h"
#include "platform/windows/registry_key.h"
#include "platform/windows/system_proxy_windows.h"

#include <optional>
#include <string>

namespace platform::windows {

/// Where the marker and the record live: the client's own key in the user's hive. They describe
/// values of that same hive, so they travel with them wherever a roaming profile takes them.
struct ProxyStateKey {
    HKEY root = HKEY_CURRENT_USER;
    std::string path = std::string("Software\\") + settings::dataFolder;
};

/// Everything the proxy functions work on: the settings, the client's key, and the local files
/// where earlier versions kept the marker and the record.
struct ProxyPlaces {
    ProxyRegistryKey settings;
    ProxyStateKey state;
    ProxyTraceFiles oldFiles;
};

/// A value the switch-on changes: what it held before (nothing: it did not exist) and what the
/// switch-on makes of it.
struct RecordedChange {
    std::optional<RegistryKey::RawValue> before;
    std::optional<RegistryKey::RawValue> after;
    bool operator==(const RecordedChange&) const = default;
};

/// The record of one switch-on. Of `Connections\DefaultConnectionSettings` only the detection
/// flags (PAC 0x04, automatic detection 0x08 of its flags byte) are kept: Windows rewrites the
/// whole value, counter included, whenever anyone saves proxy settings.
struct ProxySettingsRecord {
    RecordedChange proxyEnable;
    RecordedChange proxyServer;
    RecordedChange autoConfigUrl;
    BYTE detectionBefore = 0;
    BYTE detectionAfter = 0;
    bool operator==(const ProxySettingsRecord&) const = default;
};

/// The record of a switch-on pointing the proxy at `address`, taken from the registry as it is now.
/// Throws PlatformError.
[[nodiscard]] ProxySettingsRecord readProxySettings(const ProxyRegistryKey& where,
                                                    const std::string& address);

/// The record as text (what the client's key holds), and back. `parseProxySettingsRecord` also
/// reads the record earlier versions wrote (every value as it was before, nothing of what the
/// switch-on made of it), taking `address` for the listener it named nowhere; it throws
/// PlatformError on anything else.
[[nodiscard]] std::string formatProxySettingsRecord(const ProxySettingsRecord& record);
[[nodiscard]] ProxySettingsRecord parseProxySettingsRecord(const std::string& text,
                                                           const std::string& address);

/// Whether two readings of a value mean the same: both missing, a number and a text of the same
/// digits, two texts alike but for their terminating zeros, or the same type and bytes.
[[nodiscard]] bool sameMeaning(const std::optional<RegistryKey::RawValue>& a,
                               const std::optional<RegistryKey::RawValue>& b);

/// The marker and the record as the client's key holds them, for the restore program's callers
/// and the tests: the marker's listener, or nothing; the record's text, or nothing. Throws
/// PlatformError when the key cannot be read.
[[nodiscard]] std::optional<std::string> readProxyMarker(const ProxyStateKey& state);
[[nodiscard]] std::optional<std::string> readProxyRecordText(const ProxyStateKey& state);

/// The functions of proxy_settings.h on any places shaped like the real ones.
void writeProxyMarker(const ProxyPlaces& places, const std::string& address);
void removeProxyMarker(const ProxyPlaces& places);
ProxyRecordOutcome recordProxySettings(const ProxyPlaces& places, const std::string& address);
bool overrideProxyPrecedence(const ProxyRegistryKey& where);
[[nodiscard]] std::optional<ProxyValueReading> readProxySwitch(const ProxyRegistryKey& where);
ProxyRestoreReport restoreProxySettings(const ProxyPlaces& places, const std::string& address,
                                        const std::optional<ProxyValueReading>& switchBeforeCommand = {});
void holdProxySwitch(const ProxyPlaces& places, const ProxyRestoreReport& report);
void reapplyProxySwitch(const ProxyRegistryKey& where, const ProxyRestoreReport& report);
void releaseProxySwitch(const ProxyPlaces& places);
LeftOverProxyReport recoverLeftOverProxy(const ProxyPlaces& places, const std::string& address);

/// Files by UTF-8 path. `replaceFile` writes a temporary file beside the target, flushes it and
/// moves it over the target, so that a reader finds the old contents or the new, never half.
[[nodiscard]] bool fileExists(const std::string& path);
void removeFile(const std::string& path);  ///< a missing file is not an error
void replaceFile(const std::string& path, const std::string& contents);
[[nodiscard]] std::string readWholeFile(const std::string& path);

}  // namespace platform::windows
