/*
 * Plays the flag service by rewriting one HTTP route just before it is read. The setters only
 * store state: a mode and the data that mode answers with. Each incoming request runs
 * prepareAnswer, which turns the state of that moment into a Reply for the config path, so a
 * change made between two requests shows in the second.
 */
#include "fake_flag_server.h"

FakeFlagServer::FakeFlagServer(QString sdkKey, QObject* parent)
    : QObject(parent), m_sdkKey(std::move(sdkKey)) {
    // The HTTP server asks for the route's answer only after announcing the request, so
    // the answer can depend on the request (its If-None-Match) and the current mode.
    connect(&m_http, &FakeHttpServer::requestReceived, this, &FakeFlagServer::prepareAnswer,
            Qt::DirectConnection);
}

QString FakeFlagServer::configPath() const {
    return QStringLiteral("/configuration-files/") + m_sdkKey + QStringLiteral("/config_v6.json");
}

void FakeFlagServer::serveSettings(Json settings) {
    m_settings = std::move(settings);
    m_mode = Mode::Settings;
}

void FakeFlagServer::setPreferences(QString baseUrl, int redirect) {
    m_preferredBaseUrl = std::move(baseUrl);
    m_redirect = redirect;
}

void FakeFlagServer::serveRaw(int status, QByteArray body, QByteArray contentType) {
    m_rawStatus = status;
    m_rawBody = std::move(body);
    m_rawContentType = std::move(contentType);
    m_mode = Mode::Raw;
}

void FakeFlagServer::goSilent() {
    m_mode = Mode::Silent;
}

void FakeFlagServer::serveReply(FakeHttpServer::Reply reply) {
    m_custom = std::move(reply);
    m_mode = Mode::Custom;
}

Json FakeFlagServer::textSetting(const QString& value) {
    return Json{{"t", 1}, {"v", Json{{"s", value.toStdString()}}}};
}

Json FakeFlagServer::boolSetting(bool value) {
    return Json{{"t", 0}, {"v", Json{{"b", value}}}};
}

// Built anew for each full answer, since baseUrl() holds the real port only once the server
// listens. Until setPreferences is called, "u" is this server's own address and "r" is 0.
QByteArray FakeFlagServer::document() const {
    Json preferences = Json::object();
    preferences["u"] = m_preferredBaseUrl.value_or(baseUrl()).toStdString();
    preferences["r"] = m_redirect;
    Json document = Json::object();
    document["p"] = std::move(preferences);
    document["f"] = m_settings;
    return QByteArray::fromStdString(document.dump());
}

void FakeFlagServer::prepareAnswer(const FakeHttpServer::Request& request) {
    FakeHttpServer::Reply reply;
    switch (m_mode) {
        case Mode::Silent:
            reply.delayMs = -1;
            break;
        case Mode::Custom:
            reply = m_custom;
            break;
        case Mode::Raw:
            reply.status = m_rawStatus;
            reply.body = m_rawBody;
            reply.contentType = m_rawContentType;
            break;
        case Mode::Settings:
            // Only a byte-for-byte equal If-None-Match counts: a weak or listed form of the same
            // tag gets the full document. The 304 keeps the empty default body.
            if (!m_etag.isEmpty() && request.header("If-None-Match") == m_etag) {
                reply.status = 304;
                reply.contentType.clear();
            } else {
                reply.body = document();
            }
            if (!m_etag.isEmpty()) reply.headers.append({"ETag", m_etag});
            break;
    }
    m_http.setRoute("GET", configPath(), std::move(reply));
}
