#pragma once

#include "common/json.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariantMap>

#include <optional>

// Backend records. Each is an immutable value built by `fromJson` under strict type
// rules: no conversions, absent reads as null, unknown keys are ignored, and the first
// bad member fails the whole record with an error that names its key.

class AuthToken {
public:
    // Leaves the token empty. `fromJson` checks only that the member is a string, so an empty
    // token can come from an answer too.
    AuthToken() = default;
    explicit AuthToken(QString accessToken) : m_accessToken(std::move(accessToken)) {}
    static AuthToken fromJson(const Json& object);

    [[nodiscard]] const QString& accessToken() const { return m_accessToken; }

private:
    QString m_accessToken;
};

// Two signed 64-bit counters, kept as received: nothing here refuses a negative value or a used
// amount above the limit, so code that subtracts one from the other must expect a result below
// zero.
class Config {
public:
    Config() = default;
    Config(qint64 trafficLimit, qint64 usedTraffic)
        : m_trafficLimit(trafficLimit), m_usedTraffic(usedTraffic) {}
    static Config fromJson(const Json& object);

    [[nodiscard]] qint64 trafficLimit() const { return m_trafficLimit; }
    [[nodiscard]] qint64 usedTraffic() const { return m_usedTraffic; }

private:
    qint64 m_trafficLimit = 0;
    qint64 m_usedTraffic = 0;
};

class UserProfile {
public:
    UserProfile() = default;
    UserProfile(QString userId, QString status, std::optional<QString> duration,
                std::optional<QString> endDate, Config config, bool autoRenewal, QDateTime createdAt)
        : m_userId(std::move(userId)),
          m_status(std::move(status)),
          m_duration(std::move(duration)),
          m_endDate(std::move(endDate)),
          m_config(config),
          m_autoRenewal(autoRenewal),
          m_createdAt(std::move(createdAt)) {}
    static UserProfile fromJson(const Json& object);

    // The accessors that return references point into this object; copy the value if it has to
    // outlive the record, above all when the record is a temporary.
    [[nodiscard]] const QString& userId() const { return m_userId; }
    [[nodiscard]] const QString& status() const { return m_status; }
    [[nodiscard]] const std::optional<QString>& duration() const { return m_duration; }
    [[nodiscard]] const std::optional<QString>& endDate() const { return m_endDate; }
    [[nodiscard]] const Config& config() const { return m_config; }
    [[nodiscard]] bool autoRenewal() const { return m_autoRenewal; }
    [[nodiscard]] const QDateTime& createdAt() const { return m_createdAt; }

private:
    QString m_userId;
    QString m_status;
    std::optional<QString> m_duration;
    // Kept as the text the backend sent, unlike `m_createdAt`, so a malformed end date does not
    // fail the profile. Being nullopt means the member was absent or null, which differs from an
    // empty text.
    std::optional<QString> m_endDate;
    Config m_config;
    bool m_autoRenewal = false;
    // An invalid QDateTime in a default-constructed profile. After `fromJson` it is in UTC if the
    // text carried a zone and in local time otherwise.
    QDateTime m_createdAt;
};

class Location {
public:
    Location() = default;
    Location(QString name, QString country, QString flag, qint64 ping)
        : m_name(std::move(name)), m_country(std::move(country)), m_flag(std::move(flag)), m_ping(ping) {}
    static Location fromJson(const Json& object);
    [[nodiscard]] Json toJson() const;
    /// The members under their JSON keys, for the screens.
    [[nodiscard]] QVariantMap toVariantMap() const;

    [[nodiscard]] const QString& name() const { return m_name; }
    [[nodiscard]] const QString& country() const { return m_country; }
    [[nodiscard]] const QString& flag() const { return m_flag; }
    [[nodiscard]] qint64 ping() const { return m_ping; }

    // Compares all four members, ping included: the same place measured at 40 and later at 55
    // counts as two different locations.
    friend bool operator==(const Location&, const Location&) = default;

private:
    QString m_name;
    QString m_country;
    QString m_flag;
    qint64 m_ping = 0;
};

class LocationList {
public:
    LocationList() = default;
    // Explicit, so a bare list of locations does not silently turn into this record.
    explicit LocationList(QList<Location> locations) : m_locationList(std::move(locations)) {}
    static LocationList fromJson(const Json& object);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const QList<Location>& locationList() const { return m_locationList; }

private:
    // Keeps the order of the backend's array, and duplicates as well.
    QList<Location> m_locationList;
};

// What is needed to connect to one location. All five members are required texts, but their
// content is not examined: an empty `server` or a `port` of "abc" passes `fromJson`, so whoever
// uses them has to handle such values.
class ConfigLocation {
public:
    ConfigLocation() = default;
    ConfigLocation(QString uuid, QString server, QString port, QString sni, QString pbk)
        : m_uuid(std::move(uuid)),
          m_server(std::move(server)),
          m_port(std::move(port)),
          m_sni(std::move(sni)),
          m_pbk(std::move(pbk)) {}
    static ConfigLocation fromJson(const Json& object);
    [[nodiscard]] Json toJson() const;

    [[nodiscard]] const QString& uuid() const { return m_uuid; }
    [[nodiscard]] const QString& server() const { return m_server; }
    /// The port as the backend sends it: text, turned into a number only when the core
    /// configuration is written.
    [[nodiscard]] const QString& port() const { return m_port; }
    [[nodiscard]] const QString& sni() const { return m_sni; }
    [[nodiscard]] const QString& pbk() const { return m_pbk; }

private:
    QString m_uuid;
    QString m_server;
    QString m_port;
    QString m_sni;
    QString m_pbk;
};

class PaymentLink {
public:
    PaymentLink() = default;
    explicit PaymentLink(QString url) : m_url(std::move(url)) {}
    static PaymentLink fromJson(const Json& object);

    [[nodiscard]] const QString& url() const { return m_url; }

private:
    // Only known to be text; whether it forms a valid URL is not checked here.
    QString m_url;
};
