#include "service/xray/connection_check.h"

#include <QCoroNetworkReply>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace {

constexpr int kNoContent = 204;

QString causeOf(const QNetworkReply& reply) {
    switch (reply.error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::ProxyConnectionRefusedError:
            return QStringLiteral("the connection was refused");
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionClosedError:
            return QStringLiteral("the connection was closed without an answer");
        default:
            return reply.errorString();
    }
}

}  // namespace

ConnectionCheck::ConnectionCheck(QUrl address, QString proxyHost, quint16 proxyPort,
                                 std::chrono::milliseconds timeout)
    : m_address(std::move(address)),
      m_proxyHost(std::move(proxyHost)),
      m_proxyPort(proxyPort),
      m_timeout(timeout) {}

QCoro::Task<CheckOutcome> ConnectionCheck::run() {
    // Everything the check needs is its own: whoever started it may be gone before it ends.
    const QUrl address = m_address;
    const std::chrono::milliseconds timeout = m_timeout;
    // A manager of its own each time, so that no connection of an earlier check is reused: it
    // may have led to a core that has been stopped since.
    QNetworkAccessManager network;
    network.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, m_proxyHost, m_proxyPort));
    QNetworkRequest request(address);
    // A redirect is an answer other than 204, not a road to follow.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setRawHeader("Connection", "close");

    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<QNetworkReply> reply(network.get(request));
    const bool finished = co_await qCoro(reply.get()).waitForFinished(timeout);
    CheckOutcome outcome;
    outcome.roundTrip = std::chrono::milliseconds(clock.elapsed());
    if (!finished) {
        reply->abort();
        outcome.cause = QStringLiteral("no answer within %1 ms").arg(timeout.count());
        co_return outcome;
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid()) {
        outcome.works = status.toInt() == kNoContent;
        if (!outcome.works)
            outcome.cause = QStringLiteral("the answer was status %1, not 204").arg(status.toInt());
        co_return outcome;
    }
    outcome.cause = causeOf(*reply);
    co_return outcome;
}
