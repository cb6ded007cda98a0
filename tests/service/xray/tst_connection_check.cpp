#include "fake_http_server.h"
#include "service/xray/connection_check.h"
#include "task_runner.h"

#include <QTcpServer>
#include <QTest>

#include <chrono>

using testing_support::runTask;
using namespace std::chrono_literals;

namespace {

/// Where the check goes; the stand-in for the core's listener answers in place of that host,
/// as the real core forwards it to the server.
const QUrl kCheckAddress(QStringLiteral("http://check.test/generate_204"));
/// Short enough for a test, long enough for a loaded machine's loopback.
constexpr auto kTimeout = 1500ms;

}  // namespace

class ConnectionCheckTest : public QObject {
    Q_OBJECT

private slots:
    void answersThroughTheListener_data();
    void answersThroughTheListener();
    void nobodyListening();
};

void ConnectionCheckTest::answersThroughTheListener_data() {
    QTest::addColumn<FakeHttpServer::Reply>("reply");
    QTest::addColumn<bool>("works");
    QTest::addColumn<QString>("cause");

    QTest::newRow("no content: works") << FakeHttpServer::Reply::with(204, {}, {}) << true << QString();
    FakeHttpServer::Reply dropped;
    dropped.dropConnection = true;
    QTest::newRow("every connection dropped")
        << dropped << false << QStringLiteral("the connection was closed without an answer");
    FakeHttpServer::Reply silent;
    silent.delayMs = -1;
    QTest::newRow("accepts and stays silent")
        << silent << false << QStringLiteral("no answer within %1 ms").arg(kTimeout.count());
    QTest::newRow("forbidden") << FakeHttpServer::Reply::with(403, "text/plain", "blocked") << false
                               << QStringLiteral("the answer was status 403, not 204");
    // What a server that refused the handshake shows: its cover site, a page with status 200.
    QTest::newRow("a decoy page") << FakeHttpServer::Reply::with(
                                         200, "text/html", "<html><body>Welcome to my blog</body></html>")
                                  << false << QStringLiteral("the answer was status 200, not 204");
    FakeHttpServer::Reply redirect = FakeHttpServer::Reply::with(302, {}, {});
    redirect.headers = {{"Location", "http://check.test/generate_204"}};
    QTest::newRow("a redirect is not followed")
        << redirect << false << QStringLiteral("the answer was status 302, not 204");
}

void ConnectionCheckTest::answersThroughTheListener() {
    QFETCH(FakeHttpServer::Reply, reply);
    QFETCH(bool, works);
    QFETCH(QString, cause);

    FakeHttpServer listener;
    QVERIFY(listener.start());
    listener.setFallback(reply);
    ConnectionCheck check(kCheckAddress, QStringLiteral("127.0.0.1"), listener.port(), kTimeout);

    const auto outcome = runTask(check.run(), 10000);
    QVERIFY(outcome.finished);
    QVERIFY(outcome.value);
    QCOMPARE(outcome.value->works, works);
    QCOMPARE(outcome.value->cause, cause);
    QVERIFY(outcome.value->roundTrip >= 0ms);
    // The wait ends on a coarse timer, which may fire a little early.
    if (cause.startsWith(QStringLiteral("no answer"))) QVERIFY(outcome.value->roundTrip >= kTimeout * 9 / 10);

    // It went through the listener as a proxy request for the check address and asked for a
    // connection of its own. Qt sends a request again on a connection closed before the
    // answer, so a dropping listener sees a few; any answer ends it (a redirect is not followed).
    QVERIFY(!listener.requests().isEmpty());
    if (!reply.dropConnection) QCOMPARE(listener.requests().size(), 1);
    for (const FakeHttpServer::Request& request : listener.requests()) {
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, kCheckAddress.toEncoded());
        QCOMPARE(request.header("Connection").toLower(), QByteArray("close"));
    }
}

void ConnectionCheckTest::nobodyListening() {
    // The core is gone: its port refuses the connection.
    QTcpServer placeholder;
    QVERIFY(placeholder.listen(QHostAddress::LocalHost));
    const quint16 port = placeholder.serverPort();
    placeholder.close();
    ConnectionCheck check(kCheckAddress, QStringLiteral("127.0.0.1"), port, kTimeout);

    const auto outcome = runTask(check.run(), 10000);
    QVERIFY(outcome.value);
    QVERIFY(!outcome.value->works);
    QCOMPARE(outcome.value->cause, QStringLiteral("the connection was refused"));
}

QTEST_GUILESS_MAIN(ConnectionCheckTest)
#include "tst_connection_check.moc"
