/*
 * Answers sign-in, profile, location, connection and payment requests over HTTP with sample data,
 * and prints one log line per request. Sign-in checks an MD5 proof and stores a session under a
 * new token; the profile, location list, connect and payment handlers look that token up in the
 * query and answer 401 without it. The payment page and the connection check need no token.
 * Handlers run inside a wrapper that times and logs them, and they pass it remarks through `note`.
 * `listen` has to succeed before payments are asked for, because the payment answer builds its
 * link from the port stored there.
 */
#include "dev_backend.h"

#include "build_settings.h"
#include "sample_data.h"

#include <QCryptographicHash>
#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTextStream>
#include <QThread>
#include <QUrlQuery>

#include <array>
#include <cstdio>

namespace devbackend {

namespace {

using Status = QHttpServerResponse::StatusCode;

QHttpServerResponse jsonAnswer(const Json& body, Status status = Status::Ok) {
    return QHttpServerResponse(QByteArrayLiteral("application/json"), QByteArray::fromStdString(body.dump()),
                               status);
}

// Uses one text twice: as `detail` for the client and, through `note`, as the remark that ends the
// request's log line.
QHttpServerResponse failure(Status status, const QString& detail, QString& note) {
    note = detail;
    Json body;
    body["detail"] = detail.toStdString();
    return jsonAnswer(body, status);
}

// A missing item gives an empty string, the same as an item without a value, so callers treat both
// alike. Percent codes are decoded, but a plus sign stays a plus, as QUrlQuery does not read it as
// a space.
QString queryValue(const QHttpServerRequest& request, const QString& name) {
    return request.query().queryItemValue(name, QUrl::FullyDecoded);
}

/// 32 random bytes as hex: unguessable, and safe in a query string as it stands.
QByteArray newToken() {
    std::array<quint32, 8> words{};
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    // The length is passed explicitly because random bytes may include zeros, which would end a C
    // string early. 8 words of 4 bytes make 32 bytes, so the token has 64 hex characters.
    return QByteArray(reinterpret_cast<const char*>(words.data()), sizeof words).toHex();
}

QString methodName(QHttpServerRequest::Method method) {
    switch (method) {
        case QHttpServerRequest::Method::Get:
            return QStringLiteral("GET");
        case QHttpServerRequest::Method::Post:
            return QStringLiteral("POST");
        case QHttpServerRequest::Method::Put:
            return QStringLiteral("PUT");
        case QHttpServerRequest::Method::Delete:
            return QStringLiteral("DELETE");
        case QHttpServerRequest::Method::Head:
            return QStringLiteral("HEAD");
        case QHttpServerRequest::Method::Options:
            return QStringLiteral("OPTIONS");
        case QHttpServerRequest::Method::Patch:
            return QStringLiteral("PATCH");
        // Reached by methods such as CONNECT or TRACE; the log line still gets a word in the
        // method's place.
        default:
            return QStringLiteral("OTHER");
    }
}

/// The query as it may be logged: every item but the token, decoded.
QString loggableQuery(const QHttpServerRequest& request) {
    QStringList parts;
    const auto items = request.query().queryItems(QUrl::FullyDecoded);
    for (const auto& [key, value] : items) {
        // Keys are compared after decoding, so a token item whose key was written with percent
        // codes is left out of the log as well.
        if (key == QLatin1String("token")) continue;
        parts << key + QLatin1Char('=') + value;
    }
    return parts.join(QLatin1Char(' '));
}

// Builds lines such as `POST /config/connect location=x -> 404 (0.12 ms): unknown location`. Query
// and note are appended outside the `arg` calls, so a `%1` in either is printed as it stands.
void logLine(const QHttpServerRequest& request, int status, double milliseconds, const QString& note) {
    QString line = methodName(request.method()) + QLatin1Char(' ') + request.url().path();
    const QString query = loggableQuery(request);
    if (!query.isEmpty()) line += QLatin1Char(' ') + query;
    line += QStringLiteral(" -> %1 (%2 ms)").arg(status).arg(milliseconds, 0, 'f', 2);
    if (!note.isEmpty()) line += QStringLiteral(": ") + note;
    std::printf("%s\n", line.toUtf8().constData());
    // Output to a pipe or file is buffered in blocks; without the flush, a process reading the log
    // would see lines late.
    std::fflush(stdout);
}

QString htmlEscaped(const QString& text) {
    return text.toHtmlEscaped();
}

}  // namespace

DevBackend::DevBackend(QObject* parent) : QObject(parent) {
    _route("/auth/users/tokens", int(QHttpServerRequest::Method::Post), &DevBackend::_onSignIn);
    _route("/auth/users/me", int(QHttpServerRequest::Method::Post), &DevBackend::_onProfile);
    _route("/location/list", int(QHttpServerRequest::Method::Post), &DevBackend::_onLocationList);
    _route("/config/connect", int(QHttpServerRequest::Method::Post), &DevBackend::_onConnect);
    _route("/payment/", int(QHttpServerRequest::Method::Post), &DevBackend::_onPayment);
    _route("/pay", int(QHttpServerRequest::Method::Get), &DevBackend::_onPaymentPage);
    // What the client fetches through its own listener to tell that traffic flows.
    _route("/generate_204", int(QHttpServerRequest::Method::Get), &DevBackend::_onConnectionCheck);
    // Also takes a known path asked with the wrong method, such as GET on /config/connect. These
    // requests bypass the wrapper of `_route`, so the handler logs them itself, with 0 as the
    // time.
    m_server.setMissingHandler([](const QHttpServerRequest& request, QHttpServerResponder&& responder) {
        logLine(request, 404, 0, QStringLiteral("no such route"));
        Json body;
        body["detail"] = "not found";
        responder.write(QByteArray::fromStdString(body.dump()), QByteArrayLiteral("application/json"),
                        QHttpServerResponder::StatusCode::NotFound);
    });
}

// Wraps the handler so that each request gets its own timer and an empty note. The line is logged
// after the handler returns, so the time includes any configured delay: 1,234,567 ns is printed as
// 1.23 ms.
void DevBackend::_route(const char* path, int method, Handler handler) {
    m_server.route(QString::fromLatin1(path), QHttpServerRequest::Method(method),
                   [this, handler](const QHttpServerRequest& request) {
                       QElapsedTimer timer;
                       timer.start();
                       QString note;
                       QHttpServerResponse response = (this->*handler)(request, note);
                       logLine(request, int(response.statusCode()), double(timer.nsecsElapsed()) / 1e6, note);
                       return response;
                   });
}

// On failure the error text is read before the listener is deleted, and the null pointer leaves
// the object ready for another attempt. `error` may be null.
bool DevBackend::listen(const QHostAddress& address, quint16 port, QString* error) {
    m_listener = new QTcpServer(this);
    if (!m_listener->listen(address, port)) {
        if (error) *error = m_listener->errorString();
        delete m_listener;
        m_listener = nullptr;
        return false;
    }
    // Read back from the listener instead of copied from `port`: with port 0 the system picks a
    // free one, and the payment link needs the real number.
    m_port = m_listener->serverPort();
    m_server.bind(m_listener);
    return true;
}

// Returns null for an unknown or missing token. The pointer leads into `m_sessions`, so use it
// before the next sign-in inserts an entry.
const DevBackend::Session* DevBackend::_session(const QHttpServerRequest& request) const {
    const auto found = m_sessions.constFind(queryValue(request, QStringLiteral("token")).toUtf8());
    return found == m_sessions.cend() ? nullptr : &found.value();
}

QHttpServerResponse DevBackend::_onSignIn(const QHttpServerRequest& request, QString& note) {
    // With exceptions switched off, malformed text yields a discarded value, which is no object
    // either; bad JSON and, say, an array therefore get the same 400.
    const Json body = Json::parse(request.body().toStdString(), nullptr, false);
    if (!body.is_object())
        return failure(Status::BadRequest, QStringLiteral("the body is not a JSON object"), note);
    // This check must come before the `get<std::string>()` calls below, which throw on a member of
    // another type. `build_app` has to be present but is not used further.
    for (const char* member : {"user_id", "platform", "deviceOS", "deviceName", "build_app"}) {
        if (!body.contains(member) || !body[member].is_string()) {
            return failure(Status::BadRequest,
                           QStringLiteral("the text member %1 is missing").arg(QLatin1String(member)), note);
        }
    }
    // A missing header is empty and fails the shape test. Upper-case digits are refused too, since
    // the proof is later compared with `toHex()` output, which is lower-case. A malformed hash
    // gives 400, a well-formed but wrong one 403.
    const QByteArray hash = request.value(QByteArrayLiteral("hash"));
    static const QRegularExpression hashShape(QStringLiteral("^[0-9a-f]{32}$"));
    if (!hashShape.match(QString::fromLatin1(hash)).hasMatch()) {
        return failure(Status::BadRequest, QStringLiteral("the hash header is not 32 lower-case hex digits"),
                       note);
    }
    // The proof: MD5 of machine id, platform, device name and the shared salt (the OS text is
    // not part of it).
    const std::string proof = body["user_id"].get<std::string>() + body["platform"].get<std::string>() +
                              body["deviceName"].get<std::string>() + settings::signInSalt;
    // The parts are joined without separators, so their order matters: `m1`, `linux` and `PC` are
    // hashed as `m1linuxPC` followed by the salt.
    if (QCryptographicHash::hash(QByteArray::fromStdString(proof), QCryptographicHash::Md5).toHex() != hash) {
        return failure(Status::Forbidden, QStringLiteral("the hash does not match"), note);
    }

    const QString machineId = QString::fromStdString(body["user_id"].get<std::string>());
    // Derived from the machine id alone, so a machine keeps its account across sign-ins and
    // restarts. For the id `abc`, whose MD5 starts with 900150983cd2, the account is
    // `KV-90015098`.
    const QString accountId =
        QStringLiteral("KV-") +
        QString::fromLatin1(
            QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Md5).toHex().left(8))
            .toUpper();
    const QByteArray token = newToken();
    // Each sign-in adds an entry under a fresh token; earlier tokens of the same machine keep
    // working.
    m_sessions.insert(token, Session{machineId, accountId});
    // The device's own texts too: the end-to-end tests check what the client read from the system.
    note = QStringLiteral("signed in %1 (%2, \"%3\", \"%4\")")
               .arg(accountId, QString::fromStdString(body["platform"].get<std::string>()),
                    QString::fromStdString(body["deviceName"].get<std::string>()),
                    QString::fromStdString(body["deviceOS"].get<std::string>()));
    Json answer;
    answer["access_token"] = token.toStdString();
    return jsonAnswer(answer);
}

