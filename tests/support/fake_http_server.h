#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QString>
#include <QTcpServer>

#include <optional>

class QTcpSocket;

/// A small HTTP/1.1 server on 127.0.0.1 (port chosen by the OS) for tests: each route
/// is programmed with a status, a content type, a body and an optional delay, and every
/// request is recorded as it arrived (method, target, headers in their original case,
/// body). Keeps connections alive, so clients that reuse connections work.
class FakeHttpServer : public QObject {
    Q_OBJECT

public:
    struct Reply {
        int status = 200;
        QByteArray contentType = "application/json";
        QByteArray body;
        /// Milliseconds before answering; negative never answers (a silent server).
        int delayMs = 0;
        /// Extra response headers.
        QList<QPair<QByteArray, QByteArray>> headers;
        /// Content-Length sent instead of the body's own size (a lie, when it is larger).
        /// Unset for an endless answer: it then carries no length and runs until closed.
        std::optional<qint64> announcedLength;
        /// After the body, keeps sending filler bytes ("a") until the client closes the
        /// connection: as fast as the client takes them, or one byte every `dripMs`.
        bool endless = false;
        int dripMs = 0;
        /// Closes the connection on the request, answering nothing (a proxy whose server is gone).
        bool dropConnection = false;

        /// An immediate answer with this status, content type and body.
        static Reply with(int status, QByteArray contentType, QByteArray body) {
            Reply reply;
            reply.status = status;
            reply.contentType = std::move(contentType);
            reply.body = std::move(body);
            return reply;
        }
    };

    struct Request {
        QByteArray method;
        /// The request target as sent: origin form ("/a?b") or, through a proxy,
        /// absolute form ("http://host/a?b").
        QByteArray target;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        /// The path without the query (also for absolute targets).
        [[nodiscard]] QString path() const;
        /// The raw query text after "?", still percent-encoded.
        [[nodiscard]] QByteArray rawQuery() const;
        /// A query parameter's value, percent-decoded ("+" stays "+").
        [[nodiscard]] QString queryValue(const QString& name) const;
        /// First header of that name, compared case-insensitively.
        [[nodiscard]] QByteArray header(const QByteArray& name) const;
    };

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    /// Listens on 127.0.0.1, on `port` or one the OS picks; returns false if that failed.
    bool start(quint16 port = 0);
    [[nodiscard]] quint16 port() const;
    /// "http://127.0.0.1:<port>"
    [[nodiscard]] QString baseUrl() const;

    /// Programs the answer for a method and a path (query ignored).
    void setRoute(const QByteArray& method, const QString& path, Reply reply);
    /// The answer for any request no route matches; 404 by default.
    void setFallback(Reply reply);
    void clearRoutes();

    [[nodiscard]] const QList<Request>& requests() const { return m_requests; }
    /// Connections the client has closed (or broken off) so far.
    [[nodiscard]] int closedConnections() const { return m_closedConnections; }
    /// Bytes of answers written to clients so far, headers included.
    [[nodiscard]] qint64 bytesSent() const { return m_bytesSent; }
    [[nodiscard]] QList<Request> requestsTo(const QString& path) const;
    void clearRequests() { m_requests.clear(); }

    /// Waits (spinning the event loop) until `count` requests have arrived.
    bool waitForRequests(qsizetype count, int timeoutMs = 5000);

signals:
    void requestReceived(const FakeHttpServer::Request& request);
    void connectionClosed();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Request& request);
    void send(QTcpSocket* socket, const QByteArray& data);
    void stream(QTcpSocket* socket, int dripMs);

    QTcpServer m_server;
    QHash<QString, Reply> m_routes;
    Reply m_fallback;
    QList<Request> m_requests;
    QHash<QTcpSocket*, QByteArray> m_buffers;
    int m_closedConnections = 0;
    qint64 m_bytesSent = 0;
};

// Rows of data-driven tests carry programmed answers.
Q_DECLARE_METATYPE(FakeHttpServer::Reply)
