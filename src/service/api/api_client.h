#pragma once

#include "common/app_error.h"
#include "service/api/model/api_model.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPair>

#include <chrono>
#include <optional>
#include <variant>

class QNetworkAccessManager;

/// The HTTP client's own failure: no connection, a name or TLS failure, a status
/// outside 200-299 or a broken transfer. Carries the client's description of it.
class HttpError : public AppError {
public:
    using AppError::AppError;
};

/// What the transfer hands back for a status from 200 to 299.
struct HttpResponse {
    int status = 0;
    /// JSON for JSON media types, plain text otherwise, nothing for an empty body.
    std::variant<std::monostate, Json, QString> body;
    /// Why a JSON answer could not be decoded (the body is then empty). Kept here rather
    /// than raised, so that the caller judges the status first.
    std::optional<QString> decodeError;
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

/// How the backend client waits.
struct ApiClientOptions {
    /// A request that moves no byte for this long fails: a backend that accepts the
    /// connection and then stays silent must not leave a screen waiting for ever.
    std::chrono::milliseconds transferLimit{30000};
    /// A request still running this long after it started fails, however steadily its
    /// answer trickles in: a server dripping one byte at a time must not keep a screen
    /// waiting for ever either.
    std::chrono::milliseconds overallLimit{60000};
};

/// The client's only gateway to its backend, bound once to a base URL.
///
/// Requests connect directly: the OS proxy settings (which the client itself points at
/// the local core while connected) are never used; only the conventional proxy
/// environment variables are. No cookies are kept, so each request starts from nothing.
/// A request without progress for the transfer limit fails, as does one still running at
/// the overall limit, or one whose answer grows past `maxAnswerSize`; nothing is retried.
class ApiClient : public QObject {
    Q_OBJECT

public:
    explicit ApiClient(QString baseUrl, QObject* parent = nullptr);
    ApiClient(QString baseUrl, ApiClientOptions options, QObject* parent = nullptr);
    ~ApiClient() override;

    [[nodiscard]] const QString& baseUrl() const { return m_baseUrl; }
    [[nodiscard]] std::chrono::milliseconds transferLimit() const { return m_options.transferLimit; }
    [[nodiscard]] std::chrono::milliseconds overallLimit() const { return m_options.overallLimit; }

    /// The largest answer taken in: records are a few kB, so anything near this is not one.
    /// An answer announced or found larger fails as soon as that is known.
    static constexpr qint64 maxAnswerSize = 1024 * 1024;

    /// The base URL followed by the path and query; when the result holds ":/" exactly
    /// once, every "//" after it becomes "/".
    [[nodiscard]] static QString joinUrl(const QString& baseUrl, const QString& pathAndQuery);

    /// POSTs to the base URL joined with `pathAndQuery`, with `content-type:
    /// application/json` and any extra headers (names sent in lower case). A body is
    /// written as compact UTF-8 JSON. Raises HttpError outside 200-299, when the transfer
    /// limit passes without progress, at the overall limit, and for an answer larger than
    /// `maxAnswerSize`; a JSON answer that cannot be decoded is reported in `decodeError`.
    /// No error text holds the request's query, nor more than an excerpt of the answer.
    QCoro::Task<HttpResponse> post(QString pathAndQuery, std::optional<Json> body = std::nullopt,
                                   HttpHeaders headers = {});

    // The backend's five operations. Each fails with "Failed to ..." messages: the plain
    // message for a 2xx other than 200, the plain message + ": " + the HTTP client's
    // description for its own errors, and anything else (bad answers, device identity)
    // unwrapped.
    QCoro::Task<AuthToken> authenticate();
    QCoro::Task<UserProfile> fetchUserProfile(QString token);
    QCoro::Task<LocationList> fetchLocationList(QString token);
    QCoro::Task<ConfigLocation> fetchLocationToConnect(QString token, QString location);
    QCoro::Task<PaymentLink> fetchPaymentLink(QString period, QString token);

private:
    QString m_baseUrl;
    ApiClientOptions m_options;
    QNetworkAccessManager* m_network;
};

/// MD5 of the text's UTF-8 bytes as 32 lower-case hexadecimal digits.
[[nodiscard]] QString generateMd5(const QString& text);
