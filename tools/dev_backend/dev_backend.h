#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QObject>
#include <QString>

class QHttpServerRequest;
class QTcpServer;

namespace devbackend {

/// A local development backend: the client's five POST requests with sample answers, plus a
/// small payment page. Sign-in checks the body and the `hash` proof; every other request needs a
/// token that this process issued, or gets 401. One log line per request goes to standard
/// output; tokens never appear in it.
class DevBackend : public QObject {
    Q_OBJECT

public:
    explicit DevBackend(QObject* parent = nullptr);

    /// Listens on `address`:`port` (0 picks a free port). On failure returns false and
    /// fills `error`.
    bool listen(const QHostAddress& address, quint16 port, QString* error);
    [[nodiscard]] quint16 port() const { return m_port; }
    /// Makes every connect answer `ms` milliseconds late, to try the client against a slow
    /// backend. The wait holds the whole server, which answers one request at a time anyway.
    void setConnectDelay(int ms) { m_connectDelayMs = ms; }
    void setPaymentDelay(int ms) { m_paymentDelayMs = ms; }
    /// What GET /generate_204, the client's connection check, answers: 204 by default.
    void setCheckStatus(int status) { m_checkStatus = status; }

private:
    struct Session {
        QString machineId;
        QString accountId;
    };

    QHttpServerResponse _onSignIn(const QHttpServerRequest& request, QString& note);
    QHttpServerResponse _onProfile(const QHttpServerRequest& request, QString& note);
    QHttpServerResponse _onLocationList(const QHttpServerRequest& request, QString& note);
    QHttpServerResponse _onConnect(const QHttpServerRequest& request, QString& note);
    QHttpServerResponse _onPayment(const QHttpServerRequest& request, QString& note);
    QHttpServerResponse _onPaymentPage(const QHttpServerRequest& request, QString& note);
    QHttpServerResponse _onConnectionCheck(const QHttpServerRequest& request, QString& note);

    /// The session of the request's `token`, or null (the caller answers 401).
    const Session* _session(const QHttpServerRequest& request) const;

    using Handler = QHttpServerResponse (DevBackend::*)(const QHttpServerRequest&, QString&);
    void _route(const char* path, int method, Handler handler);

    QHttpServer m_server;
    QTcpServer* m_listener = nullptr;
    quint16 m_port = 0;
    int m_connectDelayMs = 0;
    int m_paymentDelayMs = 0;
    int m_checkStatus = 204;
    QHash<QByteArray, Session> m_sessions;
};

}  // namespace devbackend
