#include "service/xray/proxy_manager.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "common/support_directory.h"
#include "platform/proxy_settings.h"
#include "platform/proxy_switch_commands.h"
#include "platform/system_proxy.h"
#include "service/xray/powershell.h"

#include <QCoroSignal>
#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
        emit advanced();
    }

    /// Every switch-on whose ticket was handed out before now is cancelled: a queued one will not
    /// run, and the one running has its command killed.
    void cancelSwitchOnsSoFar() {
        m_switchOnsCancelledBefore = m_nextTicket;
        if (m_runningSwitchOn) m_runningSwitchOn->cancel();
    }
    [[nodiscard]] bool isSwitchOnCancelled(std::uint64_t ticket) const {
        return ticket < m_switchOnsCancelledBefore;
    }
    /// The switch-on now holding the turn; an empty pointer once it has ended.
    void setRunningSwitchOn(std::shared_ptr<powershell::Cancellation> cancellation) {
        m_runningSwitchOn = std::move(cancellation);
    }

    /// Every switch-off whose ticket was handed out before now runs no command, and the one
    /// running has its command killed; their restores through the registry go ahead.
    void endSwitchOffCommandsSoFar() {
        m_switchOffCommandsEndedBefore = m_nextTicket;
        if (m_runningSwitchOff) m_runningSwitchOff->cancel();
    }
    [[nodiscard]] bool isSwitchOffCommandEnded(std::uint64_t ticket) const {
        return ticket < m_switchOffCommandsEndedBefore;
    }
    /// The switch-off now holding the turn; an empty pointer once it has ended.
    void setRunningSwitchOff(std::shared_ptr<powershell::Cancellation> cancellation) {
        m_runningSwitchOff = std::move(cancellation);
    }

signals:
    void advanced();

private:
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
    std::uint64_t m_switchOnsCancelledBefore = 0;
    std::uint64_t m_switchOffCommandsEndedBefore = 0;
    std::shared_ptr<powershell::Cancellation> m_runningSwitchOn;
    std::shared_ptr<powershell::Cancellation> m_runningSwitchOff;
};

}  // namespace proxy_detail

namespace {

using proxy_detail::ScriptQueue;

/// One of the proxy switch's PowerShell commands, as the arguments `powershell::run` takes.
QStringList commandArguments(const std::vector<std::string>& command) {
    QStringList arguments;
    for (const std::string& argument : command) arguments.append(QString::fromStdString(argument));
    return arguments;
}

QCoro::Task<> fromTheEventLoop() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(0);
    // The timer's own awaiter: a generic signal awaiter would bind the timeout's private
    // argument, which Qt passes as a null pointer.
    co_await qCoro(&timer).waitForTimeout();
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
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error announcing the proxy change: ") + currentErrorMessage();
    }
}

platform::ProxyTraceFiles traceFiles(const QString& markerPath, const QString& recordPath) {
    return {QDir::toNativeSeparators(markerPath).toStdString(),
            QDir::toNativeSeparators(recordPath).toStdString()};
}

/// Written before the proxy is switched on, so that a run that dies while it is on leaves
/// a trace for the next start (on Windows in the user's hive, elsewhere the marker file).
void writeMarker(const QString& markerPath, const QString& recordPath, const QString& address) {
    if (markerPath.isEmpty()) return;
    try {
        platform::writeProxyMarker(traceFiles(markerPath, recordPath), address.toStdString());
    } catch (...) {
        // The switch goes ahead: the user asked to connect, and only a crash would need it.
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error writing the proxy marker: ") + currentErrorMessage();
    }
}

void removeMarker(const QString& markerPath, const QString& recordPath) {
    if (markerPath.isEmpty()) return;
    try {
        platform::removeProxyMarker(traceFiles(markerPath, recordPath));
    } catch (...) {
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error removing the proxy marker: ") + currentErrorMessage();
    }
}

/// The values someone else changed while the proxy was on: their change stands.
void logKeptValues(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        qCInfo(lcSystemProxy).noquote()
            << QString::fromStdString(name) + QStringLiteral(" was changed since the connect; kept as found");
    }
}

