#pragma once

#include "fake_http_server.h"
#include "service/api/model/api_model.h"

#include <QByteArray>
#include <QObject>
#include <QString>

/// A fake of the feature-flag service on 127.0.0.1: answers GET
/// /configuration-files/<SDK key>/config_v6.json with a config_v6 document built from a
/// settings map, and any other path with 404 (as the service does for a wrong key).
/// Every request is recorded by the underlying FakeHttpServer.
///
/// With an ETag set, answers carry it and a request whose If-None-Match matches it gets
/// 304 Not Modified; the answer can be switched at any time to a bare status, a raw
/// body or silence.
class FakeFlagServer : public QObject {
    Q_OBJECT

public:
    explicit FakeFlagServer(QString sdkKey, QObject* parent = nullptr);

    bool start() { return m_http.start(); }
    [[nodiscard]] QString baseUrl() const { return m_http.baseUrl(); }
    [[nodiscard]] FakeHttpServer& http() { return m_http; }
    /// "/configuration-files/<SDK key>/config_v6.json"
    [[nodiscard]] QString configPath() const;
    /// Requests that reached the config path.
    [[nodiscard]] QList<FakeHttpServer::Request> configRequests() const {
        return m_http.requestsTo(configPath());
    }

    /// Serves the settings map "f" (key -> setting object); preferences point at this
    /// server with no redirect unless `setPreferences` said otherwise.
    void serveSettings(Json settings);
    /// Preferences "p" of the next answers: endpoint base "u" and redirect mode "r".
    void setPreferences(QString baseUrl, int redirect);
    /// ETag of the current document; empty turns ETags and 304 answers off.
    void setEtag(QByteArray etag) { m_etag = std::move(etag); }
    /// Answers with this status and body instead of a document.
    void serveRaw(int status, QByteArray body, QByteArray contentType = "application/json");
    /// Accepts requests and never answers them.
    void goSilent();
    /// Answers every request with exactly this (an endless or dripping answer, a lying
    /// length), as the underlying FakeHttpServer sends it.
    void serveReply(FakeHttpServer::Reply reply);

    /// A text setting as config_v6 writes it.
    [[nodiscard]] static Json textSetting(const QString& value);
    /// A boolean setting as config_v6 writes it.
    [[nodiscard]] static Json boolSetting(bool value);

private:
    enum class Mode { Settings, Raw, Silent, Custom };

    void prepareAnswer(const FakeHttpServer::Request& request);
    [[nodiscard]] QByteArray document() const;

    FakeHttpServer m_http;
    QString m_sdkKey;
    Mode m_mode = Mode::Settings;
    Json m_settings = Json::object();
    std::optional<QString> m_preferredBaseUrl;
    int m_redirect = 0;
    QByteArray m_etag;
    int m_rawStatus = 200;
    QByteArray m_rawBody;
    QByteArray m_rawContentType;
    FakeHttpServer::Reply m_custom;
};
