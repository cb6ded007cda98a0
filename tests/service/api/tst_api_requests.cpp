// The backend's five operations against a real HTTP server on 127.0.0.1: what goes on
// the wire, which answers become records, and how each kind of failure reads.
#include "build_settings.h"
#include "common/app_log.h"
#include "fake_http_server.h"
#include "fixture.h"
#include "log_capture.h"
#include "platform/platform_error.h"
#include "samples.h"
#include "scoped_hook.h"
#include "service/api/api_client.h"
#include "service/device_uuid/device_info.h"
#include "task_runner.h"

#include <QCryptographicHash>
#include <QTest>
#include <QUrl>

#include <optional>

using testing_support::device;
using testing_support::fixture;
using testing_support::runTask;
using testing_support::ScopedHook;

namespace {

// Upper limit handed to runTask for each operation. The tests check `finished` separately, so
// running into this limit reads differently from an operation that ended with an error.
constexpr int timeoutMs = 10000;

FakeHttpServer::Reply reply(int status, QByteArray contentType, QByteArray body) {
    return FakeHttpServer::Reply::with(status, std::move(contentType), std::move(body));
}

/// The build every machine of these tests runs (a Windows 10 one).
constexpr std::uint32_t buildNumber = 19045;

// Works out the expected signature apart from the client: the MD5 of the UTF-8 bytes as lowercase
// hex, so the 16-byte digest becomes 32 characters.
QByteArray md5Hex(const QString& text) {
    return QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex();
}

// Serves as the test table column that picks the call, the route and the expected texts. A new
// enumerator needs a case in info(), run() and failureOf(), and a place in the two lists that
// build the test rows.
enum class Operation { Authenticate, UserProfile, LocationList, LocationToConnect, PaymentLink };

struct OperationInfo {
    const char* name;
    const char* path;
    const char* plainMessage;
    /// A 200 answer the operation accepts, and what the test reads back from the record.
    QByteArray goodAnswer;
    // Must equal, character for character, the text run() builds from the record parsed out of
    // goodAnswer, so the two change together.
    const char* summary;
};

OperationInfo info(Operation operation) {
    switch (operation) {
        case Operation::Authenticate:
            return {"authenticate", "/auth/users/tokens", "Failed to authenticate",
                    R"({"access_token":"t-1"})", "t-1"};
        case Operation::UserProfile:
            return {"fetchUserProfile", "/auth/users/me", "Failed to fetch user profile",
                    fixture("free-profile.json"), "u-7 free 3/10"};
        case Operation::LocationList:
            return {"fetchLocationList", "/location/list", "Failed to fetch location list",
                    R"({"location_list":[{"name":"Нидерланды","country":"NL","flag":"nl","ping":31}]})",
                    "Нидерланды NL 31"};
        case Operation::LocationToConnect:
            return {
                "fetchLocationToConnect", "/config/connect", "Failed to fetch location",
                R"({"status":"ok","config":{"uuid":"id","server":"nl.example","port":"443","sni":"s","pbk":"k"}})",
                "nl.example:443"};
        case Operation::PaymentLink:
            return {"fetchPaymentLink", "/payment/", "Failed to fetch payment link",
                    "{\"url\":\"https://pay.example/checkout?id=5\"}", "https://pay.example/checkout?id=5"};
    }
    return {};
}

/// Runs one operation with fixed arguments; the value is a short text read from the record.
testing_support::TaskOutcome<QString> run(ApiClient& client, Operation operation) {
    const QString token = QStringLiteral("token-1");
    switch (operation) {
        case Operation::Authenticate: {
            auto outcome = runTask(client.authenticate(), timeoutMs);
            // Narrows the record to one string while keeping the three-way outcome: a failed
            // sign-in stays an empty optional with its error beside it and never turns into an
            // empty token.
            return {outcome.finished,
                    outcome.value ? std::optional(outcome.value->accessToken()) : std::nullopt,
                    outcome.error};
        }
        case Operation::UserProfile: {
            auto outcome = runTask(client.fetchUserProfile(token), timeoutMs);
            std::optional<QString> summary;
            if (outcome.value) {
                // Used traffic comes before the limit, the reverse of their order in the JSON:
                // used_traffic 3 and traffic_limit 10 give "u-7 free 3/10". The two-argument arg()
                // fills both texts in one pass, so a percent sign in the id could not be taken for
                // the status placeholder.
                summary = QStringLiteral("%1 %2 %3/%4")
                              .arg(outcome.value->userId(), outcome.value->status())
                              .arg(outcome.value->config().usedTraffic())
                              .arg(outcome.value->config().trafficLimit());
            }
            return {outcome.finished, summary, outcome.error};
        }
        case Operation::LocationList: {
            auto outcome = runTask(client.fetchLocationList(token), timeoutMs);
            std::optional<QString> summary;
            if (outcome.value) {
                // Needs a list with at least one entry, since first() may not be called on an
                // empty one. The accepted answer in info() therefore has to keep its location.
                const Location& first = outcome.value->locationList().first();
                summary = QStringLiteral("%1 %2 %3").arg(first.name(), first.country()).arg(first.ping());
            }
            return {outcome.finished, summary, outcome.error};
        }
        case Operation::LocationToConnect: {
            auto outcome = runTask(client.fetchLocationToConnect(token, QStringLiteral("NL")), timeoutMs);
            std::optional<QString> summary;
            // Joins the two fields nested under "config" in the answer, giving "nl.example:443".
            if (outcome.value) summary = outcome.value->server() + u':' + outcome.value->port();
            return {outcome.finished, summary, outcome.error};
        }
        case Operation::PaymentLink: {
            auto outcome = runTask(client.fetchPaymentLink(QStringLiteral("month1"), token), timeoutMs);
            return {outcome.finished, outcome.value ? std::optional(outcome.value->url()) : std::nullopt,
                    outcome.error};
        }
    }
    return {};
}

/// How a request fails in the table of failure texts.
enum class Failure { Status401, Status404, Status500, Refused, Silent, BrokenJson };

/// Values that must never show in a failure text or a log line: the access token and every
/// other value the requests put in their query.
const QString secretToken = QStringLiteral("tok-Zq81+secret/value");
const QString secretLocation = QStringLiteral("loc-secret-Fx2");
const QString secretPeriod = QStringLiteral("period-secret-7Kd");

/// How a sign-in answer that cannot be read fails: quoting nothing of it.
const QString unreadSignIn =
    QStringLiteral("Invalid JSON in the answer (not quoted: it carries the access token)");

/// Runs one operation with the secret values and hands back its error text.
std::optional<QString> failureOf(ApiClient& client, Operation operation) {
    // Mirrors run() but drops the value, since its caller is only interested in the failure text.
    // The sign-in takes no arguments, so none of the secret constants reach it; its own secret is
    // the hash, which the caller adds to the list.
    switch (operation) {
        case Operation::Authenticate:
            return runTask(client.authenticate(), timeoutMs).error;
        case Operation::UserProfile:
            return runTask(client.fetchUserProfile(secretToken), timeoutMs).error;
        case Operation::LocationList:
            return runTask(client.fetchLocationList(secretToken), timeoutMs).error;
        case Operation::LocationToConnect:
            return runTask(client.fetchLocationToConnect(secretToken, secretLocation), timeoutMs).error;
        case Operation::PaymentLink:
            return runTask(client.fetchPaymentLink(secretPeriod, secretToken), timeoutMs).error;
    }
    // An empty result also means "no error", so the caller has to check has_value() before it
    // looks at the text.
    return std::nullopt;
}

}  // namespace

