#include "bloc/connection_watch.h"

#include "common/app_log.h"

#include <QPointer>

#include <algorithm>

ConnectionWatch::ConnectionWatch(QObject* parent) : QObject(parent) {
    m_next.setSingleShot(true);
    connect(&m_next, &QTimer::timeout, this, [this] { trigger(Reason::Scheduled); });
    m_settle.setSingleShot(true);
    connect(&m_settle, &QTimer::timeout, this, [this] { trigger(Reason::AfterChange); });
}

void ConnectionWatch::start() {
    ++m_generation;
    m_next.stop();
    m_settle.stop();
    m_checking = false;
    m_pending.reset();
    m_checked = false;
    m_failuresInARow = 0;
    if (!m_check) {
        m_active = false;
        setLine(ConnectionLines::Absent);
        return;
    }
    m_active = true;
    // A proxy changed before the restart that led here is still changed.
    const bool wasChanged = m_proxyChanged;
    m_proxyChanged = m_proxyPointsElsewhere && m_proxyPointsElsewhere();
    if (m_proxyChanged && !wasChanged) logProxyChange(true);
    setLine(m_proxyChanged ? ConnectionLines::ProxyChanged : ConnectionLines::Checking);
    // A moment later: the connected state goes out to the screens and is drawn before the
    // check's request is even made.
    const std::uint64_t generation = m_generation;
    QTimer::singleShot(m_timing.firstCheck, this, [this, generation] {
        if (generation == m_generation && m_active) trigger(Reason::First);
    });
}

void ConnectionWatch::halt() {
    ++m_generation;
    m_active = false;
    m_checking = false;
    m_pending.reset();
    m_next.stop();
    m_settle.stop();
}

void ConnectionWatch::suspend() {
    halt();
    if (m_check) setLine(m_proxyChanged ? ConnectionLines::ProxyChanged : ConnectionLines::Checking);
}

void ConnectionWatch::stop() {
    halt();
    m_proxyChanged = false;
    m_checked = false;
    setLine(ConnectionLines::Absent);
}

void ConnectionWatch::networkChanged() {
    if (!m_active) return;
    // A change comes in bursts (each interface, each address): one check once it has settled.
    m_settle.start(m_timing.networkSettle);
}

void ConnectionWatch::resumed() {
    if (!m_active) return;
    qCInfo(lcTunnel).noquote() << QStringLiteral("The computer woke up: checking the connection");
    m_settle.start(m_timing.networkSettle);
}

void ConnectionWatch::proxySettingChanged() {
    if (!m_active || !m_proxyPointsElsewhere) return;
    const bool elsewhere = m_proxyPointsElsewhere();
    if (elsewhere == m_proxyChanged) return;
    m_proxyChanged = elsewhere;
    logProxyChange(elsewhere);
    setLine(checkedLine());
}

void ConnectionWatch::logProxyChange(bool elsewhere) {
    if (elsewhere) {
        qCWarning(lcSystemProxy).noquote() << QStringLiteral(
            "The system proxy was changed by someone else while connected; it is left as it is");
    } else {
        qCInfo(lcSystemProxy).noquote()
            << QStringLiteral("The system proxy points at the local listener again");
    }
}

void ConnectionWatch::trigger(Reason reason) {
    if (!m_active) return;
    if (m_checking) {
        // A change outranks a scheduled look: it may call for a restart.
        if (!m_pending || reason == Reason::AfterChange) m_pending = reason;
        return;
    }
    m_next.stop();
    runCheck(reason);
}

QCoro::Task<> ConnectionWatch::runCheck(Reason reason) {
    const std::uint64_t generation = m_generation;
    const QPointer<ConnectionWatch> self(this);
    m_checking = true;
    const CheckOutcome outcome = co_await m_check();
    // Gone with the client, or stopped, suspended or started afresh meanwhile: this check is
    // of a tunnel that is gone.
    if (!self || generation != m_generation) co_return;
    m_checking = false;
    if (outcome.works) {
        qCInfo(lcTunnel).noquote() << QStringLiteral(
                                          "Connection check: traffic flows through the tunnel (%1 ms)")
                                          .arg(outcome.roundTrip.count());
    } else {
        qCWarning(lcTunnel).noquote() << QStringLiteral("Connection check failed after %1 ms: %2")
                                             .arg(outcome.roundTrip.count())
                                             .arg(outcome.cause);
    }
    if (!outcome.works && reason == Reason::AfterChange && m_restartCore) {
        // The core may hold connections of a network that is gone: a fresh one first. The
        // check after the restart reports.
        qCInfo(lcTunnel).noquote() << QStringLiteral("Restarting the core once after the change");
        m_restartCore();
        co_return;
    }
    report(outcome);
    if (m_pending) {
        const Reason next = *m_pending;
        m_pending.reset();
        trigger(next);
    }
}

void ConnectionWatch::report(const CheckOutcome& outcome) {
    m_checked = true;
    m_lastWorked = outcome.works;
    if (outcome.works) {
        m_roundTripMs = static_cast<int>(outcome.roundTrip.count());
        m_failuresInARow = 0;
        m_next.start(m_timing.afterSuccess);
    } else {
        const auto& pauses = m_timing.afterFailure;
        if (pauses.empty()) {
            m_next.start(m_timing.afterSuccess);
        } else {
            const auto last = pauses.size() - 1;
            m_next.start(pauses[std::min<std::size_t>(static_cast<std::size_t>(m_failuresInARow), last)]);
        }
        ++m_failuresInARow;
    }
    const ConnectionLine before = m_line;
    setLine(checkedLine());
    // The round trip may change while the line stays "works".
    if (m_line == before) emit lineChanged();
}

ConnectionLine ConnectionWatch::checkedLine() const {
    if (m_proxyChanged) return ConnectionLines::ProxyChanged;
    if (!m_checked) return ConnectionLines::Checking;
    return m_lastWorked ? ConnectionLines::Works : ConnectionLines::NoTraffic;
}

void ConnectionWatch::setLine(ConnectionLine line) {
    if (m_line == line) return;
    m_line = line;
    emit lineChanged();
}
