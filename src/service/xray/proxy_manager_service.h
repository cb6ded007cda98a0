#pragma once

#include <QCoroTask>
#include <QString>

#include <chrono>
#include <memory>

namespace proxy_detail {
class ScriptQueue;
}

/// Switches the current user's system proxy (the two Internet Settings values
/// `ProxyServer` and `ProxyEnable`) by running PowerShell commands as child processes.
///
/// The scripts of one manager run strictly one after another, in the order in which they
/// were requested: a disable requested while an enable is still running takes effect
/// after it, so the proxy always ends in the state asked for last. Callers need not wait
/// for a script; `whenIdle()` lets the exit path wait for all of them.
class ProxyManager {
public:
    /// `proxyAddress` is "host:port" of the local HTTP listener the proxy points at.
    explicit ProxyManager(QString proxyAddress);
    ~ProxyManager();
    ProxyManager(const ProxyManager&) = delete;
    ProxyManager& operator=(const ProxyManager&) = delete;

    /// What `enableProxy` writes to `ProxyServer`; read when the script is requested.
    QString proxyAddress;

    /// Points the system proxy at `proxyAddress` and switches it on. Completes when the
    /// script has ended; never fails towards the caller (the outcome is printed).
    QCoro::Task<> enableProxy();
    /// Switches the system proxy off, leaving `ProxyServer` as it is. Completes when the
    /// script has ended; never fails towards the caller (the outcome is printed).
    QCoro::Task<> disableProxy();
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
