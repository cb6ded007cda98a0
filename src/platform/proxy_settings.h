#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

/// The two files that say what a switch-on of the system proxy left behind, in the client's
/// per-machine local state folder (UTF-8 paths). Elsewhere than on Windows the marker is this
/// file. On Windows the marker and the record live in the user's hive instead, beside the
/// values they describe, and these are where earlier versions kept them: a marker or record
/// found there is taken over once and moved.
struct ProxyTraceFiles {
    /// "system-proxy-on": written before the proxy is switched on, removed once it is off again.
    std::string marker;
    /// "system-proxy-previous": the user's own proxy settings as they were before the switch-on.
    std::string record;
};

/// The names of the two files inside the local state folder, and on Windows of the two values
/// under the client's key in the user's hive (`HKEY_CURRENT_USER\Software\Kevra\KevraVPN`).
inline constexpr char kProxyMarkerName[] = "system-proxy-on";
inline constexpr char kProxyRecordName[] = "system-proxy-previous";
/// On Windows, the value under the client's key that holds the user's proxy switch while a
/// switch-off's command writes its 0 (holdProxySwitch), or "record" where the uninstaller wrote a
/// 0 of its own beside the marker and the record (the record's switch is then the user's).
inline constexpr char kProxySwitchName[] = "system-proxy-switch";

/// Written before the proxy is switched on, so that a run that dies while it is on leaves a trace
/// for the next start: on Windows a value under the client's key in the user's hive, elsewhere
/// `files.marker` (its folder created if needed). `address` is the listener. Replaced at once:
/// a reader finds the old marker or the new, never half of one. Throws PlatformError.
void writeProxyMarker(const ProxyTraceFiles& files, const std::string& address);
/// Removes the marker once a switch-off has succeeded (on Windows also a marker file left by an
/// earlier version). A missing marker is not an error. Throws PlatformError.
void removeProxyMarker(const ProxyTraceFiles& files);

enum class ProxyRecordOutcome {
    Recorded,     ///< the current settings were written to the record
    KeptEarlier,  ///< an earlier switch-on was never switched off: its record of the user's values stays
    AlreadyOurs,  ///< the settings already point at our listener, so they are not the user's; no record
    NothingToDo,  ///< this system keeps no such setting
};

/// Before a switch-on: records, for each value the switch-on changes, what it holds now and what
/// the switch-on makes of it (on Windows `ProxyEnable` on, `ProxyServer` the listener,
/// `AutoConfigURL` deleted, and the two detection flags of `Connections\DefaultConnectionSettings`
/// cleared). A record is kept as it is while the marker is still there: then the last switch-on
/// was never confirmed off, and the values now in the registry may be ours. `address` is the
/// listener ("host:port") the switch-on points at. Throws PlatformError.
ProxyRecordOutcome recordProxySettings(const ProxyTraceFiles& files, const std::string& address);

/// While connected: switches off what would take precedence over the manual proxy (the PAC
/// address `AutoConfigURL` is deleted; the auto-detect and PAC flags of
/// `DefaultConnectionSettings` are cleared). False when this system keeps no such setting.
/// Throws PlatformError.
bool overrideProxyPrecedence();

/// One proxy value as the system held it at one moment: whether it existed, and its type and
/// bytes. The Qt side only carries it from one call to the next.
struct ProxyValueReading {
    bool exists = false;
    std::uint32_t type = 0;
    std::vector<std::uint8_t> bytes;
    bool operator==(const ProxyValueReading&) const = default;
};

/// Reads the proxy switch (`ProxyEnable`) just before the client's own switch-off command writes
/// 0 there. That write is the client's, not the user's: a restore run after the command is handed
/// this reading and compares with it. Nothing where this system keeps no such setting. Throws
/// PlatformError.
[[nodiscard]] std::optional<ProxyValueReading> readProxySwitch();

enum class ProxyRestoreOutcome {
    Restored,     ///< the record was applied and removed
    SwitchedOff,  ///< there was no usable record: `ProxyEnable` was set to 0
    NothingToDo,  ///< this system keeps no such setting
};

