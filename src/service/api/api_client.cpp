#include "api_client.h"

#include "environment_proxy_factory.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <memory>

namespace {

bool isJsonMediaType(const QByteArray& contentType) {
    const QByteArray mediaType = contentType.split(';').first().trimmed().toLower();
    if (mediaType == "application/json" || mediaType == "text/json") return true;
    const qsizetype slash = mediaType.indexOf('/');
    return slash > 0 && mediaType.mid(slash + 1).endsWith("+json");
}

QString statusDescription(int status, const QByteArray& reason) {
    QString text = QStringLiteral("HTTP status %1").arg(status);
    if (!reason.isEmpty()) text += u' ' + QString::fromLatin1(reason);
    return text;
}

}  // namespace

ApiClient::ApiClient(QString baseUrl, QObject* parent)
    : QObject(parent), m_baseUrl(std::move(baseUrl)), m_network(new QNetworkAccessManager(this)) {
    m_network->setProxyFactory(new EnvironmentProxyFactory());
    // Redirects are answers outside 200-299 like any other, not something to follow.
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

ApiClient::~ApiClient() = default;

QString ApiClient::joinUrl(const QString& baseUrl, const QString& pathAndQuery) {
    const QString joined = baseUrl + pathAndQuery;
    const QStringList pieces = joined.split(QStringLiteral(":/"));
    if (pieces.size() != 2) return joined;
    QString rest = pieces[1];
    rest.replace(QStringLiteral("//"), QStringLiteral("/"));
    return pieces[0] + QStringLiteral(":/") + rest;
}

QCoro::Task<HttpResponse> ApiClient::post(QString pathAndQuery, std::optional<Json> body, HttpHeaders headers) {
    QNetworkRequest request(QUrl(joinUrl(m_baseUrl, pathAndQuery), QUrl::TolerantMode));
    request.setRawHeader("content-type", "application/json");
    for (const auto& [name, value] : headers) request.setRawHeader(name.toLower(), value);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QByteArray data;
    if (body) data = QByteArray::fromStdString(body->dump());

    std::unique_ptr<QNetworkReply> reply(co_await m_network->post(request, data));

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    if (status < 200 || status > 299) {
        if (status != 0) {
            throw HttpError(
                statusDescription(status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
        }
        throw HttpError(reply->errorString());
    }
    // A 2xx answer whose transfer broke off is still a broken transfer.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
        throw HttpError(reply->errorString());
    }

    HttpResponse response;
    response.status = status;
    const QByteArray bytes = reply->readAll();
    if (bytes.isEmpty()) co_return response;
    if (isJsonMediaType(reply->rawHeader("content-type"))) {
        try {
            response.body = Json::parse(bytes.toStdString());
        } catch (const Json::exception& error) {
            response.decodeError = QStringLiteral("Invalid JSON in the answer: %1").arg(QString::fromUtf8(error.what()));
        }
    } else {
        response.body = QString::fromUtf8(bytes);
    }
    co_return response;
}

QString generateMd5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}
