#pragma once

#include <string>

namespace platform {

/// The two files that say what a switch-on of the system proxy left behind, both in the
/// client's per-machine local state folder (UTF-8 paths).
struct ProxyTraceFiles {
    /// "system-proxy-on": written before the proxy is switched on, removed once it is off again.
    std::string marker;
    /// "system-proxy-previous": the user's own proxy settings as they were before the switch-on.
    std::string record;
};

/// The names of the two files inside the local state folder.
inline constexpr char kProxyMarkerName[] = "system-proxy-on";
inline constexpr char kProxyRecordName[] = "system-proxy-previous";

enum class ProxyRecordOutcome {
    recorded,       ///< the current settings were written to the record
    keptEarlier,    ///< an earlier switch-on was never switched off: its record of the user's values stays
    alreadyOurs,    ///< the settings already point at our listener, so they are not the user's; no record
    nothingToDo,    ///< this system keeps no such setting
};

/// Before a switch-on: records the current user's proxy settings (on Windows `ProxyEnable`,
/// `ProxyServer`, `ProxyOverride`, `AutoConfigURL` and `Connections\DefaultConnectionSettings`,
/// each with its registry type and bytes, or that it does not exist) into `files.record`,
/// replacing the file atomically. A record is kept as it is while the marker is still there:
/// then the last switch-on was never confirmed off, and the values now in the registry may be
/// ours. `address` is the listener ("host:port") the switch-on points at. Throws PlatformError.
ProxyRecordOutcome recordProxySettings(const ProxyTraceFiles& files, const std::string& address);

/// While connected: switches off what would take precedence over the manual proxy (the PAC
/// address `AutoConfigURL` is deleted; the auto-detect and PAC flags of
/// `DefaultConnectionSettings` are cleared). False when this system keeps no such setting.
/// Throws PlatformError.
bool overrideProxyPrecedence();

enum class ProxyRestoreOutcome {
    restored,       ///< the record was written back and removed
    switchedOff,    ///< there was no usable record: `ProxyEnable` was set to 0
    nothingToDo,    ///< this system keeps no such setting
};

/// At a switch-off: writes back exactly what the record holds (values that did not exist are
/// deleted again), then removes the record. Without a record, or with one that cannot be read,
/// the proxy is only switched off. The marker is left to the caller. Throws PlatformError; the
/// record then stays.
ProxyRestoreOutcome restoreProxySettings(const ProxyTraceFiles& files);

enum class LeftOverProxyOutcome {
    nothingLeft,      ///< no marker: the last run switched the proxy off itself
    leftAlone,        ///< the proxy no longer points at our listener: marker and record dropped
    restored,         ///< the user's settings were written back; marker and record removed
    switchedOff,      ///< no usable record: the proxy was switched off; marker removed
    notOnThisSystem,  ///< a marker, but this system keeps no such setting: the caller switches off its own way
};

/// The recovery at start (the client's and the restore program's): when the marker says a
/// run ended with the proxy on and the system setting still points at `address` (or cannot be
/// judged), restores the record; when the setting points elsewhere, the user or another
/// program has set their own, which stays. Throws PlatformError; the marker and the record
/// then stay for the next attempt.
LeftOverProxyOutcome recoverLeftOverProxy(const ProxyTraceFiles& files, const std::string& address);

}  // namespace platform
