// What the client tells of a connection beyond "Подключено": why a connect failed when it
// failed on this machine, whether traffic flows once connected, and what changed under it. The
// real controller runs against a fake backend on 127.0.0.1, the fake core library through the
// real bridge and the fake `powershell` first on PATH; a fake HTTP server on the core's port
// stands in for the core's listener, and a helper program holds ports as another program would.
#include "bloc/connection_lifecycle.h"
#include "controller_fixture.h"
#include "proxy_commands.h"
#include "tst_connection_watch_locations.h"
#include "wait_until.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTest>

#include <chrono>
#include <memory>

using testing_support::waitUntil;
using namespace controller_fixture;
using namespace std::chrono_literals;

namespace {

const QByteArray listJson =
    "{\"location_list\":[{\"name\":\"Нидерланды\",\"country\":\"nl\",\"flag\":\"nl\",\"ping\":40}]}";
const QUrl kCheckAddress(QStringLiteral("http://check.test/generate_204"));
constexpr quint16 kProxyPort = 10823;
constexpr quint16 kApiPort = 8084;

/// What makes a connect fail, and where.
enum class Breakage { Backend, ProxyPortHeld, ApiPortHeld, CoreRefuses, ProxySwitchFails };

/// A program of its own holding `port` on 127.0.0.1, as another program on the machine would.
class PortHolderProcess {
public:
    explicit PortHolderProcess(quint16 port) {
        m_process.start(QString::fromUtf8(kevraChildProcessHelper),
                        {QStringLiteral("listen"), QString::number(port)});
        if (m_process.waitForReadyRead(5000))
            m_listening = m_process.readLine().trimmed() == QByteArray::number(port);
    }
    ~PortHolderProcess() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    [[nodiscard]] bool listening() const { return m_listening; }

private:
    QProcess m_process;
    bool m_listening = false;
};

FakeHttpServer::Reply answer(int status) {
    return FakeHttpServer::Reply::with(status, status == 204 ? QByteArray() : QByteArray("text/html"),
                                       status == 204 ? QByteArray() : QByteArray("<html>cover page</html>"));
}

}  // namespace

Q_DECLARE_METATYPE(Breakage)

class ConnectionWatchTest : public ControllerFixture {
    Q_OBJECT

public:
    ConnectionWatchTest() : ControllerFixture({QStringLiteral("KevraVPNWatchTest"), listJson}) {}

private:
    /// The core's listener: the fake core listens nowhere, so the test answers for it.
    std::unique_ptr<FakeHttpServer> m_listener;
    /// What the system's proxy setting says, for the tests that change it: read by the watch
    /// whenever it asks, also from a switch-on that ends after a test function.
    bool m_proxyElsewhere = false;

    [[nodiscard]] ConnectionLifecycle& lifecycle() const { return m_bloc->connection(); }
    [[nodiscard]] ConnectionWatch& watch() const { return m_bloc->connection().watch(); }
    [[nodiscard]] int coreRuns() const { return m_core.callCount("CGoRunXray"); }

    void loadApp() {
        // The ports the core really listens on: this test holds them as other programs would.
        m_bloc->connection().setCoreListenerPorts({kProxyPort, kApiPort});
        const auto states =
            publishUntil([&] { m_bloc->initializeApp(); }, {ApiStates::ApiLoaded, ApiStates::ApiError});
        QCOMPARE(states.constLast(), ApiStates::ApiLoaded);
    }
    /// Starts the core's stand-in listener answering `status`, and has the watch check through it
    /// with short pauses.
    void listenAsCore(int status) {
        m_listener = std::make_unique<FakeHttpServer>();
        QVERIFY2(m_listener->start(kProxyPort), "the core's port is taken on this machine");
        m_listener->setFallback(answer(status));
        m_bloc->setConnectionCheckAddress(kCheckAddress);
        ConnectionWatch::Timing timing;
        timing.afterFailure = {100ms, 200ms};
        timing.afterSuccess = 5min;
        timing.networkSettle = 10ms;
        watch().setTiming(timing);
    }
    void connect() {
        const auto states = publishUntil([&] { m_bloc->togglePowerButton(); },
                                         {ApiStates::ApiLoaded, ApiStates::PowerButtonError});
        QCOMPARE(states.constLast(), ApiStates::ApiLoaded);
        QCOMPARE(lifecycle().phase(), ConnectionLifecycle::Phase::Connected);
    }
    [[nodiscard]] bool logHas(const QString& text) const {
        return std::any_of(m_log.cbegin(), m_log.cend(),
                           [&](const QString& line) { return line.contains(text); });
    }

private slots:
    void cleanup() {
        ControllerFixture::cleanup();
        m_listener.reset();
    }

