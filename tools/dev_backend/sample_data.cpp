/*
 * Produces the sample answers that the request handlers send, from one fixed table of locations
 * and a few constants. The table's `country` text links the calls: the location list hands it out,
 * and `connectionFor` takes it back to find the entry. Identifiers and keys are hashed from that
 * text, so they repeat from run to run without being stored. Only the dates in the profile depend
 * on the clock.
 */
#include "sample_data.h"

#include <QCryptographicHash>
#include <QDate>
#include <QDateTime>

#include <array>

namespace devbackend {

namespace {

// Plain pointers to literals let the table be a compile-time constant. `country` has to be unique,
// because the lookup stops at the first match.
struct SampleLocation {
    const char* name;
    const char* country;
    const char* flag;
    int ping;
};

// Pings cover the picker's three colour bands (up to 50, up to 100, above).
constexpr std::array<SampleLocation, 7> locations{{
    {"Нидерланды", "netherlands", "nl", 24},
    {"Германия", "germany", "de", 38},
    {"Финляндия", "finland", "fi", 57},
    {"Турция", "turkey", "tr", 86},
    {"Казахстан", "kazakhstan", "kz", 112},
    {"Англия", "england", "gb-eng", 47},
    {"США", "usa", "us", 143},
}};

QByteArray digest(const QString& text, QCryptographicHash::Algorithm algorithm) {
    return QCryptographicHash::hash(text.toUtf8(), algorithm);
}

/// A stable UUID-shaped text per location, so a developer sees the same values every run.
std::string sampleUuid(const QString& country) {
    // The prefix keeps this digest's input apart from the one for the public key, so the two
    // values of a location are unrelated.
    const QString hex =
        QString::fromLatin1(digest(QStringLiteral("uuid:") + country, QCryptographicHash::Md5).toHex());
    // Takes 30 of the 32 hex digits: those at positions 12 and 16 are skipped, and the fixed "4"
    // and "a" stand there instead, as the version and variant marks of a random UUID. The groups
    // come out as 8-4-4-4-12.
    return QStringLiteral("%1-%2-4%3-a%4-%5")
        .arg(hex.mid(0, 8), hex.mid(8, 4), hex.mid(13, 3), hex.mid(17, 3), hex.mid(20, 12))
        .toStdString();
}

/// Shaped like a REALITY public key (43 characters of unpadded base64url).
std::string samplePublicKey(const QString& country) {
    // SHA-256 gives 32 bytes. Ten groups of three become 40 characters, and the last two bytes
    // become three more plus one "=", which is dropped, leaving 43.
    return digest(QStringLiteral("pbk:") + country, QCryptographicHash::Sha256)
        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        .toStdString();
}

}  // namespace

Json premiumProfile(const QString& accountId) {
    Json profile;
    profile["user_id"] = accountId.toStdString();
    profile["status"] = "premium";
    profile["duration"] = "month1";
    // Counted from today at each call, so the sample subscription does not run out however long
    // the backend stays up.
    profile["end_date"] = QDate::currentDate().addDays(30).toString(Qt::ISODate).toStdString();
    Json config;
    config["traffic_limit"] = 107374182400LL;  // 100 GiB
    config["used_traffic"] = 3221225472LL;     // 3 GiB
    profile["config"] = config;
    profile["auto_renewal"] = true;
    // Taken in UTC, so the text carries the "Z" mark and does not depend on the machine's time
    // zone.
    profile["created_at"] = QDateTime::currentDateTimeUtc().addDays(-60).toString(Qt::ISODate).toStdString();
    return profile;
}

Json locationList() {
    // Created as an array explicitly, so the member would still be "[]" and not null if the table
    // were empty.
    Json list = Json::array();
    for (const SampleLocation& location : locations) {
        Json entry;
        entry["name"] = location.name;
        entry["country"] = location.country;
        entry["flag"] = location.flag;
        entry["ping"] = location.ping;
        list.push_back(entry);
    }
    Json answer;
    answer["location_list"] = list;
    return answer;
}

std::optional<Json> connectionFor(const QString& country) {
    for (const SampleLocation& location : locations) {
        // An exact, case-sensitive comparison: "germany" is found, "Germany" is not.
        if (country != QLatin1String(location.country)) continue;
        Json config;
        config["uuid"] = sampleUuid(country);
        config["server"] = std::string(location.flag) + ".dev.kevra.example";
        // Sent as text, not as a number, so a reader of the answer has to convert it.
        config["port"] = "443";
        config["sni"] = "www.example.com";
        config["pbk"] = samplePublicKey(country);
        return config;
    }
    return std::nullopt;
}

// Built on first use and kept until the process ends, so callers may hold the reference. A period
// added here also needs a label in `periodLabel`, or the payment page shows an empty term.
const QStringList& paymentPeriods() {
    static const QStringList periods{QStringLiteral("month1"), QStringLiteral("month3"),
                                     QStringLiteral("month6"), QStringLiteral("month12")};
    return periods;
}

// Returns empty text for an unknown period; the payment page checks `paymentPeriods` before
// asking.
QString periodLabel(const QString& period) {
    if (period == QLatin1String("month1")) return QStringLiteral("1 месяц");
    if (period == QLatin1String("month3")) return QStringLiteral("3 месяца");
    if (period == QLatin1String("month6")) return QStringLiteral("6 месяцев");
    if (period == QLatin1String("month12")) return QStringLiteral("12 месяцев");
    return {};
}

}  // namespace devbackend
