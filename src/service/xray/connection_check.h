#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>

/// What one check of the connection found.
struct CheckOutcome {
    /// The check address answered 204 through the local listener.
    bool works = false;
    /// From the request until the answer or the failure.
    std::chrono::milliseconds roundTrip{0};
    /// Why it failed, for the log ("no answer within 5000 ms", "status 200", ...); empty when it works.
    QString cause;
};

/// Tells whether traffic really flows through the tunnel: a plain HTTP GET of the check address
/// through the core's local HTTP listener, which must answer 204 in time. A decoy site (a
/// server that refused our handshake and shows its cover page) answers 200, a blocked or dead
/// server lets the core close the connection or say nothing: each of those is a failure.
///
/// Talks to nothing but the listener: the request never follows a redirect, never comes from a
/// cache and never reuses a connection of an earlier check, which may lead to a core since
/// stopped.
class ConnectionCheck {
public:
    /// `address` is fetched through the HTTP proxy `proxyHost`:`proxyPort`.
    ConnectionCheck(QUrl address, QString proxyHost, quint16 proxyPort,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5));

    [[nodiscard]] const QUrl& address() const { return m_address; }

    /// One check. Never throws.
    QCoro::Task<CheckOutcome> run();

private:
    const QUrl m_address;
    const QString m_proxyHost;
    const quint16 m_proxyPort;
    const std::chrono::milliseconds m_timeout;
};