struct ProxyRestoreReport {
    ProxyRestoreOutcome outcome = ProxyRestoreOutcome::NothingToDo;
    /// The values someone else changed since the switch-on, by name: they were left as found.
    std::vector<std::string> keptAsFound;
    /// What the proxy switch holds once the restore is done (its reading from before the switch-off
    /// command where it was left as found); nothing where this system keeps no such setting.
    std::optional<ProxyValueReading> proxySwitch;
};

/// At a switch-off: puts back, value by value, what the record holds for each value that still
/// holds what the switch-on made of it, and leaves alone (reported in `keptAsFound`) each value
/// someone else has changed since. `ProxyEnable` counts as the switch-on's only while
/// `ProxyServer` still points at our listener, and is compared by meaning (a number 1 and a text
/// "1" alike); `switchBeforeCommand` is its reading from before the client's own switch-off
/// command, when that command has already run (nothing: the restore runs first and compares with
/// the registry as it is). `ProxyOverride` is never written. Of `DefaultConnectionSettings` only the
/// detection flags the switch-on cleared are set again, in the value as it is now, and only while
/// they are all still clear. The record is removed once all of it has been applied; without a
/// usable record the proxy is only switched off. The marker is left to the caller. `address` is
/// the listener (for a record an earlier version wrote, which did not name it). Throws
/// PlatformError; the record then stays.
ProxyRestoreReport restoreProxySettings(const ProxyTraceFiles& files, const std::string& address,
                                        const std::optional<ProxyValueReading>& switchBeforeCommand = {});

/// Between `restoreProxySettings` and the client's own switch-off command: keeps what the restore
/// left in the proxy switch (`report.proxySwitch`) under the client's key, so that a client that
/// ends after the command wrote its 0 and before `reapplyProxySwitch` leaves the next start, or
/// the restore program, what it needs to put the user's switch back. Nothing where this system
/// keeps no such setting. Throws PlatformError.
void holdProxySwitch(const ProxyTraceFiles& files, const ProxyRestoreReport& report);

/// After a switch-off command that ran after `restoreProxySettings`: the command wrote 0 to the
/// proxy switch, so what the restore left there (`report.proxySwitch`) is written again, unless
/// someone switched it on meanwhile. Throws PlatformError.
void reapplyProxySwitch(const ProxyRestoreReport& report);

/// Once the user's switch is back (reapplyProxySwitch succeeded): drops what holdProxySwitch kept.
/// Throws PlatformError.
void releaseProxySwitch(const ProxyTraceFiles& files);

enum class LeftOverProxyOutcome {
    NothingLeft,  ///< no marker: the last run switched the proxy off itself
    LeftAlone,  ///< nothing the run changed still held its change: all left as found; marker and record gone
    Restored,   ///< the values still as the run left them were put back; marker and record gone
    SwitchedOff,      ///< no usable record: the proxy was switched off; marker removed
    NotOnThisSystem,  ///< a marker, but this system keeps no such setting: the caller switches off its own
                      ///< way
};

struct LeftOverProxyReport {
    LeftOverProxyOutcome outcome = LeftOverProxyOutcome::NothingLeft;
    /// The values someone else changed since the run switched the proxy on, left as found.
    std::vector<std::string> keptAsFound;
};

/// The recovery at start (the client's and the restore program's): a switch held by
/// `holdProxySwitch` goes back over a 0 found in the switch (a switch-off cut short after its
/// command), and a switch the uninstaller wrote 0 to counts as the connect's when the record is
/// applied. When the marker says a run
/// ended with the proxy on, applies the record value by value as `restoreProxySettings` does
/// (a proxy the user switched off since stays off, while their PAC address and detection flags
/// come back). Without a usable record the proxy is switched off while it still points at
/// `address` (or cannot be judged), and left alone when it points elsewhere. Throws
/// PlatformError; the marker and the record then stay for the next attempt.
LeftOverProxyReport recoverLeftOverProxy(const ProxyTraceFiles& files, const std::string& address);

}  // namespace platform