/// Marks the switch-on or switch-off holding the turn for as long as it runs, so that its
/// command can be ended.
class RunningScript {
public:
    using Mark = void (ScriptQueue::*)(std::shared_ptr<powershell::Cancellation>);
    RunningScript(std::shared_ptr<ScriptQueue> queue, Mark mark,
                  std::shared_ptr<powershell::Cancellation> cancellation)
        : m_queue(std::move(queue)), m_mark(mark) {
        (m_queue.get()->*m_mark)(std::move(cancellation));
    }
    ~RunningScript() { (m_queue.get()->*m_mark)({}); }
    RunningScript(const RunningScript&) = delete;
    RunningScript& operator=(const RunningScript&) = delete;

private:
    std::shared_ptr<ScriptQueue> m_queue;
    Mark m_mark;
};

const QString kSwitchOnCancelled = QStringLiteral("Setting system proxy was cancelled");

/// Before the switch-on: keeps the user's own settings in the record. True when a record of
/// them is kept, so that what the switch-on overrides can be put back; a failure is printed
/// and the proxy is still switched (only the settings that are not recorded stay untouched).
bool recordUsersSettings(const QString& markerPath, const QString& recordPath, const QString& address) {
    if (recordPath.isEmpty()) return false;
    QDir().mkpath(QFileInfo(recordPath).absolutePath());
    try {
        const auto outcome =
            platform::recordProxySettings(traceFiles(markerPath, recordPath), address.toStdString());
        return outcome == platform::ProxyRecordOutcome::Recorded ||
               outcome == platform::ProxyRecordOutcome::KeptEarlier;
    } catch (...) {
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error recording the proxy settings: ") + currentErrorMessage();
        return false;
    }
}

/// Once the proxy points at us: switches off the PAC address and automatic detection, which
/// Windows follows before the manual proxy, so that nothing bypasses the tunnel.
void overridePrecedence() {
    try {
        platform::overrideProxyPrecedence();
    } catch (...) {
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error switching off the automatic proxy configuration: ") +
                   currentErrorMessage();
    }
}

QCoro::Task<bool> runEnableScript(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket, QString address,
                                  QString markerPath, QString recordPath, std::chrono::milliseconds timeout) {
    co_await waitForTurn(queue, ticket);
    TurnGuard turn(queue);
    if (queue->isSwitchOnCancelled(ticket)) {
        // Cancelled while it waited: nothing ran, so no marker is written either. Ended from the
        // event loop, not within the signal that handed over the turn, which would otherwise be
        // sent again from inside itself as this turn ends.
        co_await fromTheEventLoop();
        qCInfo(lcSystemProxy).noquote() << kSwitchOnCancelled;
        co_return false;
    }
    const auto cancellation = std::make_shared<powershell::Cancellation>();
    const RunningScript running(queue, &ScriptQueue::setRunningSwitchOn, cancellation);
    try {
        // First: an address that could leave its quotes in the command is refused before
        // anything is touched.
        QStringList setServer = commandArguments(platform::setProxyServerCommand(address.toStdString()));
        // Recorded before the marker: a marker never stands beside a record of anything but
        // the user's own settings.
        const bool recorded = recordUsersSettings(markerPath, recordPath, address);
        writeMarker(markerPath, recordPath, address);
        co_await powershell::run(std::move(setServer), timeout, cancellation);
        QStringList enable = commandArguments(platform::setProxyEnabledCommand(true));
        co_await powershell::run(std::move(enable), timeout, cancellation);
        // Only what the record can give back is switched off.
        if (recorded) overridePrecedence();
        qCInfo(lcSystemProxy).noquote() << QStringLiteral("System proxy has been set to ") + address;
    } catch (...) {
        // The marker stays: the first command may have gone through, and the caller
        // switches the proxy off again, which removes it.
        // A cancelled switch-on is the user's wish, not a failure.
        if (cancellation->isCancelled()) {
            qCInfo(lcSystemProxy).noquote() << kSwitchOnCancelled;
            co_return false;
        }
        // Raised, not printed: whoever handles the failure writes it once, with its reason.
        throw AppError(currentErrorMessage());
    }
    announceChange();
    co_return true;
}

