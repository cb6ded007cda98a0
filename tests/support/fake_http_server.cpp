/*
 * Reads HTTP requests off loopback TCP connections, records them and writes back programmed
 * replies. Incoming bytes collect in one buffer per socket until a whole request is there; it is
 * then recorded, announced by signal and answered from the route table or the fallback. Replies
 * may be delayed, withheld, cut off or continued with endless filler. Everything runs on Qt's
 * event loop, so a test has to keep that loop spinning for any request to arrive.
 */
#include "fake_http_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace {

// Used for both storing and looking up routes, so "get" and "GET" share the key "GET /a", while
// the path stays case-sensitive.
QString routeKey(const QByteArray& method, const QString& path) {
    return QString::fromLatin1(method.toUpper()) + u' ' + path;
}

QByteArray reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 204:
            return "No Content";
        case 304:
            return "Not Modified";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        default:
            return "Status";
    }
}

}  // namespace

QString FakeHttpServer::Request::path() const {
    QByteArray pathAndQuery = target;
    if (!pathAndQuery.startsWith('/')) {
        // Absolute form: drop scheme and authority.
        const qsizetype schemeEnd = pathAndQuery.indexOf("://");
        const qsizetype pathStart = schemeEnd < 0 ? -1 : pathAndQuery.indexOf('/', schemeEnd + 3);
        pathAndQuery = pathStart < 0 ? QByteArray("/") : pathAndQuery.mid(pathStart);
    }
    // The query is cut off before decoding, so an encoded question mark stays in the path:
    // "/a%3Fb?c=1" gives "/a?b".
    const qsizetype question = pathAndQuery.indexOf('?');
    return QString::fromUtf8(
        QByteArray::fromPercentEncoding(question < 0 ? pathAndQuery : pathAndQuery.left(question)));
}

QByteArray FakeHttpServer::Request::rawQuery() const {
    const qsizetype question = target.indexOf('?');
    return question < 0 ? QByteArray() : target.mid(question + 1);
}

// Splits before decoding, so encoded separators survive inside a value: "a=1%262&a=3" gives "1&2"
// for "a", the first match winning. An absent name and a name without a value both give an empty
// string.
QString FakeHttpServer::Request::queryValue(const QString& name) const {
    for (const QByteArray& pair : rawQuery().split('&')) {
        const qsizetype equals = pair.indexOf('=');
        const QByteArray key = equals < 0 ? pair : pair.left(equals);
        if (QString::fromUtf8(QByteArray::fromPercentEncoding(key)) != name) continue;
        return QString::fromUtf8(
            QByteArray::fromPercentEncoding(equals < 0 ? QByteArray() : pair.mid(equals + 1)));
    }
    return {};
}

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const {
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) return value;
    }
    return {};
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent) {
    m_fallback.status = 404;
    m_fallback.contentType = "text/plain";
    m_fallback.body = "no route";
    connect(&m_server, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::start(quint16 port) {
    return m_server.listen(QHostAddress::LocalHost, port);
}

// Zero until start() has succeeded, so baseUrl() is usable only after that.
quint16 FakeHttpServer::port() const {
    return m_server.serverPort();
}

QString FakeHttpServer::baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1").arg(port());
}

void FakeHttpServer::setRoute(const QByteArray& method, const QString& path, Reply reply) {
    m_routes.insert(routeKey(method, path), std::move(reply));
}

void FakeHttpServer::setFallback(Reply reply) {
    m_fallback = std::move(reply);
}

void FakeHttpServer::clearRoutes() {
    m_routes.clear();
}

QList<FakeHttpServer::Request> FakeHttpServer::requestsTo(const QString& path) const {
    QList<Request> matching;
    for (const Request& request : m_requests) {
        if (request.path() == path) matching.append(request);
    }
    return matching;
}

// Counts all requests recorded since the last clearRequests(), not just those arriving during the
// wait.
bool FakeHttpServer::waitForRequests(qsizetype count, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (m_requests.size() < count && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return m_requests.size() >= count;
}

void FakeHttpServer::onNewConnection() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        // As children of this object, sockets still open at destruction are deleted by the QObject
        // destructor, after it has cut the signal connections. Left to m_server, they could run
        // the handler below when m_buffers is already gone.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            ++m_closedConnections;
            // The socket is still emitting its own signal here, so it must not be deleted on the
            // spot.
            socket->deleteLater();
            emit connectionClosed();
        });
    }
}

