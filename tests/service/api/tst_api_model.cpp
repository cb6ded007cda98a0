// Backend records: which answers are accepted, which are refused and with what error,
// and the written form of the records that have one.
#include "common/app_error.h"
#include "fixture.h"
#include "service/api/model/api_model.h"

#include <QTest>

using testing_support::fixture;

namespace {

/// The error text of building a record, or nothing when it was built.
template <typename Record>
std::optional<QString> buildError(const Json& answer) {
    // The record itself is dropped; what counts is whether building it throws. An accepted answer
    // gives nullopt, which callers either turn into an empty string or compare directly with the
    // expected text.
    try {
        (void)Record::fromJson(answer);
        return std::nullopt;
    } catch (const std::exception& error) {
        return errorMessage(error);
    }
}

/// The complete profile (fixtures/complete-profile.json) with `patch` merged in (a member set to
/// null stays null) and the `removed` keys taken out.
Json profileWith(const QByteArray& patch, const QStringList& removed) {
    Json answer = Json::parse(fixture("complete-profile.json").toStdString());
    if (!patch.isEmpty()) {
        const Json changes = Json::parse(patch.toStdString());
        for (const auto& [key, value] : changes.items()) answer[key] = value;
    }
    for (const QString& key : removed) answer.erase(key.toStdString());
    return answer;
}

}  // namespace

class ApiModelTest : public QObject {
    Q_OBJECT

private slots:
    void userProfile_data() {
        QTest::addColumn<QByteArray>("patch");
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("error");  // empty: accepted

        QTest::newRow("complete") << QByteArray() << QStringList() << QString();
        // These two members may be null or, in the next row, absent. The others tried that way
        // below are refused.
        QTest::newRow("duration and end_date null")
            << QByteArray(R"({"duration": null, "end_date": null})") << QStringList() << QString();
        QTest::newRow("duration and end_date absent")
            << QByteArray() << QStringList{"duration", "end_date"} << QString();
        // Unknown keys are passed over at both levels: "extra" beside the known members and "unit"
        // inside config.
        QTest::newRow("unknown keys ignored")
            << QByteArray(
                   R"({"extra": [1, {"x": null}], "config": {"traffic_limit": 1, "used_traffic": 0, "unit": "MB"}})")
            << QStringList() << QString();
        QTest::newRow("created_at date only")
            << QByteArray(R"({"created_at": "2024-03-05"})") << QStringList() << QString();
        // The largest and the smallest qint64, both still accepted; the row for a value above the
        // range goes one past the upper end.
        QTest::newRow("integers at the 64-bit limits")
            << QByteArray(
                   R"({"config": {"traffic_limit": 9223372036854775807, "used_traffic": -9223372036854775808}})")
            << QStringList() << QString();

        // An absent member is reported with the same words as one of the wrong type, so the text
        // doesn't tell the two apart.
        QTest::newRow("user_id absent")
            << QByteArray() << QStringList{"user_id"} << "Type error: 'user_id' must be a string";
        QTest::newRow("status null") << QByteArray(R"({"status": null})") << QStringList()
                                     << "Type error: 'status' must be a string";
        QTest::newRow("duration as number") << QByteArray(R"({"duration": 30})") << QStringList()
                                            << "Type error: 'duration' must be a string or null";
        QTest::newRow("config absent")
            << QByteArray() << QStringList{"config"} << "Type error: 'config' must be an object";
        QTest::newRow("config as array") << QByteArray(R"({"config": [1, 2]})") << QStringList()
                                         << "Type error: 'config' must be an object";
        QTest::newRow("used_traffic absent")
            << QByteArray(R"({"config": {"traffic_limit": 1}})") << QStringList()
            << "Type error: 'used_traffic' must be an integer";
        QTest::newRow("used_traffic with a fraction")
            << QByteArray(R"({"config": {"traffic_limit": 1, "used_traffic": 2.5}})") << QStringList()
            << "Type error: 'used_traffic' must be an integer";
        // Whole in value but written with a fraction, so the parser holds it as a floating-point
        // number and it is refused. The same goes for 1e3 in the next row.
        QTest::newRow("traffic_limit 5.0")
            << QByteArray(R"({"config": {"traffic_limit": 5.0, "used_traffic": 1}})") << QStringList()
            << "Type error: 'traffic_limit' must be an integer";
        QTest::newRow("traffic_limit with an exponent")
            << QByteArray(R"({"config": {"traffic_limit": 1e3, "used_traffic": 1}})") << QStringList()
            << "Type error: 'traffic_limit' must be an integer";
        // This is 2^63, one more than a qint64 can hold. The parser still reads it as an unsigned
        // integer, so the error is about the range and not about the number being no integer.
        QTest::newRow("traffic_limit above the 64-bit range")
            << QByteArray(R"({"config": {"traffic_limit": 9223372036854775808, "used_traffic": 1}})")
            << QStringList() << "Type error: 'traffic_limit' must be a 64-bit signed integer";
        // Neither the text "true" nor the number 1 is converted to a boolean.
        QTest::newRow("auto_renewal as the text true")
            << QByteArray(R"({"auto_renewal": "true"})") << QStringList()
            << "Type error: 'auto_renewal' must be a boolean";
        QTest::newRow("auto_renewal as 1") << QByteArray(R"({"auto_renewal": 1})") << QStringList()
                                           << "Type error: 'auto_renewal' must be a boolean";
        // The type is right here and the content is not, hence a format error that quotes the
        // text. A number, as in the next row, already fails the type check.
        QTest::newRow("created_at day.month.year")
            << QByteArray(R"({"created_at": "05.03.2024"})") << QStringList()
            << "Format error: 'created_at' is not a date-time: \"05.03.2024\"";
        QTest::newRow("created_at as number") << QByteArray(R"({"created_at": 1709630430})") << QStringList()
                                              << "Type error: 'created_at' must be a string";

        // The first bad member in reading order is the one reported.
        QTest::newRow("status before auto_renewal")
            << QByteArray(R"({"status": 1, "auto_renewal": "no"})") << QStringList()
            << "Type error: 'status' must be a string";
        // Both members are wrong in this row and in the two after it. Together they fix the order
        // end_date, config, auto_renewal, created_at, so reading the members in another order
        // would change the reported errors.
        QTest::newRow("end_date before config")
            << QByteArray(R"({"end_date": false, "config": null})") << QStringList()
            << "Type error: 'end_date' must be a string or null";
        // The fault lies inside config, and the error names the inner key without its parent. It
        // comes before the null auto_renewal because config is read to its end first.
        QTest::newRow("config before auto_renewal")
            << QByteArray(R"({"config": {"traffic_limit": "1", "used_traffic": 1}, "auto_renewal": null})")
            << QStringList() << "Type error: 'traffic_limit' must be an integer";
        // "soon" would give a format error, but auto_renewal is read earlier and stops the
        // building.
        QTest::newRow("auto_renewal before created_at")
            << QByteArray(R"({"auto_renewal": null, "created_at": "soon"})") << QStringList()
            << "Type error: 'auto_renewal' must be a boolean";
    }