// Lets the enumerations travel through QTest::addColumn and QFETCH, which store values by
// metatype. The macro specialises a Qt template, so it has to stand outside the anonymous
// namespace and ahead of the first use.
Q_DECLARE_METATYPE(Operation)
Q_DECLARE_METATYPE(Failure)

class ApiRequestsTest : public QObject {
    Q_OBJECT

private:
    // Held by pointer because some tests delete the server halfway to get a port where nobody
    // listens. Whoever deletes it must also null it, or cleanup() would delete it a second time.
    FakeHttpServer* m_server = nullptr;
    // Built on the server's base URL. Tests that need another address or other options delete it
    // and put a new one here, which cleanup() then releases.
    ApiClient* m_client = nullptr;
    // What the device hook returns. Assigning to it is enough to change the machine the next
    // sign-in describes.
    platform::DeviceInformation m_device;
    // Optional so that the hook can be installed in init() and removed in cleanup(), rather than
    // living as long as the test object.
    std::optional<ScopedHook> m_deviceSource;

    /// Signs in with the given device and returns the one request the server saw.
    FakeHttpServer::Request signIn(const platform::DeviceInformation& device) {
        // The device has to be in place before authenticate() runs, because the hook reads it at
        // that moment. Clearing the recorded requests keeps the count at one even when a test
        // signs in three times.
        m_device = device;
        m_server->clearRequests();
        const auto outcome = runTask(m_client->authenticate(), timeoutMs);
        // The QtTest macros leave the enclosing function with a bare `return;`, which does not
        // compile in a function that returns a Request. The lambda takes that return: a failed
        // check marks the test as failed, yet signIn() itself carries on.
        [&] {
            QVERIFY(outcome.finished);
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(m_server->requests().size(), 1);
        }();
        // value(0) yields a default-constructed request when none was recorded, where indexing an
        // empty list would be out of range. This matters because the lambda above does not stop
        // the function.
        return m_server->requests().value(0);
    }

private slots:
    // QtTest runs this before every test function and every data row, so each row gets its own
    // server, client and device.
    void init() {
        // The id is given with braces and in upper case on purpose: the sign-in test expects it on
        // the wire without braces and in lower case.
        m_device = device("{4C4C4544-0042-3510-8052-B4C04F4E4E32}", "Windows 10 Pro", "2009", buildNumber);
        // Reads the member at call time, so each test can change the device in between.
        m_deviceSource.emplace(&DeviceInfo::setSourceForTesting, [this] { return m_device; });
        // The server must be up before the client is built from its base URL. If it does not
        // start, QVERIFY leaves here with m_client still null, which cleanup() can delete without
        // harm.
        m_server = new FakeHttpServer(this);
        QVERIFY(m_server->start());
        // Default answer that lets a sign-in succeed. A test that needs another one sets the same
        // route again, and the later reply replaces this one.
        m_server->setRoute("POST", QStringLiteral("/auth/users/tokens"),
                           reply(200, "application/json", R"({"access_token":"t-1"})"));
        m_client = new ApiClient(m_server->baseUrl(), this);
    }