QHttpServerResponse DevBackend::_onProfile(const QHttpServerRequest& request, QString& note) {
    const Session* session = _session(request);
    if (!session) return failure(Status::Unauthorized, QStringLiteral("unknown token"), note);
    return jsonAnswer(premiumProfile(session->accountId));
}

QHttpServerResponse DevBackend::_onLocationList(const QHttpServerRequest& request, QString& note) {
    if (!_session(request)) return failure(Status::Unauthorized, QStringLiteral("unknown token"), note);
    return jsonAnswer(locationList());
}

QHttpServerResponse DevBackend::_onConnect(const QHttpServerRequest& request, QString& note) {
    // The wait comes before the checks, so refusals are delayed as much as successes.
    if (m_connectDelayMs > 0) QThread::msleep(static_cast<unsigned long>(m_connectDelayMs));
    if (!_session(request)) return failure(Status::Unauthorized, QStringLiteral("unknown token"), note);
    // A request without a location looks up the empty string. The result is tested before it is
    // dereferenced, and an unmatched location becomes a 404.
    const auto config = connectionFor(queryValue(request, QStringLiteral("location")));
    if (!config) return failure(Status::NotFound, QStringLiteral("unknown location"), note);
    Json answer;
    answer["config"] = *config;
    return jsonAnswer(answer);
}

