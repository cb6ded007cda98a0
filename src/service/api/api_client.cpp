#include "service/api/api_client.h"

#include "service/transfer/bounded_answer.h"
#include "service/transfer/environment_proxy_factory.h"
#include "service/transfer/server_text.h"

#include <QCoroNetworkReply>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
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
    if (!reason.isEmpty()) text += u' ' + serverExcerpt(reason);
    return text;
}

QString sizeText(qint64 bytes) {
    if (bytes % (1024 * 1024) == 0) return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes % 1024 == 0) return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

QString limitText(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0) return QStringLiteral("%1 s").arg(limit.count() / 1000);
    return QStringLiteral("%1 ms").arg(limit.count());
}

/// The HTTP stack's own error texts may quote the whole request URL, and the query holds
/// the access token: every form of it is cut out before the text goes anywhere.
QString withoutQuery(QString text, const QUrl& url) {
    if (!url.hasQuery()) return text;
    const QUrl bare = url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment);
    for (const QUrl::ComponentFormattingOptions format :
         {QUrl::ComponentFormattingOptions(QUrl::FullyEncoded),
          QUrl::ComponentFormattingOptions(QUrl::PrettyDecoded),
          QUrl::ComponentFormattingOptions(QUrl::FullyDecoded)}) {
        text.replace(url.toString(format), bare.toString(format));
        const QString query = url.query(format);
        if (!query.isEmpty()) text.replace(query, QStringLiteral("…"));
    }
    text.replace(url.toDisplayString(), bare.toDisplayString());
    return text;
}

/// Keeps no cookie: every request starts from nothing, whatever the backend sets.
class NoCookieJar : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    [[nodiscard]] QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

}  // namespace

ApiClient::ApiClient(QString baseUrl, QObject* parent)
    : ApiClient(std::move(baseUrl), ApiClientOptions(), parent) {}

ApiClient::ApiClient(QString baseUrl, ApiClientOptions options, QObject* parent)
    : QObject(parent),
      m_baseUrl(std::move(baseUrl)),
      m_options(options),
      m_network(new QNetworkAccessManager(this)) {
    m_network->setProxyFactory(new EnvironmentProxyFactory());
    m_network->setCookieJar(new NoCookieJar(m_network));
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

QCoro::Task<HttpResponse> ApiClient::post(QString pathAndQuery, std::optional<Json> body,
                                          HttpHeaders headers) {
    const QUrl url(joinUrl(m_baseUrl, pathAndQuery), QUrl::TolerantMode);
    QNetworkRequest request(url);
    // Restarted by every byte that moves; only a transfer that stalls this long fails.
    request.setTransferTimeout(static_cast<int>(m_options.transferLimit.count()));
    request.setRawHeader("content-type", "application/json");
    for (const auto& [name, value] : headers) request.setRawHeader(name.toLower(), value);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);

    QByteArray data;
    if (body) data = QByteArray::fromStdString(body->dump());

    // The steps below run inside the reply's own finished() signal, so the reply must
    // outlive it: deleted later, never on the spot.
    std::unique_ptr<QNetworkReply, DeleteLater> reply(m_network->post(request, data));
    auto* guard = new BoundedAnswer(reply.get(), maxAnswerSize,
                                    QDeadlineTimer(m_options.overallLimit, Qt::PreciseTimer));
    co_await reply.get();

    const auto tooLarge = [] {
        return HttpError(
            QStringLiteral("The backend's answer is larger than %1").arg(sizeText(maxAnswerSize)));
    };
    switch (guard->stop()) {
        case BoundedAnswer::Stop::TooLarge:
            throw tooLarge();
        case BoundedAnswer::Stop::Deadline:
            throw HttpError(QStringLiteral("The backend's answer did not arrive within %1")
                                .arg(limitText(m_options.overallLimit)));
        case BoundedAnswer::Stop::None:
            break;
    }
    // Nothing but the guard and the transfer limit aborts a reply, so a cancelled one that
    // the guard did not stop is one that hit the transfer limit.
    if (reply->error() == QNetworkReply::OperationCanceledError ||
        reply->error() == QNetworkReply::TimeoutError) {
        throw HttpError(
            QStringLiteral("No progress from the backend for %1").arg(limitText(m_options.transferLimit)));
    }

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const int status = statusAttribute.isValid() ? statusAttribute.toInt() : 0;
    if (status < 200 || status > 299) {
        if (status != 0) {
            throw HttpError(statusDescription(
                status, reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray()));
        }
        throw HttpError(serverExcerpt(withoutQuery(reply->errorString(), url)));
    }
    // A 2xx answer whose transfer broke off is still a broken transfer.
    if (reply->error() != QNetworkReply::NoError && reply->error() < QNetworkReply::ContentAccessDenied) {
        throw HttpError(serverExcerpt(withoutQuery(reply->errorString(), url)));
    }

    HttpResponse response;
    response.status = status;
    const QByteArray bytes = guard->takeBody();
    // The guard may find the last piece too large only now, once the reply has finished.
    if (guard->stop() == BoundedAnswer::Stop::TooLarge) throw tooLarge();
    if (bytes.isEmpty()) co_return response;
    if (isJsonMediaType(reply->rawHeader("content-type"))) {
        try {
            response.body = Json::parse(bytes.toStdString());
        } catch (const Json::exception& error) {
            response.decodeError = QStringLiteral("Invalid JSON in the answer: %1").arg(jsonErrorText(error));
        }
    } else {
        response.body = QString::fromUtf8(bytes);
    }
    co_return response;
}

QString generateMd5(const QString& text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}
