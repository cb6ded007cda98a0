#include "service/api/model/api_model.h"

#include "common/app_error.h"
#include "service/api/model/date_time.h"
#include "service/transfer/server_text.h"

#include <cstdint>
#include <limits>

namespace {

// Never returns, and the readers below depend on that: after a failed check they go straight on to
// dereference a pointer that is nullptr for an absent key.
[[noreturn]] void typeError(const char* key, const char* expected) {
    throw AppError(
        QStringLiteral("Type error: '%1' must be %2").arg(QLatin1String(key), QLatin1String(expected)));
}

/// Records are built only from JSON objects; anything else is refused as a whole.
void requireObject(const Json& value, const char* record) {
    if (!value.is_object()) {
        throw AppError(QStringLiteral("Type error: %1 must be a JSON object").arg(QLatin1String(record)));
    }
}

/// The member's value, or nullptr when the key is absent (which reads as null).
const Json* member(const Json& object, const char* key) {
    // The pointer handed out refers into `object`, so it must not outlive it or be used after a
    // change to it.
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

bool isNull(const Json* value) {
    return value == nullptr || value->is_null();
}

QString text(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (isNull(value) || !value->is_string()) typeError(key, "a string");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

// Only an absent key or a JSON null gives nullopt; "" gives a present but empty text, and a number
// such as 5 throws.
std::optional<QString> optionalText(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (isNull(value)) return std::nullopt;
    if (!value->is_string()) typeError(key, "a string or null");
    return QString::fromStdString(value->get_ref<const std::string&>());
}

/// A JSON number written without fraction or exponent that fits a signed 64-bit integer.
qint64 integer(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (isNull(value) || !value->is_number_integer()) typeError(key, "an integer");
    // The JSON parser stores non-negative integers as unsigned and negative ones as signed.
    // 9223372036854775807 still fits, while 9223372036854775808 is refused here instead of
    // wrapping to a negative value. A literal too large even for unsigned 64 bits is parsed as
    // floating-point, so the check above has already refused it, as it does 5.0.
    if (value->is_number_unsigned()) {
        const auto unsignedValue = value->get<std::uint64_t>();
        if (unsignedValue > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
            typeError(key, "a 64-bit signed integer");
        }
        return static_cast<qint64>(unsignedValue);
    }
    return value->get<std::int64_t>();
}

bool boolean(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (isNull(value) || !value->is_boolean()) typeError(key, "a boolean");
    return value->get<bool>();
}

// The reference points into `object` and is valid only while that lives unchanged.
const Json& objectMember(const Json& object, const char* key) {
    const Json* value = member(object, key);
    if (isNull(value) || !value->is_object()) typeError(key, "an object");
    return *value;
}

QDateTime dateTime(const Json& object, const char* key) {
    const QString written = text(object, key);
    const std::optional<QDateTime> parsed = parseDateTime(written);
    if (!parsed) {
        // Both values go into a single `arg` call, which fills them in one pass; a "%2" inside the
        // server's own text is therefore left as it stands.
        throw AppError(QStringLiteral("Format error: '%1' is not a date-time: \"%2\"")
                           .arg(QLatin1String(key), serverExcerpt(written)));
    }
    return *parsed;
}

}  // namespace

AuthToken AuthToken::fromJson(const Json& answer) {
    requireObject(answer, "AuthToken");
    return AuthToken(text(answer, "access_token"));
}

Config Config::fromJson(const Json& answer) {
    requireObject(answer, "Config");
    const qint64 trafficLimit = integer(answer, "traffic_limit");
    const qint64 usedTraffic = integer(answer, "used_traffic");
    return {trafficLimit, usedTraffic};
}

UserProfile UserProfile::fromJson(const Json& answer) {
    requireObject(answer, "UserProfile");
    QString userId = text(answer, "user_id");
    QString status = text(answer, "status");
    std::optional<QString> duration = optionalText(answer, "duration");
    std::optional<QString> endDate = optionalText(answer, "end_date");
    // A missing or non-object config is reported under 'config', but a bad member inside it under
    // its own key alone, such as 'traffic_limit'.
    const Config config = Config::fromJson(objectMember(answer, "config"));
    const bool autoRenewal = boolean(answer, "auto_renewal");
    QDateTime createdAt = dateTime(answer, "created_at");
    return {std::move(userId), std::move(status),   std::move(duration), std::move(endDate), config,
            autoRenewal,       std::move(createdAt)};
}

Location Location::fromJson(const Json& answer) {
    requireObject(answer, "Location");
    QString name = text(answer, "name");
    QString country = text(answer, "country");
    QString flag = text(answer, "flag");
    const qint64 ping = integer(answer, "ping");
    return {std::move(name), std::move(country), std::move(flag), ping};
}

Json Location::toJson() const {
    Json json = Json::object();
    // Uses the keys and types `fromJson` reads, so a location written here can be read back as an
    // equal one.
    json["name"] = m_name.toStdString();
    json["country"] = m_country.toStdString();
    json["flag"] = m_flag.toStdString();
    json["ping"] = static_cast<std::int64_t>(m_ping);
    return json;
}

QVariantMap Location::toVariantMap() const {
    return {{QStringLiteral("name"), m_name},
            {QStringLiteral("country"), m_country},
            {QStringLiteral("flag"), m_flag},
            {QStringLiteral("ping"), m_ping}};
}

LocationList LocationList::fromJson(const Json& answer) {
    requireObject(answer, "LocationList");
    const Json* items = member(answer, "location_list");
    // An absent or null list is an error, whereas an empty array gives an empty list.
    if (isNull(items) || !items->is_array()) typeError("location_list", "an array");
    QList<Location> locations;
    locations.reserve(static_cast<qsizetype>(items->size()));
    for (const Json& item : *items) {
        // Checked before `Location::fromJson` so that the message names the list's key rather than
        // just the record type. One bad item fails the whole list; none is skipped.
        if (!item.is_object()) typeError("location_list", "an array of objects");
        locations.append(Location::fromJson(item));
    }
    return LocationList(std::move(locations));
}

Json LocationList::toJson() const {
    Json items = Json::array();
    for (const Location& location : m_locationList) items.push_back(location.toJson());
    Json json = Json::object();
    json["location_list"] = std::move(items);
    return json;
}

ConfigLocation ConfigLocation::fromJson(const Json& answer) {
    requireObject(answer, "ConfigLocation");
    QString uuid = text(answer, "uuid");
    QString server = text(answer, "server");
    QString port = text(answer, "port");
    QString sni = text(answer, "sni");
    QString pbk = text(answer, "pbk");
    return {std::move(uuid), std::move(server), std::move(port), std::move(sni), std::move(pbk)};
}

Json ConfigLocation::toJson() const {
    Json json = Json::object();
    json["uuid"] = m_uuid.toStdString();
    json["server"] = m_server.toStdString();
    // Written as a JSON string, "443" and not 443, because `fromJson` refuses a number here.
    json["port"] = m_port.toStdString();
    json["sni"] = m_sni.toStdString();
    json["pbk"] = m_pbk.toStdString();
    return json;
}

PaymentLink PaymentLink::fromJson(const Json& answer) {
    requireObject(answer, "PaymentLink");
    return PaymentLink(text(answer, "url"));
}