    void userProfile() {
        QFETCH(QByteArray, patch);
        QFETCH(QStringList, removed);
        QFETCH(QString, error);
        // An accepted answer gives no error text, which becomes the empty string the rows use for
        // "accepted".
        QCOMPARE(buildError<UserProfile>(profileWith(patch, removed)).value_or(QString()), error);
    }

    void userProfileMembers() {
        const UserProfile profile =
            UserProfile::fromJson(Json::parse(fixture("complete-profile.json").toStdString()));
        QCOMPARE(profile.userId(), QStringLiteral("u-42"));
        QCOMPARE(profile.status(), QStringLiteral("premium"));
        QCOMPARE(profile.duration(), std::optional<QString>(QStringLiteral("30 days")));
        QCOMPARE(profile.endDate(), std::optional<QString>(QStringLiteral("2025-01-01")));
        QCOMPARE(profile.config().trafficLimit(), qint64(1073741824));
        QCOMPARE(profile.config().usedTraffic(), qint64(524288));
        QCOMPARE(profile.autoRenewal(), true);
        // With a zone offset the time is taken as UTC.
        QCOMPARE(profile.createdAt().timeSpec(), Qt::UTC);
        QCOMPARE(profile.createdAt(), QDateTime(QDate(2024, 3, 5), QTime(7, 20, 30), Qt::UTC));

        const UserProfile bare = UserProfile::fromJson(profileWith(R"({"duration": null})", {"end_date"}));
        QVERIFY(!bare.duration().has_value());
        QVERIFY(!bare.endDate().has_value());
    }

