// The backend transfer: URL joining, headers and body, status handling, answer
// decoding, and proxies taken only from the environment.
#include "fake_http_server.h"
#include "fixture.h"
#include "service/api/api_client.h"
#include "service/transfer/environment_proxy_factory.h"
#include "task_runner.h"
#include "wait_until.h"

#include <QNetworkProxy>
#include <QRegularExpression>
#include <QTest>

using testing_support::runTask;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

// Tests often change the returned Reply before giving it to setRoute(), adding headers, a delay or
// a false length, so this sets just the three parts that all of them need.
FakeHttpServer::Reply reply(int status, QByteArray contentType, QByteArray body) {
    return FakeHttpServer::Reply::with(status, std::move(contentType), std::move(body));
}

/// Posts to "/x" and notes whether a failure was the HTTP client's own error.
QCoro::Task<HttpResponse> postNotingHttpError(ApiClient* api, bool* isHttpError) {
    // The co_await has to stand inside the try: the awaited task's exception is raised again at
    // that point, when this coroutine resumes. Both pointers are kept in the coroutine's frame, so
    // the client and the flag must outlive the task.
    try {
        co_return co_await api->post(QStringLiteral("/x"));
    } catch (const HttpError&) {
        *isHttpError = true;
        // The same exception goes on to runTask(), so the caller gets the error text as well as
        // the flag. Any other exception type passes by the handler and leaves the flag false.
        throw;
    }
}

/// A JSON text of exactly `size` bytes: one string.
QByteArray jsonStringOfSize(qsizetype size) {
    // The two quotes count towards the size, hence size - 2: for 1,048,577 bytes the string holds
    // 1,048,575 letters. The size must be at least 2.
    return '"' + QByteArray(size - 2, 'a') + '"';
}

/// The profile as the backend sends it (fixtures/profile.json), with `createdAt` as its creation
/// time in place of @CREATED_AT@.
QByteArray profileCreatedAt(const QByteArray& createdAt) {
    // The value goes into the JSON text as it is, without escaping, so a caller who wants a line
    // break in the decoded string must pass the JSON escape for it.
    return testing_support::fixture("profile.json").replace("@CREATED_AT@", createdAt);
}

}  // namespace

// Qt Test runs each private slot as a test of its own, once per row where a slot of the same name
// ending in _data fills a table. The class has no fields and each networked test starts its own
// fake server, so the process environment is the one thing the tests share.
class ApiTransferTest : public QObject {
    Q_OBJECT

private slots:
    void joinsUrls_data() {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        QTest::newRow("base without slash") << "https://api.example"
                                            << "/auth/users/tokens"
                                            << "https://api.example/auth/users/tokens";
        QTest::newRow("base with slash") << "https://api.example/"
                                         << "/auth/users/tokens"
                                         << "https://api.example/auth/users/tokens";
        QTest::newRow("base path with slash") << "https://api.example/v1/"
                                              << "/location/list?token=a"
                                              << "https://api.example/v1/location/list?token=a";
        // Both runs of slashes in the path shrink to one, while the "//" after "https:" has to
        // survive the same clean-up.
        QTest::newRow("double slash in path") << "https://api.example"
                                              << "//payment//?token=a"
                                              << "https://api.example/payment/?token=a";
        // The join adds no separator of its own: every operation's path starts with "/", and
        // a base given with or without a trailing one reaches the same address. A path
        // without it is joined as written, not guessed at.
        QTest::newRow("nothing inserted between") << "https://api.example"
                                                  << "auth"
                                                  << "https://api.exampleauth";
        // A second ":/" switches the clean-up off; the text stays as joined.
        QTest::newRow("two scheme marks") << "https://api.example/"
                                          << "/go?to=http://x//y"
                                          << "https://api.example//go?to=http://x//y";
    }

    void joinsUrls() {
        QFETCH(QString, base);
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(ApiClient::joinUrl(base, path), expected);
    }

