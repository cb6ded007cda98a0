// The handlers that no screen sends (sign-in, profile fetch, location list), and every flow
// against a backend that accepts the connection and then stays silent: the real ApiBloc and
// ApiClient against a fake backend on 127.0.0.1.
#include "controller_fixture.h"
#include "service/xray/xray_service.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>
#include <optional>

using namespace controller_fixture;

namespace {

/// Another user's profile than profileJson()'s (fixtures/other-profile.json).
QByteArray otherProfileJson() {
    return testing_support::fixture("other-profile.json");
}
const QByteArray listJson =
    "{\"location_list\":[{\"name\":\"Нидерланды\",\"country\":\"nl\",\"flag\":\"nl\",\"ping\":40}]}";

/// A request that stalls is failed after this long; short, so that the tests stay quick.
constexpr std::chrono::milliseconds transferLimit(400);

// The body is beside the point here: with `delayMs` at -1 the answer is never expected to arrive,
// so a request sent to such a route ends only when `transferLimit` runs out.
FakeHttpServer::Reply silent() {
    FakeHttpServer::Reply reply = json("{}");
    reply.delayMs = -1;
    return reply;
}

// Picks the event the test adds to the bloc, so that one test body can serve rows for three
// different handlers.
enum class Handler { Authenticate, FetchUserProfile, FetchLocationList };

}  // namespace

// The test columns store values through Qt's metatype system. The macro specialises a Qt template,
// so it has to stand at global scope, outside the anonymous namespace, and before the first use of
// the type as a column.
Q_DECLARE_METATYPE(Handler)

class ApiBlocHandlersTest : public ControllerFixture {
    Q_OBJECT

public:
    // `transferLimit` goes in through the client options. With it, the rows with a silent backend
    // reach their error state after about 400 ms.
    ApiBlocHandlersTest()
        : ControllerFixture(
              {QStringLiteral("KevraVPNHandlersTest"), listJson, ApiClientOptions{transferLimit}}) {}

private slots:
    // Each row pairs a starting point (signed in or not, and what the backend answers) with the
    // full sequence of states, the token left behind and the number of requests the backend must
    // have seen.
    void handlersNoScreenSends_data() {
        QTest::addColumn<Handler>("handler");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<QString>("path");  // the route the row changes, if any
        QTest::addColumn<int>("status");    // its answer: a status, or -1 for a silent backend
        QTest::addColumn<QStringList>("states");
        QTest::addColumn<QString>("tokenAfter");  // empty: unset
        QTest::addColumn<int>("requests");

        const QString tokens = QStringLiteral("/auth/users/tokens");
        const QString me = QStringLiteral("/auth/users/me");
        // Sign-in is the one handler here whose expected sequence starts with `ApiInitial`; the
        // profile and list rows start at `ApiLoading`.
        const QStringList signInOk = {"ApiInitial", "ApiLoading", "ApiLoaded"};
        const QStringList signInFailed = {"ApiInitial", "ApiLoading", "ApiError"};
        QTest::newRow("sign-in") << Handler::Authenticate << false << tokens << 200 << signInOk << "tok-1"
                                 << 1;
        QTest::newRow("sign-in again replaces the token")
            << Handler::Authenticate << true << tokens << 200 << signInOk << "tok-1" << 1;
        QTest::newRow("sign-in refused")
            << Handler::Authenticate << false << tokens << 401 << signInFailed << "" << 1;
        // A failed sign-in must not cost the user the session already held: the 500 ends in
        // `ApiError`, yet "old-token" is still there afterwards.
        QTest::newRow("sign-in refused keeps the old token")
            << Handler::Authenticate << true << tokens << 500 << signInFailed << "old-token" << 1;
        QTest::newRow("sign-in, silent backend")
            << Handler::Authenticate << false << tokens << -1 << signInFailed << "" << 1;

        const QStringList profileOk = {"ApiLoading", "ApiLoaded"};
        const QStringList profileFailed = {"ApiLoading", "ApiError"};
        QTest::newRow("profile") << Handler::FetchUserProfile << true << me << 200 << profileOk << "old-token"
                                 << 1;
        // Without a token the handler fails before it reaches the network. No route is changed,
        // the status 0 is never read, and the expected request count is 0.
        QTest::newRow("profile before sign-in")
            << Handler::FetchUserProfile << false << QString() << 0 << profileFailed << "" << 0;
        QTest::newRow("profile refused")
            << Handler::FetchUserProfile << true << me << 401 << profileFailed << "old-token" << 1;
        QTest::newRow("profile, silent backend")
            << Handler::FetchUserProfile << true << me << -1 << profileFailed << "old-token" << 1;

        // Both list rows expect the error and no request at all, so being signed in makes no
        // difference to this handler.
        const QStringList listStates = {"ApiLoading", "ApiError"};
        QTest::newRow("location list")
            << Handler::FetchLocationList << true << QString() << 0 << listStates << "old-token" << 0;
        QTest::newRow("location list before sign-in")
            << Handler::FetchLocationList << false << QString() << 0 << listStates << "" << 0;
    }

    void handlersNoScreenSends() {
        QFETCH(Handler, handler);
        QFETCH(bool, signedIn);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QStringList, states);
        QFETCH(QString, tokenAfter);
        QFETCH(int, requests);
        // An empty path leaves the fixture's routes alone. Otherwise the path selects the body:
        // the token route answers with "tok-1", the profile route with another user's profile.
        if (!path.isEmpty()) {
            const QByteArray body =
                path.endsWith(u"tokens") ? QByteArray("{\"access_token\":\"tok-1\"}") : otherProfileJson();
            m_backend->setRoute("POST", path, status < 0 ? silent() : json(body, status));
        }
        // Has to come before the event is added, since the rows that keep "old-token" depend on it
        // being there when the handler runs.
        if (signedIn) m_bloc->setAccessTokenForTesting(QStringLiteral("old-token"));
        // The bloc starts with a different user than the one the profile route returns. If a
        // handler stored the fetched profile, the user id comparison at the end would fail.
        const UserProfile before = UserProfile::fromJson(Json::parse(profileJson().toStdString()));
        m_bloc->setUserForTesting(before);