QHttpServerResponse DevBackend::_onPayment(const QHttpServerRequest& request, QString& note) {
    // Like the connect delay, this holds the whole backend: requests behind it wait too.
    if (m_paymentDelayMs > 0) QThread::msleep(static_cast<unsigned long>(m_paymentDelayMs));
    if (!_session(request)) return failure(Status::Unauthorized, QStringLiteral("unknown token"), note);
    const QString tariff = queryValue(request, QStringLiteral("tariff"));
    const QString period = queryValue(request, QStringLiteral("period"));
    if (tariff != QLatin1String("premium"))
        return failure(Status::BadRequest, QStringLiteral("unknown tariff"), note);
    // Only a listed period gets past this point and into the link below, and the payment page
    // checks against the same list.
    if (!paymentPeriods().contains(period))
        return failure(Status::BadRequest, QStringLiteral("unknown period"), note);
    // Asks only for an at sign; a missing email is empty and fails here too.
    if (!queryValue(request, QStringLiteral("email")).contains(QLatin1Char('@'))) {
        return failure(Status::BadRequest, QStringLiteral("the email is missing"), note);
    }
    Json answer;
    // The link carries no token, so a browser can open the page without the client's session.
    answer["url"] = QStringLiteral("http://%1:%2/pay?tariff=premium&period=%3")
                        .arg(QLatin1String(settings::loopbackHost), QString::number(m_port), period)
                        .toStdString();
    return jsonAnswer(answer);
}

QHttpServerResponse DevBackend::_onPaymentPage(const QHttpServerRequest& request, QString& note) {
    const QString period = queryValue(request, QStringLiteral("period"));
    // Checked again because the page can be opened with any query. The refusal is plain text for a
    // browser, so the note is set here instead of through `failure`, which answers in JSON.
    if (!paymentPeriods().contains(period)) {
        note = QStringLiteral("unknown period");
        return QHttpServerResponse(QByteArrayLiteral("text/plain; charset=utf-8"),
                                   QByteArrayLiteral("unknown period\n"), Status::BadRequest);
    }
    const QString page =
        QStringLiteral(
            "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Оплата</title></head>"
            "<body style=\"font-family:sans-serif;max-width:32em;margin:3em auto\">"
            "<h1>%1: оплата</h1><p>Тариф «Премиум», срок: %2.</p>"
            "<p>Это страница локального сервера для разработки: оплата здесь не проводится.</p>"
            "</body></html>")
            .arg(htmlEscaped(QString::fromUtf8(settings::productName)), htmlEscaped(periodLabel(period)));
    return QHttpServerResponse(QByteArrayLiteral("text/html; charset=utf-8"), page.toUtf8());
}

QHttpServerResponse DevBackend::_onConnectionCheck(const QHttpServerRequest&, QString& note) {
    // Only exactly 204 gives the empty answer; even a 200 goes on to the page below.
    if (m_checkStatus == 204) return QHttpServerResponse(QHttpServerResponder::StatusCode::NoContent);
    // Anything else stands for a server that answers with a page of its own.
    note = QStringLiteral("answered like a decoy site");
    return QHttpServerResponse(QByteArrayLiteral("text/html"),
                               QByteArrayLiteral("<html><body>Welcome</body></html>"),
                               QHttpServerResponder::StatusCode(m_checkStatus));
}

}  // namespace devbackend
