#include "proxy_manager_service.h"

#include "app_error.h"
#include "app_log.h"
#include "powershell.h"
#include "support_directory.h"
#include "system_proxy.h"

#include <QCoroSignal>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <QSaveFile>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <optional>

namespace proxy_detail {

/// Hands out turns to the scripts of one manager in the order they were requested.
class ScriptQueue : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] std::uint64_t takeTicket() { return m_nextTicket++; }
    [[nodiscard]] bool isServing(std::uint64_t ticket) const { return m_serving == ticket; }
    [[nodiscard]] bool isIdle() const { return m_serving == m_nextTicket; }
    void finishTurn() {
        ++m_serving;
        Q_EMIT advanced();
    }

    /// Every switch-on whose ticket was handed out before now is cancelled: a queued one will not
    /// run, and the one running has its command killed.
    void cancelSwitchOnsSoFar() {
        m_switchOnsCancelledBefore = m_nextTicket;
        if (m_runningSwitchOn) m_runningSwitchOn->cancel();
    }
    [[nodiscard]] bool isSwitchOnCancelled(std::uint64_t ticket) const { return ticket < m_switchOnsCancelledBefore; }
    /// The switch-on now holding the turn; an empty pointer once it has ended.
    void setRunningSwitchOn(std::shared_ptr<powershell::Cancellation> cancellation) {
        m_runningSwitchOn = std::move(cancellation);
    }

Q_SIGNALS:
    void advanced();

private:
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
    std::uint64_t m_switchOnsCancelledBefore = 0;
    std::shared_ptr<powershell::Cancellation> m_runningSwitchOn;
};

}  // namespace proxy_detail

namespace {

using proxy_detail::ScriptQueue;

const QString kSetInternetSetting = QStringLiteral(
    "Set-ItemProperty -Path 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings' ");

/// The address goes into a single-quoted PowerShell string. Only the characters of a
/// host name, an IPv4 or a bracketed IPv6 address and a port are let through, so no
/// value can close the quotes and append commands of its own.
bool isPlainProxyAddress(const QString& address) {
    if (address.isEmpty()) return false;
    for (const QChar c : address) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                             (u >= u'0' && u <= u'9') || u == u'.' || u == u':' || u == u'-' || u == u'[' ||
                             u == u']';
        if (!allowed) return false;
    }
    return true;
}

QCoro::Task<> fromTheEventLoop() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    co_await qCoro(&timer, &QTimer::timeout);
}

QCoro::Task<> waitForTurn(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket) {
    while (!queue->isServing(ticket)) co_await qCoro(queue.get(), &ScriptQueue::advanced);
}

/// Gives the turn back however the script ends.
class TurnGuard {
public:
    explicit TurnGuard(std::shared_ptr<ScriptQueue> queue) : m_queue(std::move(queue)) {}
    ~TurnGuard() { m_queue->finishTurn(); }
    TurnGuard(const TurnGuard&) = delete;
    TurnGuard& operator=(const TurnGuard&) = delete;

private:
    std::shared_ptr<ScriptQueue> m_queue;
};

/// Tells running programs that the proxy changed; a refusal is printed and changes nothing
/// else, since the setting itself is already written.
void announceChange() {
    try {
        platform::announceProxySettingsChanged();
    } catch (...) {
        logLine(lcSystemProxy, QStringLiteral("Error announcing the proxy change: ") + currentErrorMessage());
    }
}

/// Written before the proxy is switched on, so that a run that dies while it is on leaves
/// a trace for the next start. Replaced atomically: a half-written marker would read as none.
void writeMarker(const QString& path, const QString& address) {
    if (path.isEmpty()) return;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(address.toUtf8() + '\n') < 0 || !file.commit()) {
        // The switch goes ahead: the user asked to connect, and only a crash would need it.
        logLine(lcSystemProxy, QStringLiteral("Error writing the proxy marker: ") + file.errorString());
    }
}

void removeMarker(const QString& path) {
    if (path.isEmpty() || !QFile::exists(path)) return;
    if (!QFile::remove(path)) logLine(lcSystemProxy, QStringLiteral("Error removing the proxy marker: ") + path);
}

/// Marks the switch-on holding the turn for as long as it runs, so that it can be cancelled.
class RunningSwitchOn {
public:
    RunningSwitchOn(std::shared_ptr<ScriptQueue> queue, std::shared_ptr<powershell::Cancellation> cancellation)
        : m_queue(std::move(queue)) {
        m_queue->setRunningSwitchOn(std::move(cancellation));
    }
    ~RunningSwitchOn() { m_queue->setRunningSwitchOn({}); }
    RunningSwitchOn(const RunningSwitchOn&) = delete;
    RunningSwitchOn& operator=(const RunningSwitchOn&) = delete;

private:
    std::shared_ptr<ScriptQueue> m_queue;
};

const QString kSwitchOnCancelled = QStringLiteral("Setting system proxy was cancelled");