    void aFailedConnectNamesItsCause_data();
    void aFailedConnectNamesItsCause();
    void theFirstCheckTellsWhetherTrafficFlows_data();
    void theFirstCheckTellsWhetherTrafficFlows();
    void aFailedCheckIsRepeatedUntilItPasses();
    void failedChecksArePausedLongerAndLonger();
    void aCheckFailingAfterANetworkChangeRestartsTheCoreOnce();
    void reconnectRunsAFreshCoreAndChecksIt();
    void aProxyChangedOutsideIsToldAndPutBackOnlyOnRequest();
    void disconnectedNothingIsChecked();
};

void ConnectionWatchTest::aFailedConnectNamesItsCause_data() {
    QTest::addColumn<Breakage>("breakage");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("coreCalled");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("backend refuses") << Breakage::Backend << "backend" << 0 << false << "Failed to";
    QTest::newRow("proxy port held by another program")
        << Breakage::ProxyPortHeld << "port" << 10823 << false
        << "Port 10823 is held by kevra_child_process_helper; the core was not started";
    QTest::newRow("API port held by another program")
        << Breakage::ApiPortHeld << "port" << 8084 << false
        << "Port 8084 is held by kevra_child_process_helper; the core was not started";
    QTest::newRow("core refuses to start")
        << Breakage::CoreRefuses << "core" << 0 << true << "Failed to start Xray: ";
    QTest::newRow("system proxy not switched on") << Breakage::ProxySwitchFails << "proxy" << 0 << true
                                                  << "The system proxy could not be switched on: ";
}

void ConnectionWatchTest::aFailedConnectNamesItsCause() {
    QFETCH(Breakage, breakage);
    QFETCH(QString, cause);
    QFETCH(int, port);
    QFETCH(bool, coreCalled);
    QFETCH(QString, logLine);

    loadApp();
    std::unique_ptr<PortHolderProcess> holder;
    switch (breakage) {
        case Breakage::Backend:
            m_backend->setRoute("POST", QStringLiteral("/config/connect"),
                                json("{\"detail\":\"down\"}", 500));
            break;
        case Breakage::ProxyPortHeld:
        case Breakage::ApiPortHeld:
            holder = std::make_unique<PortHolderProcess>(breakage == Breakage::ProxyPortHeld ? kProxyPort
                                                                                             : kApiPort);
            QVERIFY2(holder->listening(), "the helper could not hold the port");
            break;
        case Breakage::CoreRefuses:
            m_core.answerRunWith(R"({"success":false,"error":"listen tcp: bind failed"})");
            break;
        case Breakage::ProxySwitchFails:
            m_powershell->failWhen(QStringLiteral("ProxyEnable -Value 1"));
            break;
    }
    QSignalSpy failureChanged(m_bloc.get(), &ApiBloc::connectFailureChanged);
    const auto states = publishUntil([&] { m_bloc->togglePowerButton(); },
                                     {ApiStates::ApiLoaded, ApiStates::PowerButtonError});
    QCOMPARE(states.constLast(), ApiStates::PowerButtonError);

    const QVariantMap failure = m_bloc->connectFailure();
    QCOMPARE(failure.value(QStringLiteral("cause")).toString(), cause);
    QVERIFY(!failureChanged.isEmpty());
    if (port != 0) {
        QCOMPARE(failure.value(QStringLiteral("port")).toInt(), port);
        QCOMPARE(failure.value(QStringLiteral("program")).toString(),
                 QStringLiteral("kevra_child_process_helper"));
        QCOMPARE(failure.value(QStringLiteral("otherUsersClient")).toBool(), false);
    }
    QCOMPARE(coreRuns() > 0, coreCalled);
    QVERIFY2(logHas(logLine), qPrintable(m_log.join(u'\n')));
    QVERIFY(!m_bloc->isConnected());

    // The next press starts afresh: the cause of the last failure is gone once it is under way.
    m_core.reset();
    m_powershell->succeedAtOnce();
    holder.reset();
    controller_fixture::routeEverything(*m_backend, listJson);
    connect();
    QCOMPARE(m_bloc->connectFailure().value(QStringLiteral("cause")).toString(), QString());
}

