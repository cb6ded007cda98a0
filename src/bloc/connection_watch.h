#pragma once

#include "service/xray/connection_check.h"

#include <QCoroTask>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

/// The line the home tab shows under "Подключено": whether traffic really flows.
namespace ConnectionLines {
Q_NAMESPACE

enum Kind {
    Absent,        ///< not connected: no line
    Checking,      ///< the first check (or the one after a reconnect) is under way
    Works,         ///< the last check went through, with its round trip
    NoTraffic,     ///< the last check failed
    ProxyChanged,  ///< someone else changed the system proxy while connected
};
Q_ENUM_NS(Kind)

}  // namespace ConnectionLines

using ConnectionLine = ConnectionLines::Kind;

/// Keeps checking, while connected, that traffic flows through the tunnel: once when the
/// connection is up, again when the network changes or the machine wakes up, after a failed
/// check with growing pauses, and otherwise every few minutes. Nothing runs while disconnected.
///
/// A check that fails right after a network change or a wake-up first has the core restarted
/// once (the old core may hold connections of a network that is gone), and reports only what the
/// check after that finds. It never switches the system proxy by itself: when someone else has
/// changed it, the line says so, and only the user puts it back.
class ConnectionWatch : public QObject {
    Q_OBJECT

public:
    using Check = std::function<QCoro::Task<CheckOutcome>()>;

    struct Timing {
        /// The pauses after the first, second, ... failed check in a row; the last one repeats.
        std::vector<std::chrono::milliseconds> afterFailure{
            std::chrono::seconds(2),  std::chrono::seconds(4),  std::chrono::seconds(8),
            std::chrono::seconds(16), std::chrono::seconds(30), std::chrono::seconds(60)};
        /// The pause after a check that went through.
        std::chrono::milliseconds afterSuccess = std::chrono::minutes(5);
        /// How long a burst of network changes is let settle before the check.
        std::chrono::milliseconds networkSettle = std::chrono::seconds(2);
        /// From the connection coming up to its first check: long enough for the window to have
        /// drawn "Подключено", which the check's request must never hold up.
        std::chrono::milliseconds firstCheck = std::chrono::milliseconds(250);
    };

    explicit ConnectionWatch(QObject* parent = nullptr);

    /// What a check is; without one nothing is ever checked and the line stays absent.
    void setCheck(Check check) { m_check = std::move(check); }
    [[nodiscard]] bool hasCheck() const { return static_cast<bool>(m_check); }
    /// Restarts the core for a check that failed after a change; the watch is suspended and
    /// started again around it.
    void setRestartCore(std::function<void()> restart) { m_restartCore = std::move(restart); }
    /// Whether the system proxy now points elsewhere than at the local listener.
    void setProxyPointsElsewhere(std::function<bool()> elsewhere) {
        m_proxyPointsElsewhere = std::move(elsewhere);
    }
    void setTiming(Timing timing) { m_timing = std::move(timing); }

    [[nodiscard]] ConnectionLine line() const { return m_line; }
    /// The round trip of the last check that went through, in milliseconds.
    [[nodiscard]] int roundTripMs() const { return m_roundTripMs; }
    [[nodiscard]] bool isActive() const { return m_active; }
    /// Whether a check is waiting for its time (a timer runs).
    [[nodiscard]] bool hasScheduledCheck() const { return m_next.isActive() || m_settle.isActive(); }
    /// The pause before the next scheduled check; zero when none is scheduled.
    [[nodiscard]] std::chrono::milliseconds scheduledPause() const {
        return m_next.isActive() ? std::chrono::milliseconds(m_next.interval())
                                 : std::chrono::milliseconds(0);
    }

    /// The connection is up: the first check starts.
    void start();
    /// The core is being restarted: no check until start(); the line says a check is coming.
    void suspend();
    /// The connection is down: no line, nothing scheduled.
    void stop();

public slots:
    /// The machine's network changed (an interface came or went, another network was joined).
    void networkChanged();
    /// The machine woke up from sleep.
    void resumed();
    /// The user's proxy setting changed, by whoever.
    void proxySettingChanged();

signals:
    void lineChanged();

private:
    enum class Reason { First, Scheduled, AfterChange };

    /// Nothing runs or is scheduled any more, and a check under way reports nothing.
    void halt();
    void trigger(Reason reason);
    QCoro::Task<> runCheck(Reason reason);
    void report(const CheckOutcome& outcome);
    void setLine(ConnectionLine line);
    static void logProxyChange(bool elsewhere);
    /// The line the last check's outcome calls for, unless the proxy was changed outside.
    [[nodiscard]] ConnectionLine checkedLine() const;

    Check m_check;
    std::function<void()> m_restartCore;
    std::function<bool()> m_proxyPointsElsewhere;
    Timing m_timing;

    ConnectionLine m_line = ConnectionLines::Absent;
    int m_roundTripMs = 0;
    bool m_active = false;
    /// Numbers the starts and stops: a check of an earlier one reports nothing.
    std::uint64_t m_generation = 0;
    bool m_checking = false;
    /// A trigger that came while a check was running: it runs once that one ends.
    std::optional<Reason> m_pending;
    /// Whether any check of this connection has ended, and how the last one went.
    bool m_checked = false;
    bool m_lastWorked = false;
    int m_failuresInARow = 0;
    bool m_proxyChanged = false;
    QTimer m_next;
    QTimer m_settle;
};