        const auto send = [this, handler] {
            switch (handler) {
                case Handler::Authenticate:
                    m_bloc->add<AuthenticateEvent>();
                    break;
                case Handler::FetchUserProfile:
                    m_bloc->add<FetchUserProfileEvent>();
                    break;
                case Handler::FetchLocationList:
                    m_bloc->add<FetchLocationList>();
                    break;
            }
        };
        // Either terminal state ends the wait, so a row that expects success but gets an error
        // fails on the comparison of the sequences, not on a timeout.
        QCOMPARE(namesOf(publishUntil(send, {ApiStates::ApiLoaded, ApiStates::ApiError})), states);

        // Counts requests to every route, so a handler that contacts some other endpoint fails the
        // row too.
        QCOMPARE(m_backend->requests().size(), requests);
        // The request count guards `first()`, because the row without a token leaves the list of
        // requests empty.
        if (handler == Handler::FetchUserProfile && requests > 0)
            QCOMPARE(m_backend->requests().first().queryValue(QStringLiteral("token")),
                     QStringLiteral("old-token"));
        // An empty `tokenAfter` stands for "not set", so the value is read only once the token is
        // known to be set.
        QCOMPARE(m_bloc->accessToken().isSet(), !tokenAfter.isEmpty());
        if (!tokenAfter.isEmpty()) QCOMPARE(m_bloc->accessToken().get(), tokenAfter);
        // None of them touches the profile, the list or the selection.
        QCOMPARE(m_bloc->user().get().userId(), before.userId());
        QVERIFY(!m_bloc->locationList().isSet());
        QVERIFY(!m_bloc->selectedLocation().isSet());
        QVERIFY(!m_bloc->connection().tunnel().isSet());
    }

    // Every wait ends: a backend that stays silent fails each flow the way a refused
    // request does, once the transfer limit has passed.
    void silentBackendEndsEveryFlow_data() {
        // The path is both the route that goes silent and the key by which the test body chooses
        // the flow to run.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QStringList>("states");
        QTest::newRow("start-up, sign-in") << "/auth/users/tokens" << QStringList{"ApiLoading", "ApiError"};
        QTest::newRow("start-up, profile") << "/auth/users/me" << QStringList{"ApiLoading", "ApiError"};
        QTest::newRow("start-up, locations") << "/location/list" << QStringList{"ApiLoading", "ApiError"};
        QTest::newRow("connect") << "/config/connect" << QStringList{"PowerButtonError"};
        QTest::newRow("payment") << "/payment/" << QStringList{"ApiLoadingPayment", "ApiErrorPayment"};
    }

    void silentBackendEndsEveryFlow() {
        QFETCH(QString, path);
        QFETCH(QStringList, states);
        // The start-up rows are recognised by their first expected state. A new row beginning with
        // `ApiLoading` would therefore be run as a start-up.
        const bool startUp = states.first() == u"ApiLoading";
        // Connect and payment need an app that has loaded, so start-up first runs against the
        // normal routes. For the start-up rows it is the flow under test and must not have run
        // already.
        if (!startUp) {
            const QStringList loaded = namesOf(publishUntil([this] { m_bloc->initializeApp(); },
                                                            {ApiStates::ApiLoaded, ApiStates::ApiError}));
            QCOMPARE(loaded, (QStringList{"ApiLoading", "ApiLoaded"}));
        }
        m_backend->setRoute("POST", path, silent());
        // Drops the requests of the preparatory start-up, so that the count at the end covers the
        // flow under test alone.
        m_backend->clearRequests();

        QStringList published;
        if (startUp) {
            published = namesOf(publishUntil([this] { m_bloc->initializeApp(); },
                                             {ApiStates::ApiLoaded, ApiStates::ApiError}));
            QCOMPARE(published, states);
        } else if (path == u"/config/connect") {
            published = namesOf(publishUntil([this] { m_bloc->togglePowerButton(); },
                                             {ApiStates::ApiLoaded, ApiStates::PowerButtonError}));
            // How far a connect gets before it asks the backend is its own business; it ends
            // in the error, disconnected, with no core started.
            QVERIFY2(!published.isEmpty(), "no state was published");
            // Only the last state is compared, and `constLast()` relies on the check above, which
            // ends the test when nothing was published.
            QCOMPARE(published.constLast(), states.constLast());
            QVERIFY(!m_bloc->isConnected());
        } else {
            published = namesOf(publishUntil(
                [this] {
                    m_bloc->fetchPaymentLink(QStringLiteral("premium"), QStringLiteral("month1"),
                                             QStringLiteral("a@b.example"));
                },
                {ApiStates::ApiLoaded, ApiStates::ApiErrorPayment}));
            QCOMPARE(published, states);
            // With no answer there is no payment link, so nothing may have been handed to the
            // opener.
            QVERIFY(m_opener->opened.isEmpty());
        }
        // Exactly one request: the flow did reach the silent route, and it did not try again after
        // the time limit.
        QCOMPARE(m_backend->requestsTo(path).size(), 1);
    }
};

// Runs the tests under a `QCoreApplication`, which supplies the event loop that the network and
// signals need without requiring a display.
QTEST_GUILESS_MAIN(ApiBlocHandlersTest)
#include "tst_api_bloc_handlers.moc"