void ConnectionWatchTest::theFirstCheckTellsWhetherTrafficFlows_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("logLine");

    QTest::newRow("204 through the listener")
        << 204 << int(ConnectionLines::Works) << "Connection check: traffic flows through the tunnel (";
    QTest::newRow("a decoy site's page")
        << 200 << int(ConnectionLines::NoTraffic) << "the answer was status 200, not 204";
    QTest::newRow("blocked") << 403 << int(ConnectionLines::NoTraffic)
                             << "the answer was status 403, not 204";
}

void ConnectionWatchTest::theFirstCheckTellsWhetherTrafficFlows() {
    QFETCH(int, status);
    QFETCH(int, line);
    QFETCH(QString, logLine);

    loadApp();
    listenAsCore(status);
    QSignalSpy lines(m_bloc.get(), &ApiBloc::connectionLineChanged);
    connect();
    // Connected first, then checked: the line says so until the check ends.
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::Checking));
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == line; }, 10000));
    QVERIFY(!lines.isEmpty());
    QVERIFY2(logHas(logLine), qPrintable(m_log.join(u'\n')));
    QVERIFY(m_listener->requests().constFirst().target == kCheckAddress.toEncoded());
    if (line == ConnectionLines::Works) QVERIFY(m_bloc->connectionRoundTripMs() >= 0);
    // The status text stays as it was: the check only adds its line.
    QVERIFY(m_bloc->isConnected());
}

void ConnectionWatchTest::aFailedCheckIsRepeatedUntilItPasses() {
    loadApp();
    listenAsCore(200);
    connect();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::NoTraffic; }, 10000));
    // Checked again after the pauses, without anyone asking, until it passes.
    QVERIFY(waitUntil([&] { return m_listener->requests().size() >= 3; }, 10000));
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::NoTraffic));
    m_listener->setFallback(answer(204));
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::Works; }, 10000));
    // Passed: the next look is minutes away.
    QCOMPARE(watch().scheduledPause(), std::chrono::milliseconds(5min));
}

void ConnectionWatchTest::failedChecksArePausedLongerAndLonger() {
    // The client's own timing, with checks that fail at once: each change asks again.
    ConnectionWatch watch;
    int checks = 0;
    watch.setCheck([&checks]() -> QCoro::Task<CheckOutcome> {
        ++checks;
        co_return CheckOutcome{false, 1ms, QStringLiteral("the connection was refused")};
    });
    ConnectionWatch::Timing timing;
    timing.networkSettle = 0ms;
    watch.setTiming(timing);
    watch.start();
    QList<std::chrono::milliseconds> pauses;
    for (int i = 1; i <= 7; ++i) {
        if (i > 1) watch.networkChanged();
        QVERIFY(waitUntil([&] { return checks == i && watch.scheduledPause() > 0ms; }, 5000));
        pauses.append(watch.scheduledPause());
    }
    QCOMPARE(pauses, (QList<std::chrono::milliseconds>{2s, 4s, 8s, 16s, 30s, 60s, 60s}));
    QCOMPARE(watch.line(), ConnectionLines::NoTraffic);

    // One that passes resets the pauses: the next look is five minutes away.
    watch.setCheck([&checks]() -> QCoro::Task<CheckOutcome> {
        ++checks;
        co_return CheckOutcome{true, 12ms, QString()};
    });
    watch.networkChanged();
    QVERIFY(waitUntil([&] { return watch.line() == ConnectionLines::Works; }, 5000));
    QCOMPARE(watch.roundTripMs(), 12);
    QCOMPARE(watch.scheduledPause(), std::chrono::milliseconds(5min));
    watch.stop();
    QVERIFY(!watch.hasScheduledCheck());
}