QCoro::Task<bool> runEnableScript(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket, QString address,
                                  QString markerPath, std::chrono::milliseconds timeout) {
    co_await waitForTurn(queue, ticket);
    TurnGuard turn(queue);
    if (queue->isSwitchOnCancelled(ticket)) {
        // Cancelled while it waited: nothing ran, so no marker is written either. Ended from the
        // event loop, not within the signal that handed over the turn, which would otherwise be
        // sent again from inside itself as this turn ends.
        co_await fromTheEventLoop();
        logLine(lcSystemProxy, kSwitchOnCancelled);
        co_return false;
    }
    const auto cancellation = std::make_shared<powershell::Cancellation>();
    const RunningSwitchOn running(queue, cancellation);
    try {
        if (!isPlainProxyAddress(address))
            throw AppError(QStringLiteral("the proxy address is not host:port"));
        writeMarker(markerPath, address);
        QStringList setServer{QStringLiteral("-Command"), kSetInternetSetting +
                                                              QStringLiteral("-Name ProxyServer -Value '") +
                                                              address + QStringLiteral("'")};
        co_await powershell::run(std::move(setServer), timeout, cancellation);
        QStringList enable{QStringLiteral("-Command"),
                           kSetInternetSetting + QStringLiteral("-Name ProxyEnable -Value 1")};
        co_await powershell::run(std::move(enable), timeout, cancellation);
        logLine(lcSystemProxy, QStringLiteral("System proxy has been set to ") + address);
    } catch (...) {
        // The marker stays: the first command may have gone through, and the caller
        // switches the proxy off again, which removes it.
        logLine(lcSystemProxy, cancellation->isCancelled()
                                   ? kSwitchOnCancelled
                                   : QStringLiteral("Error setting system proxy: ") + currentErrorMessage());
        co_return false;
    }
    announceChange();
    co_return true;
}

QCoro::Task<bool> runDisableScript(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket, QString markerPath,
                                   std::chrono::milliseconds timeout) {
    co_await waitForTurn(queue, ticket);
    TurnGuard turn(queue);
    try {
        QStringList disable{QStringLiteral("-Command"),
                            kSetInternetSetting + QStringLiteral("-Name ProxyEnable -Value 0")};
        co_await powershell::run(std::move(disable), timeout);
        logLine(lcSystemProxy, QStringLiteral("System proxy has been stopped"));
    } catch (...) {
        logLine(lcSystemProxy, QStringLiteral("Error stopping system proxy: ") + currentErrorMessage());
        co_return false;
    }
    // Removed within this script's turn, so an enable queued behind it writes its own.
    removeMarker(markerPath);
    announceChange();
    co_return true;
}

QCoro::Task<> waitUntilIdle(std::shared_ptr<ScriptQueue> queue) {
    while (!queue->isIdle()) co_await qCoro(queue.get(), &ScriptQueue::advanced);
}

}  // namespace

ProxyManager::ProxyManager(QString address, QString marker)
    // The last owner may be a script that resumes from the queue's own signal; deleting
    // the queue later keeps it from being destroyed inside its own delivery.
    : proxyAddress(std::move(address)),
      markerPath(std::move(marker)),
      m_queue(new ScriptQueue, [](ScriptQueue* queue) { queue->deleteLater(); }) {}

ProxyManager::~ProxyManager() = default;

QCoro::Task<bool> ProxyManager::enableProxy() {
    // The turn is taken now, not when the coroutine first runs, so the order is the order
    // of the calls.
    return runEnableScript(m_queue, m_queue->takeTicket(), proxyAddress, markerPath, m_commandTimeout);
}

void ProxyManager::cancelPendingSwitchOn() {
    m_queue->cancelSwitchOnsSoFar();
}

QCoro::Task<bool> ProxyManager::disableProxy() {
    return runDisableScript(m_queue, m_queue->takeTicket(), markerPath, m_commandTimeout);
}

QCoro::Task<> ProxyManager::switchOffLeftOverProxy() {
    if (markerPath.isEmpty() || !QFile::exists(markerPath)) co_return;
    if (platform::systemProxyState(proxyAddress.toStdString()) == platform::SystemProxyState::elsewhere) {
        // Switched off or re-pointed since: whoever did it meant it.
        logLine(lcSystemProxy, QStringLiteral("The system proxy no longer points at ") + proxyAddress +
                                   QStringLiteral("; leaving it as it is"));
        removeMarker(markerPath);
        co_return;
    }
    logLine(lcSystemProxy, QStringLiteral("The previous run ended with the system proxy on; switching it off"));
    const bool off = co_await disableProxy();
    if (!off) logLine(lcSystemProxy, QStringLiteral("The system proxy is still on; the next start tries again"));
}

QCoro::Task<> ProxyManager::whenIdle() const {
    return waitUntilIdle(m_queue);
}

std::shared_ptr<ProxyManager> makeClientProxyManager() {
    const QString directory = supportDirectoryPath();
    // Without a support directory no marker can be kept; the proxy is still switched.
    return std::make_shared<ProxyManager>(
        kLocalProxyAddress, directory.isEmpty() ? QString() : directory + QStringLiteral("/system-proxy-on"));
}

#include "proxy_manager_service.moc"