    // Each answer is valid JSON, so parsing succeeds and the refusal comes from the record.
    void notAnObject_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::newRow("array") << QByteArray("[]");
        QTest::newRow("text") << QByteArray(R"("ok")");
        QTest::newRow("null") << QByteArray("null");
        QTest::newRow("number") << QByteArray("200");
    }

    void notAnObject() {
        QFETCH(QByteArray, answer);
        const Json json = Json::parse(answer.toStdString());
        // The error names the record type here, since no member has been looked at yet. The
        // optional is compared as it is, so an answer that was accepted by mistake gives nullopt
        // and fails the check.
        QCOMPARE(buildError<AuthToken>(json), QStringLiteral("Type error: AuthToken must be a JSON object"));
        QCOMPARE(buildError<UserProfile>(json),
                 QStringLiteral("Type error: UserProfile must be a JSON object"));
        QCOMPARE(buildError<LocationList>(json),
                 QStringLiteral("Type error: LocationList must be a JSON object"));
        QCOMPARE(buildError<ConfigLocation>(json),
                 QStringLiteral("Type error: ConfigLocation must be a JSON object"));
        QCOMPARE(buildError<PaymentLink>(json),
                 QStringLiteral("Type error: PaymentLink must be a JSON object"));
    }

    void locationList_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");  // empty: accepted
        QTest::addColumn<QStringList>("names");

        QTest::newRow("two locations in order")
            << fixture("two-locations.json") << QString() << QStringList{"Германия", "Finland"};
        QTest::newRow("empty list") << QByteArray(R"({"location_list": []})") << QString() << QStringList();

        QTest::newRow("location_list absent")
            << QByteArray(R"({"locations": []})") << "Type error: 'location_list' must be an array"
            << QStringList();
        QTest::newRow("location_list null")
            << QByteArray(R"({"location_list": null})") << "Type error: 'location_list' must be an array"
            << QStringList();
        QTest::newRow("location_list as an object")
            << QByteArray(R"({"location_list": {"name": "A", "country": "A", "flag": "a", "ping": 1}})")
            << "Type error: 'location_list' must be an array" << QStringList();
        QTest::newRow("an element that is not an object")
            << QByteArray(
                   R"({"location_list": [{"name": "A", "country": "A", "flag": "a", "ping": 1}, "B"]})")
            << "Type error: 'location_list' must be an array of objects" << QStringList();
        QTest::newRow("ping 5.0 fails the whole list")
            << QByteArray(R"({"location_list": [{"name": "A", "country": "A", "flag": "a", "ping": 1},
                                                {"name": "B", "country": "B", "flag": "b", "ping": 5.0}]})")
            << "Type error: 'ping' must be an integer" << QStringList();
        QTest::newRow("ping as text")
            << QByteArray(R"({"location_list": [{"name": "A", "country": "A", "flag": "a", "ping": "5"}]})")
            << "Type error: 'ping' must be an integer" << QStringList();
        QTest::newRow("flag absent")
            << QByteArray(R"({"location_list": [{"name": "A", "country": "A", "ping": 5}]})")
            << "Type error: 'flag' must be a string" << QStringList();
        QTest::newRow("ping above the 64-bit range")
            << QByteArray(
                   R"({"location_list": [{"name": "A", "country": "A", "flag": "a", "ping": 18446744073709551615}]})")
            << "Type error: 'ping' must be a 64-bit signed integer" << QStringList();
    }

    void locationList() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QFETCH(QStringList, names);
        const Json json = Json::parse(answer.toStdString());
        QCOMPARE(buildError<LocationList>(json).value_or(QString()), error);
        // fromJson below would throw for a refused answer, so those rows end here.
        if (!error.isEmpty()) return;
        QStringList read;
        // The list is held by name: a range-for over a member of a temporary would read it
        // after the temporary is gone.
        const LocationList list = LocationList::fromJson(json);
        for (const Location& location : list.locationList()) read << location.name();
        // Comparing the lists as they are also checks that the order of the answer is kept.
        QCOMPARE(read, names);
    }

    void configLocation_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("error");  // empty: accepted

        // All five members are text, the port included.
        QTest::newRow("complete")
            << QByteArray(R"({"uuid": "u", "server": "s", "port": "443", "sni": "n", "pbk": "k"})")
            << QString();
        // A port that is no number is the core configuration's problem, not the record's.
        QTest::newRow("port text that is no number")
            << QByteArray(R"({"uuid": "u", "server": "s", "port": "https", "sni": "n", "pbk": "k"})")
            << QString();
        // The number is not turned into text, although 443 would be a usable port.
        QTest::newRow("port as a number")
            << QByteArray(R"({"uuid": "u", "server": "s", "port": 443, "sni": "n", "pbk": "k"})")
            << "Type error: 'port' must be a string";
        QTest::newRow("pbk absent") << QByteArray(
                                           R"({"uuid": "u", "server": "s", "port": "443", "sni": "n"})")
                                    << "Type error: 'pbk' must be a string";
        // Both uuid and port are wrong; uuid is read first and is the one reported.
        QTest::newRow("uuid null before port as number")
            << QByteArray(R"({"uuid": null, "server": "s", "port": 443, "sni": "n", "pbk": "k"})")
            << "Type error: 'uuid' must be a string";
    }

    void configLocation() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, error);
        QCOMPARE(buildError<ConfigLocation>(Json::parse(answer.toStdString())).value_or(QString()), error);
    }

    // One answer is given to two records, each with an error column of its own, since one may
    // accept what the other refuses.
    void smallRecords_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("tokenError");
        QTest::addColumn<QString>("linkError");

        // Each record takes its own key and ignores the other's, so a single answer can satisfy
        // both.
        QTest::newRow("both present with extras")
            << QByteArray(
                   "{\"access_token\": \"t\", \"url\": \"https://pay.example/?a=1\", \"expires\": 3600}")
            << QString() << QString();
        QTest::newRow("both absent") << QByteArray(R"({})") << "Type error: 'access_token' must be a string"
                                     << "Type error: 'url' must be a string";
        QTest::newRow("wrong types") << QByteArray(
                                            "{\"access_token\": 12345, \"url\": [\"https://pay.example\"]}")
                                     << "Type error: 'access_token' must be a string"
                                     << "Type error: 'url' must be a string";
    }

    void smallRecords() {
        QFETCH(QByteArray, answer);
        QFETCH(QString, tokenError);
        QFETCH(QString, linkError);
        const Json json = Json::parse(answer.toStdString());
        QCOMPARE(buildError<AuthToken>(json).value_or(QString()), tokenError);
        QCOMPARE(buildError<PaymentLink>(json).value_or(QString()), linkError);
        // The value is read only when the record was accepted, as fromJson would throw otherwise.
        // The expected "t", like the address below, belongs to the one accepted row; another
        // accepted row would need the same values or a column for them.
        if (tokenError.isEmpty()) QCOMPARE(AuthToken::fromJson(json).accessToken(), QStringLiteral("t"));
        if (linkError.isEmpty())
            QCOMPARE(PaymentLink::fromJson(json).url(), QStringLiteral("https://pay.example/?a=1"));
    }

    void writtenFormKeepsMemberOrder() {
        // Keys arrive in another order and with extras; the written form has exactly the
        // record's keys in the record's order.
        const Json answer = Json::parse(fixture("locations-out-of-order.json").toStdString());
        const LocationList list = LocationList::fromJson(answer);
        QCOMPARE(QString::fromStdString(list.locationList().first().toJson().dump()),
                 QStringLiteral(R"({"name":"Германия-Юг","country":"DE","flag":"de","ping":42})"));
        QCOMPARE(QString::fromStdString(list.toJson().dump()),
                 QString::fromUtf8(fixture("locations-written.json")));
        QCOMPARE(LocationList::fromJson(list.toJson()).locationList(), list.locationList());

        const ConfigLocation config = ConfigLocation::fromJson(Json::parse(
            R"({"pbk": "key", "sni": "sni.example", "port": "8443", "server": "1.2.3.4", "uuid": "id"})"));
        QCOMPARE(QString::fromStdString(config.toJson().dump()),
                 QStringLiteral(
                     R"({"uuid":"id","server":"1.2.3.4","port":"8443","sni":"sni.example","pbk":"key"})"));
    }
};

// Supplies main() with a QCoreApplication, so the test needs no display. The moc file is included
// below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(ApiModelTest)
#include "tst_api_model.moc"
