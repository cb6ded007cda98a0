#pragma once

#include "build_settings.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>

namespace proxy_detail {
class ScriptQueue;
}

/// Switches the current user's system proxy (the two Internet Settings values
/// `ProxyServer` and `ProxyEnable`) by running PowerShell commands as child processes.
///
/// The scripts of one manager run strictly one after another, in the order in which they
/// were requested: a disable requested while an enable is still running takes effect
/// after it, so the proxy always ends in the state asked for last. The client keeps one
/// manager for its whole life, so that this order also covers the switch-off at start.
///
/// While the proxy may be on by the client's doing, a marker says so: it is written before
/// the enable commands run and removed once a disable has put the user's settings back. A
/// marker found at start means an earlier run ended (crash, kill, power loss) with the proxy
/// on. On Windows the marker, and the record below, are values under the client's key in the
/// user's hive, beside the settings they describe; elsewhere the marker is a file.
///
/// The record keeps, for each value the switch-on changes, what it held before and what the
/// switch-on made of it (Windows only; elsewhere there is no such setting). While connected,
/// a PAC address or automatic detection, which Windows would follow before the manual proxy,
/// is switched off. A disable, and the recovery at start, put back each value that still holds
/// what the switch-on made of it and leave alone (and log) each one someone else has changed
/// since.
///
/// A disable puts the user's settings back through the registry first and runs its PowerShell
/// command after that, then applies the restored `ProxyEnable` again over the command's 0. So
/// the user's settings are in place at once, however slowly PowerShell starts (at log-off it
/// can take longer than Windows waits for the client), and a command that has to be ended
/// takes nothing of them along.
class ProxyManager {
public:
    /// `proxyAddress` is "host:port" of the local HTTP listener the proxy points at.
    /// `markerPath` is the marker file where the marker is a file, and on Windows where earlier
    /// versions kept it (a marker or record found there is taken over once); when it is empty,
    /// no marker and no record are kept.
    explicit ProxyManager(QString proxyAddress, QString markerPath = {});
    ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    /// What `enableProxy` writes to `ProxyServer`; read when the script is requested.
    QString proxyAddress;

    /// The marker file (see the constructor); empty when none is kept.
    const QString markerPath;
    /// "system-proxy-previous" beside the marker file: on Windows where earlier versions kept
    /// the record; empty when no marker is kept.
    const QString recordPath;

    /// Points the system proxy at `proxyAddress` and switches it on. Completes when the
    /// script has ended: true once both commands succeeded, false when the switch-on was
    /// cancelled (see cancelPendingSwitchOn; printed, since it is no failure). A failure is
    /// raised as an AppError carrying its reason and not printed: whoever handles it writes it.
    QCoro::Task<bool> enableProxy();
    /// Switches the system proxy off and puts back the user's own settings from the record.
    /// Completes when the script has ended, with whether it succeeded; never throws (the
    /// outcome is printed).
    QCoro::Task<bool> disableProxy();
    /// At start: when the marker says an earlier run left the proxy on, puts back the
    /// user's own settings, or switches it off when there is no record (unless the system
    /// says the proxy now points elsewhere: then the user or another program has set their
    /// own, which is left alone, and the record is dropped). Never throws.
    QCoro::Task<> switchOffLeftOverProxy();
    /// Every switch-on requested before this call that is still queued or running is
    /// cancelled: a queued one does not run, a running one has its PowerShell command killed at
    /// once; either completes with false. The marker stays (a running one may have gone half
    /// way): the caller asks for a switch-off next, which runs after it and removes the marker
    /// once it succeeded. Switch-ons requested after this call run as usual; switch-offs are
    /// never cancelled.
    void cancelPendingSwitchOn();
    /// The time for switching off is up (leaving the client, the end of the session): every
    /// switch-off requested before this call has its PowerShell command ended at once (that
    /// child process is killed, nothing else the client started) or, still queued, runs none.
    /// Each still puts the user's settings back through the registry, which it does before its
    /// command anyway, and the proxy switch again after it: the caller gives them a moment
    /// (whenIdle()). Switch-offs requested after this call run their command as usual.
    void endSwitchOffCommands();
    /// Completes once every script requested so far (and any requested meanwhile) has
    /// ended.
    QCoro::Task<> whenIdle() const;

    /// How long one PowerShell command may run before it is killed and counted as failed,
    /// so that a hung command cannot hold up the scripts queued after it.
    void setCommandTimeout(std::chrono::milliseconds timeout) { m_commandTimeout = timeout; }

private:
    // Shared with the running scripts, which may outlive the manager.
    std::shared_ptr<proxy_detail::ScriptQueue> m_queue;
    std::chrono::milliseconds m_commandTimeout{std::chrono::seconds(60)};
};

/// The core's local HTTP listener, which the system proxy is pointed at. The core's
/// configuration and the system proxy both take it from here, so they cannot drift apart.
inline constexpr const auto& kLocalProxyHost = settings::loopbackHost;
inline constexpr int kLocalProxyPort = settings::localProxyPort;
/// The ports the core's configuration listens on, on the loopback address: the HTTP listener and the core's
/// API.
inline const QList<int> kCoreListenerPorts{kLocalProxyPort, settings::coreApiPort};
inline const QString kLocalProxyAddress =
    QStringLiteral("%1:%2").arg(QLatin1String(kLocalProxyHost)).arg(kLocalProxyPort);

/// The client's one proxy manager, pointing at the local listener. On Windows its marker and
/// record live in the user's hive (`HKEY_CURRENT_USER\Software\Kevra\KevraVPN`), where the
/// settings they describe live, so that they travel with a roaming profile exactly as those do;
/// "system-proxy-on" and "system-proxy-previous" in the local state folder are where earlier
/// versions kept them. Elsewhere the marker is that file in the local state folder.
[[nodiscard]] std::shared_ptr<ProxyManager> makeClientProxyManager();
