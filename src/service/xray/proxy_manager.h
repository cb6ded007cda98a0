#pragma once

#include "build_settings.h"

#include <QCoroTask>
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
/// While the proxy may be on by the client's doing, a marker file says so: it is written
/// before the enable commands run and removed once a disable has succeeded. A marker found
/// at start means an earlier run ended (crash, kill, power loss) with the proxy on.
///
/// Beside the marker, a record keeps the user's own proxy settings as they were before the
/// switch-on (Windows only; elsewhere there is no such setting). While connected, a PAC
/// address or automatic detection, which Windows would follow before the manual proxy, is
/// switched off; a disable, and the recovery at start, put back exactly what the record holds.
class ProxyManager {
public:
    /// `proxyAddress` is "host:port" of the local HTTP listener the proxy points at;
    /// `markerPath` the marker file (none is kept when it is empty). The record lies beside it.
    explicit ProxyManager(QString proxyAddress, QString markerPath = {});
    ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    /// What `enableProxy` writes to `ProxyServer`; read when the script is requested.
    QString proxyAddress;

    /// Where the marker file lives; empty when none is kept.
    const QString markerPath;
    /// Where the record of the user's own settings lives ("system-proxy-previous" beside the
    /// marker); empty when no marker is kept.
    const QString recordPath;

    /// Points the system proxy at `proxyAddress` and switches it on. Completes when the
    /// script has ended, with whether both commands succeeded; never throws (the outcome
    /// is printed).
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
    /// Completes once every script requested so far (and any requested meanwhile) has
    /// ended.
    QCoro::Task<> whenIdle() const;

    /// How long one PowerShell command may run before it is killed and counted as failed,
    /// so that a hung command cannot hold up the scripts queued after it.
    void setCommandTimeout(std::chrono::milliseconds timeout) { m_commandTimeout = timeout; }
    [[nodiscard]] std::chrono::milliseconds commandTimeout() const { return m_commandTimeout; }

private:
    // Shared with the running scripts, which may outlive the manager.
    std::shared_ptr<proxy_detail::ScriptQueue> m_queue;
    std::chrono::milliseconds m_commandTimeout{std::chrono::seconds(60)};
};

/// The core's local HTTP listener, which the system proxy is pointed at. The core's
/// configuration and the system proxy both take it from here, so they cannot drift apart.
inline constexpr char kLocalProxyHost[] = "127.0.0.1";
inline constexpr int kLocalProxyPort = settings::localProxyPort;
inline const QString kLocalProxyAddress =
    QStringLiteral("%1:%2").arg(QLatin1String(kLocalProxyHost)).arg(kLocalProxyPort);

/// The client's one proxy manager: pointing at the local listener, with its marker file
/// ("system-proxy-on") and the record ("system-proxy-previous") in the local state folder,
/// which describes this machine and does not roam.
[[nodiscard]] std::shared_ptr<ProxyManager> makeClientProxyManager();