void FakeHttpServer::onReadyRead(QTcpSocket* socket) {
    QByteArray& buffer = m_buffers[socket];
    buffer += socket->readAll();
    for (;;) {
        const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
        // An incomplete head stays in the buffer and is parsed again from its start when more
        // bytes arrive.
        if (headerEnd < 0) return;
        const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
        Request request;
        // Trimming removes the carriage return left by splitting at line feeds; value() yields an
        // empty field where a malformed line has too few parts.
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        qsizetype contentLength = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0) continue;
            const QByteArray name = line.left(colon).trimmed();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.append({name, value});
            if (name.compare("content-length", Qt::CaseInsensitive) == 0) contentLength = value.toLongLong();
        }
        // The 4 is the blank line's length. With 60 bytes of head and a 10-byte body the total is
        // 74; at 70 bytes the request waits for the next read. Without a Content-Length the body
        // counts as empty.
        const qsizetype total = headerEnd + 4 + contentLength;
        if (buffer.size() < total) return;
        request.body = buffer.mid(headerEnd + 4, contentLength);
        buffer.remove(0, total);
        m_requests.append(request);
        // Emitted before the route lookup, so a directly connected slot can still program the
        // answer to this very request.
        emit requestReceived(request);
        answer(socket, request);
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const Request& request) {
    const Reply reply = m_routes.value(routeKey(request.method, request.path()), m_fallback);
    if (reply.delayMs < 0) return;
    if (reply.dropConnection) {
        socket->abort();
        return;
    }
    QByteArray response =
        "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonPhrase(reply.status) + "\r\n";
    if (!reply.contentType.isEmpty()) response += "Content-Type: " + reply.contentType + "\r\n";
    for (const auto& [name, value] : reply.headers) response += name + ": " + value + "\r\n";
    // A body "ok" with an announced length of 100 leaves the client waiting for 98 more bytes.
    if (reply.announcedLength) {
        response += "Content-Length: " + QByteArray::number(*reply.announcedLength) + "\r\n";
    } else if (reply.endless) {
        // No length: the answer runs until one side closes the connection.
        response += "Connection: close\r\n";
    } else {
        response += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    }
    response += "\r\n" + reply.body;
    // Becomes null if the socket is deleted during the delay, and the answer is then dropped.
    QPointer<QTcpSocket> guard(socket);
    auto start = [this, guard, response, endless = reply.endless, dripMs = reply.dripMs] {
        if (!guard) return;
        send(guard, response);
        if (endless) stream(guard, dripMs);
    };
    // Without a delay the answer is written before the next buffered request is parsed, which
    // keeps answers in order. A delayed one can be overtaken by a later request on the same
    // connection.
    if (reply.delayMs == 0) {
        start();
    } else {
        QTimer::singleShot(reply.delayMs, this, start);
    }
}

void FakeHttpServer::send(QTcpSocket* socket, const QByteArray& data) {
    const qint64 written = socket->write(data);
    // Counts what the socket accepted for sending, which the client may not have received yet; a
    // failed write returns -1 and adds nothing.
    if (written > 0) m_bytesSent += written;
}

void FakeHttpServer::stream(QTcpSocket* socket, int dripMs) {
    if (dripMs > 0) {
        // Owned by the socket, so the dripping ends when the socket is deleted.
        auto* timer = new QTimer(socket);
        connect(timer, &QTimer::timeout, socket, [this, socket] { send(socket, "a"); });
        timer->start(dripMs);
        return;
    }
    // Keeps a little queued ahead of the socket: as fast as the client reads, no faster,
    // so an endless answer costs this process no memory either.
    static const QByteArray chunk(64 * 1024, 'a');
    // Refills while fewer than 262144 bytes (4 chunks of 65536) are queued: at 200000 one more
    // chunk makes 265536 and the loop stops. Each bytesWritten signal runs it again.
    const auto topUp = [this, socket] {
        while (socket->state() == QAbstractSocket::ConnectedState &&
               socket->bytesToWrite() < 4 * chunk.size()) {
            send(socket, chunk);
        }
    };
    connect(socket, &QTcpSocket::bytesWritten, socket, topUp);
    topUp();
}