    // Releases the hook first, since its lambda captures this object, and the client before the
    // server it talks to. Both have the test object as parent, so without these deletes they would
    // pile up until the whole run ends. Tests that already deleted the server left a null pointer,
    // and deleting null does nothing.
    void cleanup() {
        m_deviceSource.reset();
        delete m_client;
        m_client = nullptr;
        delete m_server;
        m_server = nullptr;
    }

    void signInSendsIdentityBodyAndHash() {
        const auto request = signIn(m_device);
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/auth/users/tokens"));
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.body, fixture("sign-in-request.json"));
        QCOMPARE(request.header("content-length"), QByteArray::number(request.body.size()));
        const QString hashInput =
            QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e4e32windowsWindows 10 Pro") +
            QString::fromUtf8(settings::signInSalt);
        QCOMPARE(request.header("hash"), md5Hex(hashInput));
        QCOMPARE(request.header("hash").size(), 32);
    }

    // Changes one field at a time against the same first request, so a difference in the hash can
    // only come from that field.
    void hashFollowsTheDeviceNameButNotTheOs() {
        const auto first = signIn(device("{A}", "Windows 10 Pro", "2009", buildNumber));
        const auto otherOs = signIn(device("{A}", "Windows 10 Pro", "22H2", buildNumber));
        const auto otherName = signIn(device("{A}", "Windows 10 Home", "2009", buildNumber));
        QCOMPARE(otherOs.header("hash"), first.header("hash"));
        // Shows that the other OS version did reach the wire. Without this check, equal hashes
        // would also result if the device change had been ignored.
        QVERIFY(otherOs.body != first.body);
        QVERIFY(otherName.header("hash") != first.header("hash"));
        QVERIFY(otherName.body != first.body);
    }

    // The default route would accept this sign-in, so the empty request list shows that the client
    // gives up before sending anything.
    void emptyMachineIdFailsWithoutARequest() {
        // Braces only: nothing is left once they are taken off.
        m_device = device("{}", "Windows 10 Pro", "2009", buildNumber);
        const auto outcome = runTask(m_client->authenticate(), timeoutMs);
        QVERIFY(outcome.finished);
        QVERIFY(!outcome.value);
        QCOMPARE(outcome.error.value_or(QString()), QStringLiteral("The machine has no id"));
        QCOMPARE(m_server->requests().size(), 0);
    }

    void deviceFailurePassesThroughWithoutARequest() {
        // Lies over the hook from init() and is destroyed at the end of this test, before
        // cleanup() releases the other one. The return type is spelled out because a lambda that
        // only throws would be deduced to return void.
        const ScopedHook failing(&DeviceInfo::setSourceForTesting, []() -> platform::DeviceInformation {
            throw platform::PlatformError("Cannot open registry key SOFTWARE\\Microsoft\\SQMClient");
        });
        const auto outcome = runTask(m_client->authenticate(), timeoutMs);
        QVERIFY(outcome.finished);
        // The exception's text has to arrive unchanged, without "Failed to authenticate" in front:
        // that message is kept for failures of the request itself.
        QCOMPARE(outcome.error.value_or(QString()),
                 QStringLiteral("Cannot open registry key SOFTWARE\\Microsoft\\SQMClient"));
        QCOMPARE(m_server->requests().size(), 0);
    }

    // Builds 12 rows for each of the five operations, 60 in all. The last two columns tell
    // answers() what to check: a non-empty value means success; otherwise the error text picks the
    // comparison. With both empty, the record itself must refuse the answer, as for the JSON array
    // "[]".
    void answers_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expectedValue");
        QTest::addColumn<QString>("expectedError");  // an error ending in ": " wants a description after it

        for (Operation operation : {Operation::Authenticate, Operation::UserProfile, Operation::LocationList,
                                    Operation::LocationToConnect, Operation::PaymentLink}) {
            const OperationInfo op = info(operation);
            const QString plain = QString::fromUtf8(op.plainMessage);
            const QByteArray good = op.goodAnswer;
            // Hands back a pointer because newRow() returns a reference to an object that cannot
            // be copied, and a lambda's deduced return type would drop the reference. Callers
            // dereference it to stream the columns. Row names read like "authenticate: 401".
            const auto row = [&](const char* what) {
                return &QTest::newRow(
                    qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(op.name), QLatin1String(what))));
            };
            *row("200") << operation << 200 << QByteArray("application/json") << good
                        << QString::fromUtf8(op.summary) << QString();
            *row("200 with a +json type")
                << operation << 200 << QByteArray("application/vnd.api+json; charset=utf-8") << good
                << QString::fromUtf8(op.summary) << QString();
            *row("201") << operation << 201 << QByteArray("application/json") << good << QString() << plain;
            *row("204") << operation << 204 << QByteArray("application/json") << QByteArray() << QString()
                        << plain;
            // The status is judged before the body: an undecodable answer with another 2xx
            // status still fails with the plain message.
            *row("201 with broken JSON") << operation << 201 << QByteArray("application/json")
                                         << QByteArray("{broken") << QString() << plain;
            // The sign-in's answer is not quoted: it carries the access token.
            *row("200 with broken JSON")
                << operation << 200 << QByteArray("application/json") << QByteArray("{broken") << QString()
                << (operation == Operation::Authenticate ? unreadSignIn
                                                         : QStringLiteral("Invalid JSON in the answer:"));
            *row("401") << operation << 401 << QByteArray("application/json")
                        << QByteArray(R"({"detail":"no"})") << QString() << plain + QStringLiteral(": ");
            *row("404") << operation << 404 << QByteArray("text/html") << QByteArray("<h1>Not Found</h1>")
                        << QString() << plain + QStringLiteral(": ");
            *row("500") << operation << 500 << QByteArray("text/plain") << QByteArray("boom") << QString()
                        << plain + QStringLiteral(": ");
            // Valid JSON, but not declared as JSON: not a record, and not the backend's failure.
            *row("200 as HTML") << operation << 200 << QByteArray("text/html") << good << QString()
                                << QStringLiteral("Format error: the answer is not JSON");
            *row("200 with an empty body")
                << operation << 200 << QByteArray("application/json") << QByteArray() << QString()
                << QStringLiteral("Format error: the answer is empty");
            *row("200 with a JSON array") << operation << 200 << QByteArray("application/json")
                                          << QByteArray("[]") << QString() << QString();
        }
    }

    void answers() {
        QFETCH(Operation, operation);
        QFETCH(int, status);
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expectedValue);
        QFETCH(QString, expectedError);
        const OperationInfo op = info(operation);
        // For the sign-in this replaces the route set in init(); the other operations have no
        // route until now.
        m_server->setRoute("POST", QString::fromUtf8(op.path), reply(status, contentType, body));

        const auto outcome = run(*m_client, operation);
        QVERIFY(outcome.finished);
        // Exactly one request, also for the failing rows: a 500, for example, must not make the
        // client try again.
        QCOMPARE(m_server->requestsTo(QString::fromUtf8(op.path)).size(), 1);
        // Success rows end inside this block, so everything below it deals with failures.
        if (!expectedValue.isEmpty()) {
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(*outcome.value, expectedValue);
            return;
        }
        QVERIFY(!outcome.value);
        const QString error = outcome.error.value_or(QString());
        // Only the "200 with a JSON array" rows come here: the body decodes, but it is not the
        // object a record needs.
        if (expectedError.isEmpty()) {
            // A record's own refusal passes through without the operation's message.
            QVERIFY2(error.startsWith(QStringLiteral("Type error: ")), qPrintable(error));
        } else if (expectedError.endsWith(QStringLiteral(": "))) {
            // For the sign-in's 401 row, the text must open with "Failed to authenticate: ", go on
            // after the colon, not repeat the same message there, and mention 401. The repetition
            // check catches an error that was wrapped twice.
            QVERIFY2(error.startsWith(expectedError), qPrintable(error));
            QVERIFY2(error.size() > expectedError.size(), qPrintable(error));
            QVERIFY2(!error.mid(expectedError.size()).startsWith(QString::fromUtf8(op.plainMessage)),
                     qPrintable(error));
            QVERIFY2(error.contains(QString::number(status)), qPrintable(error));
        } else if (expectedError == unreadSignIn) {
            // Tested ahead of the next branch because this text also begins with "Invalid JSON". A
            // mere prefix check would let a quoted piece of the answer pass; full equality does
            // not.
            QCOMPARE(error, expectedError);
        } else if (expectedError.startsWith(QStringLiteral("Invalid JSON"))) {
            // Passed through unwrapped, with the decoder's own explanation after it.
            QVERIFY2(error.startsWith(expectedError), qPrintable(error));
        } else {
            // Fixed texts with nothing variable in them: the plain message for 201 and 204, and
            // the two "Format error" texts.
            QCOMPARE(error, expectedError);
        }
    }

    void theSignInsTokenNeverReachesTheLog() {
        // Cut off inside the token: the JSON reader's own message would quote it.
        const QString unread = QStringLiteral("tok-unread-41c9e07b");
        m_server->setRoute("POST", QStringLiteral("/auth/users/tokens"),
                           reply(200, "application/json", "{\"access_token\":\"" + unread.toUtf8()));
        const auto failed = runTask(m_client->authenticate(), timeoutMs);
        QVERIFY(failed.finished);
        QVERIFY(!failed.value);
        // Full equality proves that no part of the cut-off token got into the error text.
        QCOMPARE(failed.error.value_or(QString()), unreadSignIn);

        // A token read is masked in every line from then on, also in a later answer's excerpt.
        // (No "a" in it: the device "{A}" of an earlier test is masked for the whole run.)
        const QString token = QStringLiteral("tok-seen-8d2f6e13");
        m_server->setRoute("POST", QStringLiteral("/auth/users/tokens"),
                           reply(200, "application/json", "{\"access_token\":\"" + token.toUtf8() + "\"}"));
        // Checks the state before the sign-in: the token still passes through unmasked, so the
        // masking seen below must come from reading the answer.
        QCOMPARE(redactLogLine(token), token);
        const auto signedIn = runTask(m_client->authenticate(), timeoutMs);
        QVERIFY2(signedIn.value, qPrintable(signedIn.error.value_or(QString())));
        QCOMPARE(signedIn.value->accessToken(), token);
        // The quote characters around the token stay and only the token is replaced, so masking
        // also works in the middle of a longer line.
        QCOMPARE(redactLogLine(QStringLiteral("echoed '\"%1'").arg(token)),
                 QStringLiteral("echoed '\"[hidden]'"));
    }

    // The connection fields sit at the top level here instead of under "config". The record's
    // complaint must come through as it is, without "Failed to fetch location" in front.
    void connectAnswerWithoutConfigFailsUnwrapped() {
        m_server->setRoute("POST", QStringLiteral("/config/connect"),
                           reply(200, "application/json",
                                 R"({"uuid":"id","server":"nl.example","port":"443","sni":"s","pbk":"k"})"));
        const auto outcome =
            runTask(m_client->fetchLocationToConnect(QStringLiteral("t"), QStringLiteral("NL")), timeoutMs);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.error.value_or(QString()), QStringLiteral("Type error: 'config' must be an object"));
    }

    void brokenConnectionGetsTheMessageAndADescription() {
        // The port has to be read while the server still exists. Once the server is deleted
        // nothing listens there, and a client of its own is pointed at that address.
        const quint16 port = m_server->port();
        delete m_server;
        m_server = nullptr;
        ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port));
        const auto outcome = runTask(client.fetchLocationList(QStringLiteral("t")), timeoutMs);
        QVERIFY(outcome.finished);
        const QString error = outcome.error.value_or(QString());
        QVERIFY2(error.startsWith(QStringLiteral("Failed to fetch location list: ")), qPrintable(error));
        // The prefix alone is not enough: some description of the connection error has to follow
        // it.
        QVERIFY2(error.size() > QStringLiteral("Failed to fetch location list: ").size(), qPrintable(error));
    }

    // Crosses the five operations with the six kinds of failure, which gives 30 rows with names
    // like "fetchPaymentLink: refused".
    void failureTextsHoldNoQueryValue_data() {
        QTest::addColumn<Operation>("operation");
        QTest::addColumn<Failure>("failure");
        const QList<QPair<Failure, const char*>> failures = {
            {Failure::Status401, "401"},        {Failure::Status404, "404"},
            {Failure::Status500, "500"},        {Failure::Refused, "refused"},
            {Failure::Silent, "silent server"}, {Failure::BrokenJson, "broken JSON"}};
        for (Operation operation : {Operation::Authenticate, Operation::UserProfile, Operation::LocationList,
                                    Operation::LocationToConnect, Operation::PaymentLink}) {
            for (const auto& [failure, name] : failures) {
                QTest::newRow(qPrintable(
                    QStringLiteral("%1: %2").arg(QLatin1String(info(operation).name), QLatin1String(name))))
                    << operation << failure;
            }
        }
    }

    // Runs in three steps: prepare the failure, run the operation with the secret arguments while
    // the log is captured, then search the error text and each captured line for every secret in
    // both its plain and its percent-encoded form.
    void failureTextsHoldNoQueryValue() {
        QFETCH(Operation, operation);
        QFETCH(Failure, failure);
        const QString path = QString::fromUtf8(info(operation).path);
        switch (failure) {
            case Failure::Status401:
                m_server->setRoute("POST", path, reply(401, "application/json", R"({"detail":"bad token"})"));
                break;
            case Failure::Status404:
                m_server->setRoute("POST", path, reply(404, "text/html", "<h1>Not Found</h1>"));
                break;
            case Failure::Status500:
                m_server->setRoute("POST", path, reply(500, "text/plain", "boom"));
                break;
            case Failure::Refused: {
                // Taken before the delete for the same reason as in the broken connection test.
                // The new client goes into m_client, so cleanup() owns it like the usual one.
                const quint16 port = m_server->port();
                delete m_server;
                m_server = nullptr;
                delete m_client;
                m_client = new ApiClient(QStringLiteral("http://127.0.0.1:%1/").arg(port), this);
                break;
            }
            case Failure::Silent: {
                FakeHttpServer::Reply silent = reply(200, "application/json", "{}");
                silent.delayMs = -1;
                m_server->setRoute("POST", path, silent);
                // The new client gets a limit of 300 ms, far below the 10000 ms runTask waits, so
                // the operation ends with an error of its own instead of the test running out of
                // time.
                delete m_client;
                m_client = new ApiClient(m_server->baseUrl(),
                                         ApiClientOptions{std::chrono::milliseconds(300)}, this);
                break;
            }
            case Failure::BrokenJson:
                m_server->setRoute("POST", path, reply(200, "application/json", "{\"token\": broken"));
                break;
        }
        // The sign-in's own secret is its proof of identity.
        const QByteArray hash =
            md5Hex(QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e4e32windowsWindows 10 Pro") +
                   QString::fromUtf8(settings::signInSalt));
        // The same list is used for every operation, even for values it does not send. The contact
        // email is included because the payment link request puts it in its query.
        QStringList secrets = {secretToken, secretLocation, secretPeriod, QString::fromLatin1(hash),
                               QString::fromUtf8(settings::contactEmail)};
        // Walks over a copy, because appending to the list being iterated could invalidate the
        // iterators. The five secrets become ten: "tok-Zq81+secret/value" adds
        // "tok-Zq81%2Bsecret%2Fvalue", the form a logged URL would show. Values without reserved
        // characters, such as "loc-secret-Fx2", are merely listed twice.
        for (const QString& secret : QStringList(secrets)) {
            secrets.append(QString::fromLatin1(QUrl::toPercentEncoding(secret)));
        }

        // Everything that could reach the log file: the client's lines and Qt's own.
        LogCapture capture(LogCapture::Scope::AllMessages);
        // The capture starts after the server and client are prepared and just before the call, so
        // the lines belong to this one operation.
        const std::optional<QString> error = failureOf(*m_client, operation);
        const QStringList lines = capture.lines();

        // Comes before the searches, which dereference the optional. It also keeps a request that
        // unexpectedly succeeded from passing as one that leaked nothing.
        QVERIFY2(error.has_value(), "the request did not fail");
        QVERIFY2(error->startsWith(QString::fromUtf8(info(operation).plainMessage)) ||
                     error->startsWith(QStringLiteral("Invalid JSON")),
                 qPrintable(*error));
        for (const QString& secret : secrets) {
            QVERIFY2(!error->contains(secret), qPrintable(QStringLiteral("%1 in: %2").arg(secret, *error)));
            for (const QString& line : lines)
                QVERIFY2(!line.contains(secret),
                         qPrintable(QStringLiteral("%1 in the log: %2").arg(secret, line)));
        }
    }

    void queryValuesArriveIntact() {
        // Mixes characters that would split or alter a query if sent raw: `&` and `=` separate
        // parameters, `+` may be read as a space, `#` starts a fragment and `%` an escape. The é
        // takes two bytes in UTF-8.
        const QString token = QStringLiteral("a&b=c+d e/é?#%");
        const QString location = QStringLiteral("NL & DE");
        // One answer for every path. The outcomes are ignored below, since only what the server
        // received matters here.
        m_server->setFallback(reply(200, "application/json", "{}"));

        (void)runTask(m_client->fetchUserProfile(token), timeoutMs);
        (void)runTask(m_client->fetchLocationList(token), timeoutMs);
        (void)runTask(m_client->fetchLocationToConnect(token, location), timeoutMs);
        (void)runTask(m_client->fetchPaymentLink(QStringLiteral("month3"), token), timeoutMs);
        // Each runTask call is over before the next begins, so the indexes 0 to 3 follow the order
        // of the calls above.
        const auto& requests = m_server->requests();
        QCOMPARE(requests.size(), 4);

        // Reserved characters, the space and UTF-8 bytes travel as %XX and nothing else does.
        const QByteArray encodedToken = "a%26b%3Dc%2Bd%20e%2F%C3%A9%3F%23%25";
        // Computed because the address comes from the build settings. The token's encoded form is
        // written out by hand instead, so that it does not depend on Qt's encoder.
        const QByteArray encodedEmail = QUrl::toPercentEncoding(QString::fromUtf8(settings::contactEmail));
        // These comparisons fix the order of the parameters as well as their encoding.
        QCOMPARE(requests[0].target, "/auth/users/me?token=" + encodedToken);
        QCOMPARE(requests[1].target, "/location/list?token=" + encodedToken);
        QCOMPARE(requests[2].target, "/config/connect?token=" + encodedToken + "&location=NL%20%26%20DE");
        // The caller passes only the period and the token; the tariff "premium" and the email are
        // filled in by the client.
        QCOMPARE(requests[3].target,
                 "/payment/?token=" + encodedToken + "&tariff=premium&period=month3&email=" + encodedEmail);

        // All four carry their data in the query, so the POST body is empty although the content
        // type is still JSON. The signature header belongs to the sign-in and must be absent,
        // which reads as an empty value.
        for (const auto& request : requests) {
            QCOMPARE(request.method, QByteArray("POST"));
            QCOMPARE(request.body, QByteArray());
            QCOMPARE(request.header("content-type"), QByteArray("application/json"));
            QCOMPARE(request.header("hash"), QByteArray());
            QCOMPARE(request.queryValue(QStringLiteral("token")), token);
        }
        // Reads the values back decoded, the way a backend would see them: "NL%20%26%20DE" has to
        // turn into "NL & DE" again and not into two parameters.
        QCOMPARE(requests[2].queryValue(QStringLiteral("location")), location);
        QCOMPARE(requests[3].queryValue(QStringLiteral("tariff")), QStringLiteral("premium"));
        QCOMPARE(requests[3].queryValue(QStringLiteral("period")), QStringLiteral("month3"));
        QCOMPARE(requests[3].queryValue(QStringLiteral("email")), QString::fromUtf8(settings::contactEmail));
    }
};

// Starts a QCoreApplication without any GUI, which is enough for the event loop the network code
// needs. The moc include below is required because the Q_OBJECT class is defined in this source
// file rather than in a header.
QTEST_GUILESS_MAIN(ApiRequestsTest)
#include "tst_api_requests.moc"
