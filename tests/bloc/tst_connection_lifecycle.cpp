// The connection's life under interleavings: a press, a routing change, the end of the session
// or leaving, each made to happen exactly after one step of a connect (or of a restart), or
// while a disconnect is under way. Whatever the order, the state published last, the button,
// the core, the system proxy and its marker must agree. The real controller runs against a
// fake backend on 127.0.0.1, the fake core library through the real bridge and the fake
// `powershell` first on PATH.
#include "bloc/connection_lifecycle.h"
#include "controller_fixture.h"
#include "service/xray/proxy_manager.h"
#include "wait_until.h"

#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using testing_support::runTask;
using testing_support::waitUntil;

using namespace controller_fixture;
using Phase = ConnectionLifecycle::Phase;
using Step = ConnectionLifecycle::ConnectStep;

namespace {

const QByteArray listJson =
    "{\"location_list\":[{\"name\":\"Нидерланды\",\"country\":\"nl\",\"flag\":\"nl\",\"ping\":40}]}";

/// What happens in the middle of a run.
enum class Action { Press, RoutingChange, EndSession, Leave };

/// Where it happens: after a step of a connect, after the configuration of a restart was
/// rewritten, while the switch-on commands run, or while the switch-off commands run: those
/// of a disconnect (succeeding or failing), or those that take down a connect whose switch-on
/// failed or a restart whose core refused to run (failing).
enum class Moment {
    AfterStep,
    WhileSwitchingOn,
    WhileSwitchingOff,
    WhileSwitchingOffFails,
    WhileFailedConnectSwitchesOffFailing,
    WhileFailedRestartSwitchesOffFailing,
};

/// What the client must look like once everything has settled.
struct Outcome {
    ApiState lastState;
    bool connected;
    bool coreRuns;
    bool proxyOn;
    /// The last switch-off failed: the proxy may still be on, so its marker stays for the
    /// next start.
    bool switchOffFailed = false;
};

}  // namespace

Q_DECLARE_METATYPE(Action)
Q_DECLARE_METATYPE(Moment)
Q_DECLARE_METATYPE(Outcome)

class ConnectionLifecycleTest : public ControllerFixture {
    Q_OBJECT

public:
    ConnectionLifecycleTest() : ControllerFixture({QStringLiteral("KevraVPNLifecycleTest"), listJson}) {}

private:
    /// Leaving and the end of the session, when the test started them from inside a run.
    std::optional<QCoro::Task<>> m_ending;

    [[nodiscard]] bool markerExists() const {
        return QFile::exists(m_bloc->connection().proxyManager()->markerPath);
    }
    [[nodiscard]] ConnectionLifecycle& lifecycle() const { return m_bloc->connection(); }
    [[nodiscard]] bool coreRuns() const {
        return m_core.callCount("CGoRunXray") > m_core.callCount("CGoStopXray");
    }
    /// The proxy is on when the last command that ended switched it on.
    [[nodiscard]] bool proxyOn() const {
        const auto commands = m_powershell->finishedCommands();
        return !commands.isEmpty() && commands.constLast() == proxy_commands::enable();
    }
    [[nodiscard]] std::size_t routingRules() const {
        QFile file(supportDirectory() + QStringLiteral("/config.json"));
        if (!file.open(QIODevice::ReadOnly)) return std::size_t(-1);
        return Json::parse(file.readAll().toStdString()).at("routing").at("rules").size();
    }
    [[nodiscard]] bool settled() const {
        const Phase phase = lifecycle().phase();
        return phase == Phase::Connected || phase == Phase::Disconnected || phase == Phase::Leaving;
    }

    void loadApp() {
        QSignalSpy spy(m_bloc.get(), &ApiBloc::stateChanged);
        m_bloc->initializeApp();
        QVERIFY(waitUntil(
            [&] { return !spy.isEmpty() && statesOf(spy).constLast() != ApiStates::ApiLoading; }, 10000));
        QCOMPARE(statesOf(spy).constLast(), ApiStates::ApiLoaded);
    }