/// The switch-off within a script's turn. First the user's own settings go back through the
/// registry, value by value: they are in place before any PowerShell starts, which at the end of
/// a session can take longer than Windows waits for the client. Then the command switches the
/// proxy off (where the system keeps no such setting, it alone does), and the proxy switch the
/// restore left is applied again over the command's 0, however the command ended: it may have
/// written before it failed or was ended. True when the user's settings are back (or, without
/// such settings, the command succeeded); only then do the record and the marker go.
QCoro::Task<bool> switchOff(QString markerPath, QString recordPath, QString address,
                            std::chrono::milliseconds timeout,
                            std::shared_ptr<powershell::Cancellation> ending) {
    std::optional<platform::ProxyRestoreReport> report;
    try {
        report = platform::restoreProxySettings(traceFiles(markerPath, recordPath), address.toStdString());
        logKeptValues(report->keptAsFound);
    } catch (...) {
        // The command still runs: it switches the proxy off, and the record stays for the next start.
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error restoring the proxy settings: ") + currentErrorMessage();
    }
    if (report && report->outcome == platform::ProxyRestoreOutcome::Restored) {
        qCInfo(lcSystemProxy).noquote()
            << QStringLiteral("The proxy settings from before the connection have been restored");
    }
    const bool inRegistry = report && report->outcome != platform::ProxyRestoreOutcome::NothingToDo;
    if (report) {
        // Kept until the switch is applied again over the command's 0: a client that ends in
        // between (killed, a crash, the end of the session) leaves the next start what it needs
        // to put the user's switch back.
        try {
            platform::holdProxySwitch(traceFiles(markerPath, recordPath), *report);
        } catch (...) {
            qCWarning(lcSystemProxy).noquote()
                << QStringLiteral("Error keeping the proxy switch for the next start: ") +
                       currentErrorMessage();
        }
    }
    if (inRegistry) {
        // Nothing of the client's is left in the settings: whatever becomes of the command, there
        // is nothing for the next start to repair.
        removeMarker(markerPath, recordPath);
        announceChange();
    }
    bool commandDone = false;
    try {
        QStringList disable = commandArguments(platform::setProxyEnabledCommand(false));
        co_await powershell::run(std::move(disable), timeout, ending);
        qCInfo(lcSystemProxy).noquote() << QStringLiteral("System proxy has been stopped");
        commandDone = true;
    } catch (...) {
        if (ending->isCancelled()) {
            qCWarning(lcSystemProxy).noquote()
                << QStringLiteral("Stopping system proxy was cut short: the time for its command was up");
        } else {
            qCWarning(lcSystemProxy).noquote()
                << QStringLiteral("Error stopping system proxy: ") + currentErrorMessage();
        }
    }
    if (report) {
        try {
            platform::reapplyProxySwitch(*report);
            platform::releaseProxySwitch(traceFiles(markerPath, recordPath));
        } catch (...) {
            qCWarning(lcSystemProxy).noquote()
                << QStringLiteral("Error restoring the proxy switch: ") + currentErrorMessage();
        }
    }
    if (!inRegistry) {
        // Where the command alone switches the proxy off, it decides; a restore that failed
        // keeps the marker as well, for the next start.
        if (!report || !commandDone) co_return false;
        // Removed within this script's turn, so an enable queued behind it writes its own.
        removeMarker(markerPath, recordPath);
    }
    announceChange();
    co_return true;
}

/// A switch-off with its turn: its command can be ended by ProxyManager::endSwitchOffCommands.
QCoro::Task<bool> switchOffInTurn(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket, QString address,
                                  QString markerPath, QString recordPath, std::chrono::milliseconds timeout) {
    const auto ending = std::make_shared<powershell::Cancellation>();
    if (queue->isSwitchOffCommandEnded(ticket)) ending->cancel();
    const RunningScript running(queue, &ScriptQueue::setRunningSwitchOff, ending);
    co_return co_await switchOff(std::move(markerPath), std::move(recordPath), std::move(address), timeout,
                                 ending);
}

QCoro::Task<bool> runDisableScript(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket, QString address,
                                   QString markerPath, QString recordPath,
                                   std::chrono::milliseconds timeout) {
    co_await waitForTurn(queue, ticket);
    TurnGuard turn(queue);
    co_return co_await switchOffInTurn(queue, ticket, std::move(address), std::move(markerPath),
                                       std::move(recordPath), timeout);
}

