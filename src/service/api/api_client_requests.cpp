// The backend's five operations, built on the one transfer of ApiClient.

#include "build_settings.h"
#include "common/app_log.h"
#include "service/api/api_client.h"
#include "service/device_uuid/device_info.h"

#include <QUrl>

namespace {

/// Sent as `platform` at sign-in and hashed with the device identity.
const QString platformText = QStringLiteral("windows");
const QString appBuildText = QString::fromLatin1(settings::version);
const QString tariffText = QStringLiteral("premium");

/// A query value with everything but RFC 3986's unreserved characters percent-encoded,
/// so that a token holding "&", "=", "+" or a space reaches the backend as it is instead
/// of splitting or changing the query.
QString queryValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

/// Whether a failure text may quote a piece of the answer.
enum class Quoting {
    Allowed,
    /// The sign-in's answer carries the access token, and one that cannot be read gives no
    /// token to register as a secret of the log: nothing of it is quoted.
    Nothing,
};

/// The JSON value of a 200 answer; a text or empty answer cannot become a record.
Json answerJson(HttpResponse response, Quoting quoting) {
    if (response.decodeError) {
        if (quoting == Quoting::Nothing)
            throw AppError(
                QStringLiteral("Invalid JSON in the answer (not quoted: it carries the access token)"));
        throw AppError(*response.decodeError);
    }
    if (auto* json = std::get_if<Json>(&response.body)) return std::move(*json);
    if (std::holds_alternative<QString>(response.body)) {
        throw AppError(QStringLiteral("Format error: the answer is not JSON"));
    }
    throw AppError(QStringLiteral("Format error: the answer is empty"));
}

/// Sends one request and hands back the JSON of a 200 answer. The HTTP client's own
/// failures get the operation's message in front of their description; another 2xx
/// status fails with the message alone. Everything else passes through as it is.
QCoro::Task<Json> send(ApiClient* client, QString failureMessage, QString pathAndQuery,
                       std::optional<Json> body = std::nullopt, HttpHeaders headers = {},
                       Quoting quoting = Quoting::Allowed) {
    HttpResponse response;
    try {
        response = co_await client->post(std::move(pathAndQuery), std::move(body), std::move(headers));
    } catch (const HttpError& error) {
        throw AppError(failureMessage + QStringLiteral(": ") + error.message());
    }
    if (response.status != 200) throw AppError(failureMessage);
    co_return answerJson(std::move(response), quoting);
}

}  // namespace

QCoro::Task<AuthToken> ApiClient::authenticate() {
    // One read after the other, each through its own DeviceInfo; a failure here is the
    // device's, not the backend's, and passes through as it is.
    DeviceInfo idReader;
    const QString machineId = idReader.getUniqueDeviceID();
    DeviceInfo osReader;
    const QString deviceOS = osReader.getDeviceOS();
    DeviceInfo nameReader;
    const QString deviceName = nameReader.getDeviceName();

    Json body = Json::object();
    body["user_id"] = machineId.toStdString();
    body["platform"] = platformText.toStdString();
    body["deviceOS"] = deviceOS.toStdString();
    body["deviceName"] = deviceName.toStdString();
    body["build_app"] = appBuildText.toStdString();

    // The OS text is deliberately not part of the proof.
    const QString hash =
        generateMd5(machineId + platformText + deviceName + QString::fromUtf8(settings::signInSalt));
    addLastingLogSecret(hash);  // it signs in as well as the machine id it is made of
    HttpHeaders headers;
    headers.append(qMakePair(QByteArrayLiteral("hash"), hash.toLatin1()));

    const Json answer =
        co_await send(this, QStringLiteral("Failed to authenticate"), QStringLiteral("/auth/users/tokens"),
                      std::move(body), std::move(headers), Quoting::Nothing);
    AuthToken token = AuthToken::fromJson(answer);
    // It signs in for as long as it is good: no line may quote it, whoever writes it (a
    // later answer's excerpt that echoes it among them).
    addLastingLogSecret(token.accessToken());
    co_return token;
}

QCoro::Task<UserProfile> ApiClient::fetchUserProfile(QString token) {
    const Json answer = co_await send(this, QStringLiteral("Failed to fetch user profile"),
                                      QStringLiteral("/auth/users/me?token=") + queryValue(token));
    co_return UserProfile::fromJson(answer);
}

QCoro::Task<LocationList> ApiClient::fetchLocationList(QString token) {
    const Json answer = co_await send(this, QStringLiteral("Failed to fetch location list"),
                                      QStringLiteral("/location/list?token=") + queryValue(token));
    co_return LocationList::fromJson(answer);
}

QCoro::Task<ConfigLocation> ApiClient::fetchLocationToConnect(QString token, QString location) {
    const QString pathAndQuery = QStringLiteral("/config/connect?token=") + queryValue(token) +
                                 QStringLiteral("&location=") + queryValue(location);
    const Json answer = co_await send(this, QStringLiteral("Failed to fetch location"), pathAndQuery);
    // The parameters stand under "config"; at the top level they are not accepted.
    if (!answer.is_object())
        throw AppError(QStringLiteral("Type error: the connect answer must be a JSON object"));
    const auto config = answer.find("config");
    if (config == answer.end() || !config->is_object()) {
        throw AppError(QStringLiteral("Type error: 'config' must be an object"));
    }
    co_return ConfigLocation::fromJson(*config);
}

QCoro::Task<PaymentLink> ApiClient::fetchPaymentLink(QString period, QString token) {
    // Only the period comes from the caller; the tariff and the contact address are fixed.
    const QString pathAndQuery = QStringLiteral("/payment/?token=") + queryValue(token) +
                                 QStringLiteral("&tariff=") + queryValue(tariffText) +
                                 QStringLiteral("&period=") + queryValue(period) + QStringLiteral("&email=") +
                                 queryValue(QString::fromUtf8(settings::contactEmail));
    const Json answer = co_await send(this, QStringLiteral("Failed to fetch payment link"), pathAndQuery);
    co_return PaymentLink::fromJson(answer);
}