    /// Presses the power button and waits until the connection has settled.
    void pressAndSettle(ApiState expectedLast) {
        QSignalSpy spy(m_bloc.get(), &ApiBloc::stateChanged);
        m_bloc->togglePowerButton();
        QVERIFY(waitUntil(
            [&] { return !spy.isEmpty() && settled() && m_bloc->deliveredState() == expectedLast; }, 10000));
    }

    /// Makes `action` happen now, and returns once the controller has taken it in.
    void act(Action action) {
        switch (action) {
            case Action::Press: {
                const Phase before = lifecycle().phase();
                m_bloc->togglePowerButton();
                // The press is an event: delivered from the event loop, like a click.
                QVERIFY(waitUntil(
                    [&] {
                        return lifecycle().phase() != before ||
                               (!m_log.isEmpty() && m_log.last().contains(u"pressed"));
                    },
                    5000));
                break;
            }
            case Action::RoutingChange:
                m_bloc->setSocialOnly(!m_bloc->isSocialOnly());
                break;
            case Action::EndSession:
                m_ending.emplace(m_bloc->disconnectForSessionEnd());
                break;
            case Action::Leave:
                m_ending.emplace(m_bloc->disconnectOnExit());
                break;
        }
    }

    /// Waits until every run has ended, every proxy command too, and every state is delivered.
    void settle() {
        if (m_ending) {
            const auto outcome = runTask(std::move(*m_ending), 15000);
            QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QStringLiteral("did not finish"))));
            m_ending.reset();
        }
        QVERIFY(waitUntil([&] { return settled(); }, 10000));
        QVERIFY(runTask(m_bloc->connection().proxyManager()->whenIdle(), 10000).value);
        // A run that was overtaken may still be resuming, and states are delivered later.
        QTest::qWait(100);
        QVERIFY(settled());
    }

    void verifyOutcome(const Outcome& expected, bool leaving) {
        QCOMPARE(m_bloc->isConnected(), expected.connected);
        QCOMPARE(coreRuns(), expected.coreRuns);
        QCOMPARE(proxyOn(), expected.proxyOn);
        // The marker is there exactly while the proxy may be on by the client's doing.
        QCOMPARE(markerExists(), expected.proxyOn || expected.switchOffFailed);
        if (!leaving) QCOMPARE(m_bloc->deliveredState(), expected.lastState);
    }