/// The recovery at start, in a turn of its own so that a first connect queues behind it.
QCoro::Task<> runRecovery(std::shared_ptr<ScriptQueue> queue, std::uint64_t ticket, QString address,
                          QString markerPath, QString recordPath, std::chrono::milliseconds timeout) {
    co_await waitForTurn(queue, ticket);
    TurnGuard turn(queue);
    if (markerPath.isEmpty()) co_return;
    const QString found = QStringLiteral("The previous run ended with the system proxy on; switching it off");
    const QString stillOn = QStringLiteral("The system proxy is still on; the next start tries again");
    using Outcome = platform::LeftOverProxyOutcome;
    platform::LeftOverProxyReport recovery;
    try {
        // The same recovery as the restore program's.
        recovery = platform::recoverLeftOverProxy(traceFiles(markerPath, recordPath), address.toStdString());
    } catch (...) {
        qCWarning(lcSystemProxy).noquote() << found;
        qCWarning(lcSystemProxy).noquote()
            << QStringLiteral("Error restoring the proxy settings: ") + currentErrorMessage();
        qCWarning(lcSystemProxy).noquote() << stillOn;
        co_return;
    }
    switch (recovery.outcome) {
        case Outcome::NothingLeft:
            co_return;
        case Outcome::LeftAlone:
            // Nothing the run changed still holds its change: whoever changed it meant it.
            logKeptValues(recovery.keptAsFound);
            qCInfo(lcSystemProxy).noquote()
                << QStringLiteral("The system proxy no longer points at ") + address +
                       QStringLiteral(
                           "; leaving it as it is and dropping the record of the settings from before");
            co_return;
        case Outcome::Restored:
            qCWarning(lcSystemProxy).noquote() << found;
            logKeptValues(recovery.keptAsFound);
            qCInfo(lcSystemProxy).noquote()
                << QStringLiteral("The proxy settings from before the connection have been restored");
            announceChange();
            co_return;
        case Outcome::SwitchedOff:
            qCWarning(lcSystemProxy).noquote() << found;
            qCInfo(lcSystemProxy).noquote() << QStringLiteral("System proxy has been stopped");
            announceChange();
            co_return;
        case Outcome::NotOnThisSystem:
            qCWarning(lcSystemProxy).noquote() << found;
            if (!co_await switchOffInTurn(queue, ticket, address, markerPath, recordPath, timeout))
                qCWarning(lcSystemProxy).noquote() << stillOn;
            co_return;
    }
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
      recordPath(markerPath.isEmpty()
                     ? QString()
                     : QFileInfo(markerPath).dir().filePath(QString::fromLatin1(platform::kProxyRecordName))),
      m_queue(new ScriptQueue, [](ScriptQueue* queue) { queue->deleteLater(); }) {}

ProxyManager::~ProxyManager() = default;

QCoro::Task<bool> ProxyManager::enableProxy() {
    // The turn is taken now, not when the coroutine first runs, so the order is the order
    // of the calls.
    return runEnableScript(m_queue, m_queue->takeTicket(), proxyAddress, markerPath, recordPath,
                           m_commandTimeout);
}

void ProxyManager::cancelPendingSwitchOn() {
    m_queue->cancelSwitchOnsSoFar();
}

void ProxyManager::endSwitchOffCommands() {
    m_queue->endSwitchOffCommandsSoFar();
}

QCoro::Task<bool> ProxyManager::disableProxy() {
    return runDisableScript(m_queue, m_queue->takeTicket(), proxyAddress, markerPath, recordPath,
                            m_commandTimeout);
}

QCoro::Task<> ProxyManager::switchOffLeftOverProxy() {
    return runRecovery(m_queue, m_queue->takeTicket(), proxyAddress, markerPath, recordPath,
                       m_commandTimeout);
}

QCoro::Task<> ProxyManager::whenIdle() const {
    return waitUntilIdle(m_queue);
}

std::shared_ptr<ProxyManager> makeClientProxyManager() {
    // The marker file where the marker is a file, and on Windows where earlier versions kept
    // marker and record (they now live in the user's hive, and are taken over from there once).
    const QString directory = localStateDirectoryPath();
    // Without that folder no marker is kept; the proxy is still switched.
    return std::make_shared<ProxyManager>(
        kLocalProxyAddress, directory.isEmpty()
                                ? QString()
                                : directory + QLatin1Char('/') + QLatin1String(platform::kProxyMarkerName));
}

#include "proxy_manager.moc"