    void sendsCompactJsonWithLowerCaseHeaders() {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setRoute("POST", QStringLiteral("/auth/users/tokens"),
                        reply(200, "application/json", R"({"ok":true})"));
        // The base URL gets a trailing slash, so the target checked below also shows that post()
        // cleans up the joined address.
        ApiClient client(server.baseUrl() + u'/');

        // The expected body has user_id before deviceName, so Json must keep the order of
        // insertion. A type that sorts its keys would put deviceName first and fail the
        // comparison.
        Json body = Json::object();
        body["user_id"] = "id";
        body["deviceName"] = "Компьютер";
        const auto outcome = runTask(client.post(QStringLiteral("/auth/users/tokens"), body,
                                                 {{QByteArrayLiteral("Hash"), QByteArrayLiteral("abc")}}));
        // A failed QVERIFY2 returns from the test, so the lines below can dereference
        // outcome.value. The error text is printed as the reason.
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));

        QCOMPARE(server.requests().size(), 1);
        const auto& request = server.requests().first();
        QCOMPARE(request.method, QByteArray("POST"));
        QCOMPARE(request.target, QByteArray("/auth/users/tokens"));
        QCOMPARE(request.body, QByteArray(R"({"user_id":"id","deviceName":"Компьютер"})"));
        // The length must count bytes, not characters: the nine Cyrillic letters take 18 bytes,
        // which makes this body 50 bytes long although it has 41 characters.
        QCOMPARE(request.header("content-length"), QByteArray::number(request.body.size()));
        // The names are compared exactly as received, because contains() respects case: the "Hash"
        // passed to post() must have arrived as "hash".
        QByteArrayList names;
        for (const auto& header : request.headers) names.append(header.first);
        QVERIFY2(names.contains("content-type"), names.join(", ").constData());
        QVERIFY2(names.contains("hash"), names.join(", ").constData());
        QCOMPARE(request.header("content-type"), QByteArray("application/json"));
        QCOMPARE(request.header("hash"), QByteArray("abc"));
        QVERIFY(std::get<Json>(outcome.value->body) == Json::parse(R"({"ok":true})"));
    }

    void sendsContentTypeWithoutBody() {
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setRoute("POST", QStringLiteral("/location/list"), reply(200, "application/json", "{}"));
        ApiClient client(server.baseUrl());
        const auto outcome = runTask(client.post(QStringLiteral("/location/list?token=t")));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        // The header is expected even though post() got no body and the request carries none.
        QCOMPARE(server.requests().first().header("content-type"), QByteArray("application/json"));
        QVERIFY(server.requests().first().body.isEmpty());
    }

    void decodesAnswersByMediaType_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        // The number is the index of the alternative in the response's body variant, so reordering
        // that variant means renumbering these rows.
        QTest::addColumn<int>("kind");  // 0 nothing, 1 JSON, 2 text
        QTest::newRow("json") << QByteArray("application/json") << QByteArray(R"({"a":1})") << 1;
        QTest::newRow("json with charset")
            << QByteArray("application/json; charset=utf-8") << QByteArray("[1]") << 1;
        QTest::newRow("text/json") << QByteArray("text/json") << QByteArray(R"({"a":1})") << 1;
        QTest::newRow("+json suffix")
            << QByteArray("application/problem+json") << QByteArray(R"({"a":1})") << 1;
        // The declared media type decides, not the content: valid JSON sent as text/html stays
        // text.
        QTest::newRow("html holding json") << QByteArray("text/html") << QByteArray(R"({"a":1})") << 2;
        QTest::newRow("plain text") << QByteArray("text/plain") << QByteArray("hello") << 2;
        // An empty text is not valid JSON, so an empty body has to be recognised before parsing.
        // It gives the same "nothing" for both media types.
        QTest::newRow("empty json body") << QByteArray("application/json") << QByteArray() << 0;
        QTest::newRow("empty text body") << QByteArray("text/plain") << QByteArray() << 0;
    }

    void decodesAnswersByMediaType() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(int, kind);
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setRoute("POST", QStringLiteral("/x"), reply(200, contentType, body));
        ApiClient client(server.baseUrl());
        const auto outcome = runTask(client.post(QStringLiteral("/x")));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(static_cast<int>(outcome.value->body.index()), kind);
        // Both sides are compared as parsed values, so spacing or formatting of the text plays no
        // part.
        if (kind == 1) QVERIFY(std::get<Json>(outcome.value->body) == Json::parse(body.toStdString()));
        if (kind == 2) QCOMPARE(std::get<QString>(outcome.value->body), QString::fromUtf8(body));
    }

    void malformedJsonIsReportedNotRaised() {
        FakeHttpServer server;
        QVERIFY(server.start());
        // 201 instead of the usual 200 shows that the server's status is handed back unchanged
        // even when the body cannot be decoded.
        server.setRoute("POST", QStringLiteral("/x"), reply(201, "application/json", "{broken"));
        ApiClient client(server.baseUrl());
        const auto outcome = runTask(client.post(QStringLiteral("/x")));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(outcome.value->status, 201);
        QVERIFY(std::holds_alternative<std::monostate>(outcome.value->body));
        // The body alone cannot tell a broken answer from an empty one, which also leaves it at
        // monostate; this field is what says that decoding failed.
        QVERIFY(outcome.value->decodeError.has_value());
    }

    void handsBackSuccessStatusesAndRaisesTheRest_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("raised");
        QTest::newRow("200") << 200 << false;
        QTest::newRow("201") << 201 << false;
        QTest::newRow("204") << 204 << false;
        // A redirect counts as a failure here, just like the 4xx and 5xx statuses.
        QTest::newRow("301") << 301 << true;
        QTest::newRow("401") << 401 << true;
        QTest::newRow("404") << 404 << true;
        QTest::newRow("500") << 500 << true;
    }

    void handsBackSuccessStatusesAndRaisesTheRest() {
        QFETCH(int, status);
        QFETCH(bool, raised);
        FakeHttpServer server;
        QVERIFY(server.start());
        // HTTP allows no content in a 204 answer, so that row is sent with an empty body.
        FakeHttpServer::Reply answer = reply(status, "application/json", status == 204 ? QByteArray() : "{}");
        // With a Location to go to, a client that followed redirects would send a second request,
        // which the request count at the end would reveal.
        if (status == 301) answer.headers.append(qMakePair(QByteArray("Location"), QByteArray("/elsewhere")));
        server.setRoute("POST", QStringLiteral("/x"), answer);
        ApiClient client(server.baseUrl());
        const auto outcome = runTask(client.post(QStringLiteral("/x")));
        // This is checked first so that a request still running when runTask() gives up is not
        // mistaken for a raised error.
        QVERIFY(outcome.finished);
        if (!raised) {
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
            QCOMPARE(outcome.value->status, status);
            return;
        }
        QVERIFY(!outcome.value);
        // The description names the status; nothing is followed or retried.
        QVERIFY2(outcome.error->contains(QString::number(status)), qPrintable(*outcome.error));
        QCOMPARE(server.requests().size(), 1);
    }

    void unreachableBackendIsAnHttpError() {
        // Nothing listens on port 1 of the loopback interface.
        ApiClient client(QStringLiteral("http://127.0.0.1:1"));
        bool httpError = false;
        // A refused connection yields no status at all, yet it must reach callers as the same
        // HttpError type they already catch for bad statuses.
        const auto outcome = runTask(postNotingHttpError(&client, &httpError));
        QVERIFY(outcome.error);
        QVERIFY(httpError);
        QVERIFY(!outcome.error->isEmpty());
    }

    void silentBackendFailsAtTheTransferLimit_data() {
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<bool>("fails");
        // Accepts the connection, reads the request, never answers.
        QTest::newRow("silent") << -1 << true;
        // 3000 ms lies between the client's limit of 400 ms and the 5000 ms given to runTask(), so
        // the failure seen is the client's own and not the test giving up.
        QTest::newRow("answers after the limit") << 3000 << true;
        QTest::newRow("answers within the limit") << 50 << false;
    }

    void silentBackendFailsAtTheTransferLimit() {
        QFETCH(int, delayMs);
        QFETCH(bool, fails);
        FakeHttpServer server;
        QVERIFY(server.start());
        FakeHttpServer::Reply answer = reply(200, "application/json", "{}");
        answer.delayMs = delayMs;
        server.setRoute("POST", QStringLiteral("/x"), answer);
        // Just the first option, the no-progress limit, is set; the overall limit keeps its
        // default.
        ApiClient client(server.baseUrl(), ApiClientOptions{std::chrono::milliseconds(400)});
        bool httpError = false;
        const auto outcome = runTask(postNotingHttpError(&client, &httpError), 5000);
        QVERIFY2(outcome.finished, "the request was still waiting when the test gave up");
        // A request that ran into the limit must not be sent again, and in each row the server
        // must have received it before the outcome is judged.
        QCOMPARE(server.requests().size(), 1);
        if (!fails) {
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
            return;
        }
        QVERIFY(httpError);
        // The text quotes the configured limit, so the 400 here has to change together with the
        // option above.
        QCOMPARE(outcome.error.value_or(QString()),
                 QStringLiteral("No progress from the backend for 400 ms"));
    }

    void theDefaultTransferLimitIsThirtySeconds() {
        // No request is sent, so the address does not matter; the limits are read straight from
        // the new client.
        ApiClient client(QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(client.transferLimit(), std::chrono::milliseconds(30000));
        QCOMPARE(client.overallLimit(), std::chrono::milliseconds(60000));
        QCOMPARE(ApiClient::maxAnswerSize, qint64(1024 * 1024));
    }

    void hostileAnswersCostBoundedMemoryAndTime_data() {
        QTest::addColumn<FakeHttpServer::Reply>("answer");
        QTest::addColumn<QString>("error");  // empty: the answer is taken
        // Whether the server is still sending when the client gives up, so that it sees the
        // connection closed (an answer already sent in whole leaves nothing to break off).
        QTest::addColumn<bool>("cutOff");
        const qint64 cap = ApiClient::maxAnswerSize;
        FakeHttpServer::Reply announced = reply(200, "application/json", "{}");
        // The announced length is far above the two bytes of body and also above 2,147,483,647,
        // the largest signed 32-bit number, so a client that narrowed it to an int would misjudge
        // it.
        announced.announcedLength = 3000000000LL;
        QTest::newRow("announced larger than 1 MiB")
            << announced << "Failed to fetch user profile: The backend's answer is larger than 1 MiB" << true;
        // At 1,048,577 bytes this is the smallest answer to be refused. With the "exactly 1 MiB"
        // row it pins the limit as inclusive.
        FakeHttpServer::Reply oneTooMany = reply(200, "application/json", jsonStringOfSize(cap + 1));
        QTest::newRow("announced one byte over")
            << oneTooMany << "Failed to fetch user profile: The backend's answer is larger than 1 MiB"
            << false;
        // The string is opened and not closed, so the JSON cannot be complete at any point of the
        // stream and the size cap has to end it.
        FakeHttpServer::Reply endless = reply(200, "application/json", "{\"user_id\": \"");
        endless.endless = true;
        QTest::newRow("streamed without end")
            << endless << "Failed to fetch user profile: The backend's answer is larger than 1 MiB" << true;
        // A byte every 100 ms keeps the no-progress limit (400 ms) from ever passing.
        FakeHttpServer::Reply drip = endless;
        // About 15 bytes fit into the 1500 ms allowed in all, so the size cap is not reached
        // either and the overall limit alone can end this transfer.
        drip.dripMs = 100;
        QTest::newRow("dripping past the overall limit")
            << drip << "Failed to fetch user profile: The backend's answer did not arrive within 1500 ms"
            << true;
        QTest::newRow("exactly 1 MiB")
            << reply(200, "application/json", jsonStringOfSize(cap)) << QString() << false;
    }

    void hostileAnswersCostBoundedMemoryAndTime() {
        QFETCH(FakeHttpServer::Reply, answer);
        QFETCH(QString, error);
        QFETCH(bool, cutOff);
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setRoute("POST", QStringLiteral("/auth/users/me"), answer);
        // The limits are 400 ms without progress and 1500 ms in all. Both appear in the table, as
        // the drip interval's upper bound and in the expected text.
        ApiClient client(server.baseUrl(), ApiClientOptions{400ms, 1500ms});
        // 10 s is well above the client's overall limit, so a request that is still running by
        // then has missed its own deadline.
        const auto outcome = runTask(client.fetchUserProfile(QStringLiteral("t")), 10000);
        QVERIFY2(outcome.finished, "the request was still running when the test gave up");
        if (error.isEmpty()) {
            // A string is no profile: the answer was taken in whole and read.
            QCOMPARE(outcome.error.value_or(QString()),
                     QStringLiteral("Type error: UserProfile must be a JSON object"));
            return;
        }
        // The expected texts carry the prefix that fetchUserProfile() puts before a transfer
        // failure; post() reports the same kind of failure without it, as the silent backend test
        // shows.
        QCOMPARE(outcome.error.value_or(QString()), error);
        if (!cutOff) return;
        // The transfer was broken off: the server sees its connection closed, and an
        // endless answer stopped well short of what it would have sent. How soon the close
        // reaches the server is a matter of time, which the sanitizers stretch several times
        // over; the bound on what was sent holds for both runs.
        const int closeWithinMs = qEnvironmentVariableIsSet("KEVRA_SANITIZED") ? 20000 : 5000;
        QVERIFY2(waitUntil([&] { return server.closedConnections() >= 1; }, closeWithinMs),
                 "the connection stayed open");
        // 64 MiB is 64 times the client's cap. The slack is for what the server goes on writing
        // until it notices the close.
        QVERIFY2(server.bytesSent() < 64 * 1024 * 1024, qPrintable(QString::number(server.bytesSent())));
    }

    void failureTextsQuoteOnlyAnExcerptOfTheAnswer_data() {
        QTest::addColumn<QByteArray>("body");
        // The run is 1,048,064 bytes long. The 512 bytes left below the cap must hold whatever
        // surrounds it, including the rest of the profile fixture, or the answer would be refused
        // for its size.
        const QByteArray run(1024 * 1024 - 512, 'x');
        QTest::newRow("string without its closing quote") << QByteArray("{\"user_id\": \"" + run);
        QTest::newRow("control character at the end of a long string")
            << QByteArray("{\"user_id\": \"" + run + '\n');
        // This run is made of the digit 1 instead of x, which is why the pattern in the test looks
        // for both characters.
        QTest::newRow("number too large for any type")
            << QByteArray("[" + QByteArray(run.size(), '1') + "x]");
        // The body is valid JSON here, so the failure comes later, when the profile record reads
        // its creation time, and the record's own message has to shorten the quote.
        QTest::newRow("long date-time") << profileCreatedAt(run);
        // The doubled backslashes put JSON escapes into the body, which turn into real line breaks
        // once parsed. Raw ones would already fail as invalid JSON and not reach the date-time
        // check.
        QTest::newRow("date-time with line breaks") << profileCreatedAt("2024\\n\\r" + run);
    }

    void failureTextsQuoteOnlyAnExcerptOfTheAnswer() {
        QFETCH(QByteArray, body);
        // A larger body would be refused for its size, and the error would then say nothing about
        // how an answer is quoted.
        QVERIFY(body.size() <= ApiClient::maxAnswerSize);
        FakeHttpServer server;
        QVERIFY(server.start());
        server.setRoute("POST", QStringLiteral("/auth/users/me"), reply(200, "application/json", body));
        ApiClient client(server.baseUrl());
        const auto outcome = runTask(client.fetchUserProfile(QStringLiteral("t")), 10000);
        QVERIFY(outcome.error);
        const QString& text = *outcome.error;
        // The library's or the record's own words around an excerpt of at most 120 characters.
        QVERIFY2(text.size() <= 400, qPrintable(QString::number(text.size()) + u' ' + text.left(500)));
        // A run of 120 is allowed and 121 in a row fails, so this bounds the excerpt itself, apart
        // from the words around it.
        QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("[x1]{121}"))), qPrintable(text));
        // The ellipsis proves that something was quoted and cut; a message quoting nothing would
        // pass the other checks.
        QVERIFY2(text.contains(u'…'), qPrintable(text));
        // Line breaks from the answer must not reach the message, whether they were raw in the
        // body or came from decoded escapes.
        QVERIFY2(!text.contains(u'\n') && !text.contains(u'\r'), qPrintable(text));
    }

    void keepsNoCookies() {
        FakeHttpServer server;
        QVERIFY(server.start());
        FakeHttpServer::Reply answer = reply(200, "application/json", "{}");
        // Path=/ makes the cookie valid for both requests. Without it the cookie would default to
        // /auth/users, and a client that did keep cookies would still send none to /location/list.
        answer.headers.append(qMakePair(QByteArray("Set-Cookie"), QByteArray("session=abc; Path=/")));
        server.setFallback(answer);
        // One client serves both requests, since a cookie could only be carried over within the
        // same client.
        ApiClient client(server.baseUrl());
        for (const QString& path :
             {QStringLiteral("/auth/users/tokens"), QStringLiteral("/location/list?token=t")}) {
            const auto outcome = runTask(client.post(path));
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        }
        QCOMPARE(server.requests().size(), 2);
        // The first request comes before any cookie was set, so the second is the telling one. A
        // missing header reads as an empty value.
        for (const auto& request : server.requests()) QCOMPARE(request.header("cookie"), QByteArray());
    }

    void usesTheProxyFromTheEnvironment() {
        FakeHttpServer backend;
        FakeHttpServer proxy;
        QVERIFY(backend.start());
        QVERIFY(proxy.start());
        // A fallback is used because a proxied request names a whole URL as its target and not a
        // bare path.
        proxy.setFallback(reply(200, "application/json", R"({"via":"proxy"})"));
        // A made-up host: only a proxy can answer for it.
        qputenv("http_proxy", proxy.baseUrl().toUtf8());
        // A no_proxy inherited from the machine running the test could exempt the host and bypass
        // the proxy.
        qunsetenv("no_proxy");
        ApiClient client(QStringLiteral("http://backend.invalid:8080"));
        // The order matters: the variable is set before the client is built and removed before the
        // request, so the proxy must be picked up at construction. Removing it also keeps clients
        // of later tests away from this short-lived server.
        qunsetenv("http_proxy");
        const auto outcome = runTask(client.post(QStringLiteral("/location/list?token=a")));
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        QCOMPARE(proxy.requests().size(), 1);
        // The absolute URL is the form HTTP uses towards a proxy, which learns the real host and
        // port from it; a direct request would carry just the path and query.
        QCOMPARE(proxy.requests().first().target,
                 QByteArray("http://backend.invalid:8080/location/list?token=a"));
        QCOMPARE(backend.requests().size(), 0);
    }

    void choosesProxiesOnlyFromEnvironmentVariables_data() {
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expectedHostPort");  // empty: no proxy
        QTest::newRow("nothing set") << QStringList{} << "https://api.example/x"
                                     << "";
        QTest::newRow("http_proxy for http")
            << QStringList{"http_proxy=http://p.local:3128"} << "http://api.example/x"
            << "p.local:3128";
        // The scheme of the requested URL selects the variable, so http_proxy has no effect on an
        // https address.
        QTest::newRow("http_proxy not for https")
            << QStringList{"http_proxy=http://p.local:3128"} << "https://api.example/x"
            << "";
        // The value may be a bare host and port without a scheme.
        QTest::newRow("upper-case HTTPS_PROXY")
            << QStringList{"HTTPS_PROXY=p.local:8080"} << "https://api.example/x"
            << "p.local:8080";
        QTest::newRow("lower case wins")
            << QStringList{"https_proxy=low.local:1", "HTTPS_PROXY=up.local:2"} << "https://api.example/x"
            << "low.local:1";
        QTest::newRow("no_proxy suffix")
            << QStringList{"https_proxy=p.local:1", "no_proxy=.example"} << "https://api.example/x"
            << "";
        // The exemption compares the end of the host name: "api.example" ends in ".example", as in
        // the row above, but not in "other.example".
        QTest::newRow("no_proxy other host")
            << QStringList{"https_proxy=p.local:1", "NO_PROXY=other.example"} << "https://api.example/x"
            << "p.local:1";
        QTest::newRow("no_proxy star")
            << QStringList{"https_proxy=p.local:1", "no_proxy=*"} << "https://api.example/x"
            << "";
    }

    void choosesProxiesOnlyFromEnvironmentVariables() {
        QFETCH(QStringList, environment);
        QFETCH(QString, url);
        QFETCH(QString, expectedHostPort);
        // The variables are built by hand and passed in, so unlike the test before, this one
        // neither reads nor changes the environment of the process.
        QProcessEnvironment variables;
        // Each entry is split at its first "=": the name is what stands before it and the value is
        // all the rest, so a value that itself contains "=" stays whole.
        for (const QString& entry : environment)
            variables.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));
        EnvironmentProxyFactory factory(variables);
        const QList<QNetworkProxy> proxies = factory.queryProxy(QNetworkProxyQuery(QUrl(url)));
        // Qt expects a proxy factory to return at least one entry, so "no proxy" is a single entry
        // of type NoProxy and not an empty list. This check also makes first() valid below.
        QCOMPARE(proxies.size(), 1);
        if (expectedHostPort.isEmpty()) {
            QCOMPARE(proxies.first().type(), QNetworkProxy::NoProxy);
        } else {
            // The type describes how the proxy itself is spoken to, so it is HttpProxy for https
            // addresses as well.
            QCOMPARE(proxies.first().type(), QNetworkProxy::HttpProxy);
            QCOMPARE(QStringLiteral("%1:%2").arg(proxies.first().hostName()).arg(proxies.first().port()),
                     expectedHostPort);
        }
    }
};

// The macro creates a QCoreApplication without a GUI, which Qt's networking needs for its event
// loop. The .moc include has to follow the class, because a Q_OBJECT class declared in a .cpp file
// gets its generated code from there.
QTEST_GUILESS_MAIN(ApiTransferTest)
#include "tst_api_transfer.moc"