private slots:
    void cleanup() {
        if (m_ending) (void)runTask(std::move(*m_ending), 15000);
        m_ending.reset();
        ControllerFixture::cleanup();
    }

    void interleavingsEndTruthfully_data() {
        QTest::addColumn<bool>("fromConnected");
        QTest::addColumn<Moment>("moment");
        QTest::addColumn<Step>("step");
        QTest::addColumn<Action>("action");
        QTest::addColumn<Outcome>("expected");

        const Outcome down{ApiStates::ApiLoaded, false, false, false};
        const Outcome up{ApiStates::ApiLoaded, true, true, true};
        const struct {
            Step step;
            const char* name;
        } connectSteps[] = {
            {Step::ParametersReceived, "the backend's answer"},
            {Step::ConfigurationWritten, "the file write"},
            {Step::CoreRunning, "the core run"},
            {Step::ProxySwitchedOn, "the proxy commands"},
        };
        // A connect: whatever the step, a press disconnects, the end of the session and leaving
        // take everything down, and a routing change is applied once the tunnel is up.
        for (const auto& [step, name] : connectSteps) {
            const auto row = [&](const char* what) { return (QByteArray(what) + " after " + name); };
            QTest::newRow(row("press").constData())
                << false << Moment::AfterStep << step << Action::Press << down;
            QTest::newRow(row("routing change").constData())
                << false << Moment::AfterStep << step << Action::RoutingChange << up;
            QTest::newRow(row("end of session").constData())
                << false << Moment::AfterStep << step << Action::EndSession << down;
            QTest::newRow(row("leave").constData())
                << false << Moment::AfterStep << step << Action::Leave << down;
        }
        // The switch-on commands still running: they are called off, and the switch-off wins.
        QTest::newRow("press while switching on")
            << false << Moment::WhileSwitchingOn << Step{} << Action::Press << down;
        QTest::newRow("end of session while switching on")
            << false << Moment::WhileSwitchingOn << Step{} << Action::EndSession << down;
        QTest::newRow("leave while switching on")
            << false << Moment::WhileSwitchingOn << Step{} << Action::Leave << down;

        // A restart for new routing rules, between its new file and the new core.
        const Step rewritten = Step::ConfigurationRewritten;
        QTest::newRow("press during a restart")
            << true << Moment::AfterStep << rewritten << Action::Press << down;
        QTest::newRow("routing change during a restart")
            << true << Moment::AfterStep << rewritten << Action::RoutingChange << up;
        QTest::newRow("end of session during a restart")
            << true << Moment::AfterStep << rewritten << Action::EndSession << down;
        QTest::newRow("leave during a restart")
            << true << Moment::AfterStep << rewritten << Action::Leave << down;

        // A disconnect waiting for its switch-off commands.
        QTest::newRow("press during a disconnect")
            << true << Moment::WhileSwitchingOff << Step{} << Action::Press << down;
        QTest::newRow("routing change during a disconnect")
            << true << Moment::WhileSwitchingOff << Step{} << Action::RoutingChange << down;
        QTest::newRow("end of session during a disconnect")
            << true << Moment::WhileSwitchingOff << Step{} << Action::EndSession << down;
        QTest::newRow("leave during a disconnect")
            << true << Moment::WhileSwitchingOff << Step{} << Action::Leave << down;

        // A switch-off that fails while the end of the session has taken over: the take-down
        // of the session finds nothing left to do, yet the proxy may still be on.
        const Outcome stuck{ApiStates::PowerButtonError, false, false, false, true};
        QTest::newRow("end of session during a failing disconnect")
            << true << Moment::WhileSwitchingOffFails << Step{} << Action::EndSession << stuck;
        QTest::newRow("end of session during a failed connect's failing take-down")
            << false << Moment::WhileFailedConnectSwitchesOffFailing << Step{} << Action::EndSession << stuck;
        QTest::newRow("end of session during a failed restart's failing take-down")
            << true << Moment::WhileFailedRestartSwitchesOffFailing << Step{} << Action::EndSession << stuck;
    }

    void interleavingsEndTruthfully() {
        QFETCH(bool, fromConnected);
        QFETCH(Moment, moment);
        QFETCH(Step, step);
        QFETCH(Action, action);
        QFETCH(Outcome, expected);
        loadApp();

        if (fromConnected) {
            pressAndSettle(ApiStates::ApiLoaded);
            QVERIFY(m_bloc->isConnected());
        }
        QSignalSpy published(m_bloc.get(), &ApiBloc::stateChanged);

        switch (moment) {
            case Moment::AfterStep: {
                bool done = false;
                lifecycle().setStepHook([this, &done, step, action](Step reached) -> QCoro::Task<> {
                    if (reached == step && !done) {
                        done = true;
                        act(action);
                    }
                    return []() -> QCoro::Task<> { co_return; }();
                });
                if (fromConnected) {
                    m_bloc->setSocialOnly(true);  // starts the restart
                } else {
                    m_bloc->togglePowerButton();
                }
                QVERIFY(waitUntil([&] { return done; }, 10000));
                break;
            }
            case Moment::WhileSwitchingOn:
                m_powershell->delayWhen(QStringLiteral("ProxyEnable -Value 1"), 1500);
                m_bloc->togglePowerButton();
                QVERIFY(waitUntil(
                    [&] { return m_powershell->startedCommands().contains(proxy_commands::enable()); },
                    10000));
                act(action);
                break;
            case Moment::WhileSwitchingOff:
            case Moment::WhileSwitchingOffFails:
            case Moment::WhileFailedConnectSwitchesOffFailing:
            case Moment::WhileFailedRestartSwitchesOffFailing: {
                const QString switchOff = QStringLiteral("ProxyEnable -Value 0");
                m_powershell->delayWhen(switchOff, 800);
                if (moment == Moment::WhileSwitchingOffFails ||
                    moment == Moment::WhileFailedRestartSwitchesOffFailing)
                    m_powershell->failWhen(switchOff);
                if (moment == Moment::WhileFailedConnectSwitchesOffFailing)
                    m_powershell->failWhen(QStringLiteral("ProxyEnable -Value "));  // on and off alike
                if (moment == Moment::WhileFailedRestartSwitchesOffFailing) {
                    m_core.answerRunWith(R"({"success":false,"error":"busy"})");
                    m_bloc->setSocialOnly(true);  // starts the restart
                } else {
                    m_bloc->togglePowerButton();
                }
                QVERIFY(waitUntil(
                    [&] { return m_powershell->startedCommands().contains(proxy_commands::disable()); },
                    10000));
                QCOMPARE(lifecycle().phase(), Phase::Disconnecting);
                act(action);
                break;
            }
        }
        settle();
        lifecycle().setStepHook({});
        m_powershell->succeedAtOnce();
        m_core.answerRunWith(R"({"success":true})");

        const bool leaving = action == Action::Leave;
        verifyOutcome(expected, leaving);
        if (leaving) {
            // Leaving publishes nothing of its own, and no run it overtook publishes after it.
            QVERIFY(lifecycle().isLeaving());
            const QList<ApiState> states = statesOf(published);
            QVERIFY(!states.contains(ApiStates::PowerButtonLoaded));
            // A press after leaving began does nothing.
            const int connects = m_backend->requestsTo(QStringLiteral("/config/connect")).size();
            m_bloc->togglePowerButton();
            QTest::qWait(50);
            QCOMPARE(m_backend->requestsTo(QStringLiteral("/config/connect")).size(), connects);
            return;
        }
        if (action == Action::RoutingChange && expected.connected) {
            // The tunnel that is up carries the mode the switch shows.
            QCOMPARE(routingRules(), m_bloc->isSocialOnly() ? std::size_t(2) : std::size_t(0));
        }
        // Whatever happened, the client stays usable: the next press takes the other branch
        // and ends as a press always does.
        const bool wasConnected = m_bloc->isConnected();
        pressAndSettle(ApiStates::ApiLoaded);
        QCOMPARE(m_bloc->isConnected(), !wasConnected);
        QCOMPARE(coreRuns(), !wasConnected);
        QCOMPARE(markerExists(), !wasConnected);
        if (!wasConnected && m_bloc->isSocialOnly()) QCOMPARE(routingRules(), std::size_t(2));
    }

    void cancelledEndOfSessionLeavesAWorkingClient() {
        loadApp();
        pressAndSettle(ApiStates::ApiLoaded);
        QVERIFY(m_bloc->isConnected());

        QSignalSpy published(m_bloc.get(), &ApiBloc::stateChanged);
        const auto outcome = runTask(m_bloc->disconnectForSessionEnd(), 15000);
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QStringLiteral("did not finish"))));
        QVERIFY(waitUntil([&] { return !published.isEmpty(); }, 5000));
        // The window says what is true: disconnected, with the button back.
        QCOMPARE(statesOf(published).constLast(), ApiStates::ApiLoaded);
        QVERIFY(!m_bloc->isConnected());
        QVERIFY(!m_bloc->isLeaving());
        QVERIFY(!coreRuns());
        QCOMPARE(m_powershell->finishedCommands().constLast(), proxy_commands::disable());
        QVERIFY(!markerExists());

        // The user cancelled the log-off: the next press connects again.
        pressAndSettle(ApiStates::ApiLoaded);
        QVERIFY(m_bloc->isConnected());
        QVERIFY(coreRuns());
        QVERIFY(proxyOn());
        QCOMPARE(m_backend->requestsTo(QStringLiteral("/config/connect")).size(), 2);
    }

    void endOfSessionWhileDisconnectedPublishesNothing() {
        loadApp();
        QSignalSpy published(m_bloc.get(), &ApiBloc::stateChanged);
        QVERIFY(runTask(m_bloc->disconnectForSessionEnd()).value);
        QTest::qWait(50);
        QVERIFY(published.isEmpty());
        QVERIFY(m_powershell->records().isEmpty());
        pressAndSettle(ApiStates::ApiLoaded);
        QVERIFY(m_bloc->isConnected());
    }
};

QTEST_GUILESS_MAIN(ConnectionLifecycleTest)
#include "tst_connection_lifecycle.moc"