void ConnectionWatchTest::aCheckFailingAfterANetworkChangeRestartsTheCoreOnce() {
    loadApp();
    listenAsCore(204);
    connect();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::Works; }, 10000));
    const int runsBefore = coreRuns();

    m_listener->setFallback(answer(200));
    watch().networkChanged();
    // The failed check has the core restarted once (stopped and run again, the proxy left on),
    // and only the check after that reports.
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::NoTraffic; }, 10000));
    QCOMPARE(coreRuns(), runsBefore + 1);
    QVERIFY(logHas(QStringLiteral("Restarting the core once after the change")));
    QCOMPARE(lifecycle().phase(), ConnectionLifecycle::Phase::Connected);
    QVERIFY(!m_powershell->finishedCommands().contains(proxy_commands::disable()));

    // A wake-up that finds everything working changes nothing but the round trip.
    m_listener->setFallback(answer(204));
    watch().resumed();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::Works; }, 10000));
    QCOMPARE(coreRuns(), runsBefore + 1);
}

void ConnectionWatchTest::reconnectRunsAFreshCoreAndChecksIt() {
    loadApp();
    listenAsCore(200);
    connect();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::NoTraffic; }, 10000));
    const int runsBefore = coreRuns();
    const int stopsBefore = m_core.callCount("CGoStopXray");
    const qsizetype commandsBefore = m_powershell->finishedCommands().size();

    m_listener->setFallback(answer(204));
    QSignalSpy states(m_bloc.get(), &ApiBloc::stateChanged);
    m_bloc->reconnect();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::Works; }, 10000));
    QCOMPARE(coreRuns(), runsBefore + 1);
    QCOMPARE(m_core.callCount("CGoStopXray"), stopsBefore + 1);
    // The same location's configuration, the proxy untouched, the power button left in place.
    QCOMPARE(m_powershell->finishedCommands().size(), commandsBefore);
    QVERIFY(states.isEmpty());
    QVERIFY(m_bloc->isConnected());
}

void ConnectionWatchTest::aProxyChangedOutsideIsToldAndPutBackOnlyOnRequest() {
    loadApp();
    listenAsCore(204);
    m_proxyElsewhere = false;
    watch().setProxyPointsElsewhere([this] { return m_proxyElsewhere; });
    connect();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::Works; }, 10000));
    const qsizetype commandsBefore = m_powershell->finishedCommands().size();

    // A write that leaves the proxy pointing at us is no change.
    watch().proxySettingChanged();
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::Works));

    m_proxyElsewhere = true;
    watch().proxySettingChanged();
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::ProxyChanged));
    // Never put back by itself, whatever else happens meanwhile: a check after a network
    // change passes and reports, and the line still says the proxy was changed.
    const auto checksPassed = [&] {
        return m_log.filter(QStringLiteral("traffic flows through the tunnel")).size();
    };
    const qsizetype passedBefore = checksPassed();
    watch().networkChanged();
    QVERIFY(waitUntil([&] { return checksPassed() > passedBefore; }, 10000));
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::ProxyChanged));
    QCOMPARE(m_powershell->finishedCommands().size(), commandsBefore);

    // "Вернуть": the same switch as a connect, after which the setting reads as the switch-on
    // leaves it (pointing at us: nothing else writes it here) and the check's line is back.
    m_proxyElsewhere = false;
    m_bloc->restoreSystemProxy();
    QVERIFY(m_powershell->waitForFinished(commandsBefore + 2));
    const auto commands = m_powershell->finishedCommands();
    QCOMPARE(commands.at(commandsBefore), proxy_commands::setServer(QStringLiteral("127.0.0.1:10823")));
    QCOMPARE(commands.at(commandsBefore + 1), proxy_commands::enable());
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::Works; }, 10000));
    QVERIFY(logHas(QStringLiteral("The system proxy points at the local listener again")));
}

void ConnectionWatchTest::disconnectedNothingIsChecked() {
    loadApp();
    listenAsCore(200);
    connect();
    QVERIFY(waitUntil([&] { return m_bloc->connectionLine() == ConnectionLines::NoTraffic; }, 10000));
    const auto states = publishUntil([&] { m_bloc->togglePowerButton(); },
                                     {ApiStates::ApiLoaded, ApiStates::PowerButtonError});
    QCOMPARE(states.constLast(), ApiStates::ApiLoaded);
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::Absent));
    QVERIFY(!watch().isActive());
    QVERIFY(!watch().hasScheduledCheck());
    // Nothing wakes the watch while disconnected.
    watch().networkChanged();
    watch().resumed();
    QVERIFY(!watch().hasScheduledCheck());
    QCOMPARE(m_bloc->connectionLine(), int(ConnectionLines::Absent));
}

QTEST_GUILESS_MAIN(ConnectionWatchTest)
#include "tst_connection_watch.moc"
