// The controller's flows driven end to end: the real ApiBloc against a fake backend on
// 127.0.0.1, the fake core library loaded through the real bridge, and a fake
// `powershell` first on PATH.
#include "controller_fixture.h"
#include "platform/native_library.h"
#include "service/xray/xray_service.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

using testing_support::RecordingLinkOpener;
using testing_support::runTask;

using namespace controller_fixture;

namespace {

/// The locations offered: two (fixtures/two-locations.json).
QByteArray listJson() {
    // The order of the entries matters to the tests below: index 0 is "nl", which startup selects
    // by itself, and index 1 is "de", which tests pick with selectLocation(1). With two entries,
    // index 7 is out of range.
    return testing_support::fixture("two-locations.json");
}

}  // namespace

// Qt Test runs each private slot that returns void and takes no arguments, with the fixture's
// init() before it and cleanup() after it, so no slot may depend on what another left behind. A
// slot whose name ends in _data only fills the table for the slot of the same name. Most slots
// call loadApp() first, drive m_bloc through publishUntil(), then compare the states with what
// reached the backend, the core, PowerShell and the log.
class ApiBlocFlowsTest : public ControllerFixture {
    Q_OBJECT

public:
    // The application name becomes the last part of the support directory, which init() deletes
    // with all its contents before each test, so it must stay a name used by tests alone. The
    // client limits are left at their defaults.
    ApiBlocFlowsTest() : ControllerFixture({QStringLiteral("KevraVPNTest"), listJson()}) {}

private:
    // Picks the progress lines out of m_log in the order they were written. A line counts if it
    // begins with "Starting " or contains "successful" or " fetched: ", so other log output does
    // not disturb the comparison by position in the startup test.
    [[nodiscard]] QStringList controllerLines() const {
        QStringList lines;
        for (const QString& line : m_log) {
            if (line.startsWith(u"Starting ") || line.contains(u"successful") || line.contains(u" fetched: "))
                lines.append(line);
        }
        return lines;
    }

    // Brings the controller to the signed-in state that most tests start from: token, profile and
    // location list fetched, core library loaded. It insists on exactly two states, so a startup
    // that publishes an extra one is reported in every test that calls this.
    void loadApp() {
        const auto states = publishUntil([this] { m_bloc->initializeApp(); }, ApiStates::ApiLoaded);
        QCOMPARE(states, (QList<ApiState>{ApiStates::ApiLoading, ApiStates::ApiLoaded}));
    }

private slots:
    // Six lines are expected: a "Starting" line and a result line for each of the three requests.
    // The first five are compared word for word, the sixth by its prefix and its JSON.
    // "Authentication successful: " ends after the colon here because the token is not written.
    void startupLoadsEverythingInOrder() {
        loadApp();
        const QStringList lines = controllerLines();
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines.first(5), (QStringList{"Starting authentication", "Authentication successful: ",
                                              "Starting fetchUserProfile", "User profile fetched: premium",
                                              "Starting fetchLocationList"}));
        // The last line shows the list that arrived, as JSON, so a support request can tell
        // which locations the client was offered.
        const QString listPrefix = QStringLiteral("Location list fetched: ");
        QVERIFY2(lines[5].startsWith(listPrefix), qPrintable(lines[5]));
        // Both sides are parsed before they are compared, so differences in whitespace or key
        // order between the fixture and the logged text do not matter, while a missing or changed
        // value does.
        QVERIFY(Json::parse(lines[5].mid(listPrefix.size()).toStdString()) ==
                Json::parse(listJson().toStdString()));
        for (const QString& line : m_log) QVERIFY2(!line.contains(u"tok-1"), qPrintable(line));
        QCOMPARE(m_bloc->accessToken().get(), QStringLiteral("tok-1"));
        QCOMPARE(m_bloc->user().get().status(), QStringLiteral("premium"));
        QCOMPARE(m_bloc->locationList().get().locationList().size(), 2);
        // Nobody has picked a location yet: startup itself selects the first entry of the list, so
        // a connect is possible at once.
        QCOMPARE(m_bloc->selectedLocation().get().country(), QStringLiteral("nl"));
        // The tunnel exists as soon as startup ends, before any connect. The failing startups
        // further down check the opposite, that it stays unset.
        QVERIFY(m_bloc->connection().tunnel().isSet());
    }

    // Each property notifies once its value has changed, and only then; states alone notify
    // none of them.
    void eachPropertyTellsItsOwnChange() {
        QStringList told;
        // Builds one slot per signal. The value is read inside the slot, at the moment of the
        // signal, so an entry such as "user=premium" proves that the property already held its new
        // value when it notified. A signal sent too early would record the old value.
        const auto record = [&](const char* name, const std::function<QString()>& value) {
            return [&told, name, value] { told.append(QString::fromLatin1(name) + u'=' + value()); };
        };
        connect(m_bloc.get(), &ApiBloc::userChanged, this, record("user", [this] {
                    return m_bloc->userForScreens().value(QStringLiteral("status")).toString();
                }));
        connect(m_bloc.get(), &ApiBloc::locationListChanged, this, record("locationList", [this] {
                    return QString::number(m_bloc->locationListForScreens().size());
                }));
        connect(m_bloc.get(), &ApiBloc::selectedLocationChanged, this, record("selectedLocation", [this] {
                    return m_bloc->selectedLocationForScreens().value(QStringLiteral("country")).toString();
                }));
        connect(m_bloc.get(), &ApiBloc::isConnectedChanged, this,
                record("isConnected", [this] { return QVariant(m_bloc->isConnected()).toString(); }));

        loadApp();
        // isConnected is missing from the list because startup does not change it. The order is
        // that of the answers: the profile, then the list, then the selection made from it.
        QCOMPARE(told, (QStringList{"user=premium", "locationList=2", "selectedLocation=nl"}));
        told.clear();

        // The same answers again, and states without new values: nothing changed.
        publishUntil([this] { m_bloc->reloadAuth(); }, ApiStates::ApiLoaded);
        publishUntil([this] { m_bloc->reload(); }, ApiStates::ApiLoaded);
        // Index 0 is already selected and index 7 lies outside the two entries, so neither call
        // may change the selection or notify. Together with the two reloads above, this leaves the
        // record empty.
        m_bloc->selectLocation(0);
        m_bloc->selectLocation(7);
        QCOMPARE(told, QStringList());

        m_bloc->selectLocation(1);
        QCOMPARE(told, QStringList{"selectedLocation=de"});
        told.clear();

        // Connected from the moment the connect starts; a restart for new routing rules
        // stays connected throughout.
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        // The record is not cleared between the next three steps, so it grows: one entry after the
        // connect, still one after the routing restart, two after the disconnect. A brief drop to
        // false during the restart would show up as additional entries.
        QCOMPARE(told, QStringList{"isConnected=true"});
        publishUntil([this] { m_bloc->setSocialOnly(true); }, ApiStates::ApiLoaded);
        QCOMPARE(told, QStringList{"isConnected=true"});
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QCOMPARE(told, (QStringList{"isConnected=true", "isConnected=false"}));
        told.clear();

        // A connect that fails tells both of its changes.
        m_powershell->failWhen(QStringLiteral("ProxyEnable -Value 1"));
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::PowerButtonError);
        QCOMPARE(told, (QStringList{"isConnected=true", "isConnected=false"}));
    }

    // A failed step does not undo the ones before it: the token stays set while the user stays
    // unset. reloadAuth() then begins at the sign-in again instead of reusing that token, which is
    // why the backend now hands out "tok-2", to tell the second sign-in from the first.
    void profileFailureKeepsTheTokenAndRetrySignsInAgain() {
        m_backend->setRoute("POST", QStringLiteral("/auth/users/me"), json("{}", 500));
        auto states = publishUntil([this] { m_bloc->initializeApp(); }, ApiStates::ApiError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::ApiLoading, ApiStates::ApiError}));
        QCOMPARE(m_bloc->accessToken().get(), QStringLiteral("tok-1"));
        QVERIFY(!m_bloc->user().isSet());

        m_backend->setRoute("POST", QStringLiteral("/auth/users/tokens"),
                            json("{\"access_token\":\"tok-2\"}"));
        m_backend->setRoute("POST", QStringLiteral("/auth/users/me"), json(profileJson()));
        states = publishUntil([this] { m_bloc->reloadAuth(); }, ApiStates::ApiLoaded);
        QCOMPARE(states, (QList<ApiState>{ApiStates::ApiLoading, ApiStates::ApiLoaded}));
        QCOMPARE(m_bloc->accessToken().get(), QStringLiteral("tok-2"));
        // One token request from the failed startup and one from the retry make two. The last
        // profile request must carry "tok-2", which shows that the retry used the new token and
        // not the one kept from the first attempt.
        QCOMPARE(m_backend->requestsTo(QStringLiteral("/auth/users/tokens")).size(), 2);
        QCOMPARE(m_backend->requestsTo(QStringLiteral("/auth/users/me"))
                     .last()
                     .queryValue(QStringLiteral("token")),
                 QStringLiteral("tok-2"));
    }

    // An empty list is a valid answer that cannot be used. It is stored, so locationList() is set
    // and empty, but there is no entry to select, and startup ends in ApiError with neither a
    // selection nor a tunnel.
    void emptyLocationListIsAnError() {
        m_backend->setRoute("POST", QStringLiteral("/location/list"), json("{\"location_list\":[]}"));
        const auto states = publishUntil([this] { m_bloc->initializeApp(); }, ApiStates::ApiError);
        QCOMPARE(states.constLast(), ApiStates::ApiError);
        QVERIFY(m_bloc->locationList().isSet());
        QVERIFY(m_bloc->locationList().get().locationList().isEmpty());
        QVERIFY(!m_bloc->selectedLocation().isSet());
        QVERIFY(!m_bloc->connection().tunnel().isSet());
    }

    // The path replaces the one init() gave and has to be set before initializeApp(). Three
    // requests (token, profile, list) and a selected location show that the backend part of
    // startup completes before the core library's absence turns it into an error.
    void missingLibraryFailsAfterAllThreeRequests() {
        m_bloc->setCoreLibraryPath(m_home.filePath(QStringLiteral("nowhere/libcore.so")));
        const auto states = publishUntil([this] { m_bloc->initializeApp(); }, ApiStates::ApiError);
        QCOMPARE(states.constLast(), ApiStates::ApiError);
        QCOMPARE(m_backend->requests().size(), 3);
        QVERIFY(m_bloc->selectedLocation().isSet());
        QVERIFY(!m_bloc->connection().tunnel().isSet());
    }

    void libraryInTheWorkingDirectoryIsNotLoaded() {
        // The default looks beside the executable only.
        const QString expected = QDir(QCoreApplication::applicationDirPath())
                                     .filePath(QString::fromUtf8(platform::coreLibraryFileName()));
        QCOMPARE(ApiBloc::defaultCoreLibraryPath(), expected);
        // This is a precondition of the test: with a library beside the test executable, startup
        // could succeed for a reason that has nothing to do with the working directory.
        QVERIFY(!QFile::exists(expected));

        // A loadable core is placed in the working directory under the exact file name the client
        // looks for. Startup must still fail, which shows that the lookup does not fall back to
        // the current directory.
        QTemporaryDir workingDirectory;
        QVERIFY(QFile::copy(QString::fromStdString(testing_support::fakeCorePath()),
                            workingDirectory.filePath(QString::fromUtf8(platform::coreLibraryFileName()))));
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(workingDirectory.path()));
        m_bloc->setCoreLibraryPath(ApiBloc::defaultCoreLibraryPath());
        const auto states = publishUntil([this] { m_bloc->initializeApp(); }, ApiStates::ApiError);
        // Restored before the checks, because a failing QCOMPARE leaves the function at once and
        // the tests after it would then run in a temporary directory that has been removed.
        QDir::setCurrent(previous);
        QCOMPARE(states.constLast(), ApiStates::ApiError);
        QVERIFY(!m_bloc->connection().tunnel().isSet());
    }

    // Follows one whole cycle and checks each side of it: the request sent, the file written, the
    // request given to the core, the proxy commands and the log. The second press of the same
    // button disconnects, and it goes through no PowerButtonLoading state.
    void connectThenDisconnect() {
        loadApp();
        auto states = publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonLoading,
                                          ApiStates::PowerButtonLoaded, ApiStates::ApiLoaded}));
        QVERIFY(m_bloc->isConnected());

        const auto connects = m_backend->requestsTo(QStringLiteral("/config/connect"));
        QCOMPARE(connects.size(), 1);
        QCOMPARE(connects.first().queryValue(QStringLiteral("token")), QStringLiteral("tok-1"));
        QCOMPARE(connects.first().queryValue(QStringLiteral("location")), QStringLiteral("nl"));

        const QString directory = supportDirectory();
        QVERIFY(QFile::exists(directory + QStringLiteral("/config.json")));
        // The core receives its paths as JSON, and both must point into this test's own support
        // directory. maxMemory is checked for its type as well as its value, since comparing the
        // value alone would also accept 4096.0.
        const Json request = Json::parse(m_core.lastRunRequest());
        QCOMPARE(QString::fromStdString(request["datDir"].get<std::string>()),
                 directory + QStringLiteral("/data"));
        QCOMPARE(QString::fromStdString(request["configPath"].get<std::string>()),
                 directory + QStringLiteral("/config.json"));
        QVERIFY(request["maxMemory"].is_number_integer());
        QCOMPARE(request["maxMemory"].get<std::int64_t>(), 4096);
        // The texts log-reading scripts match: the sign-in's, then the parameters' (the record's
        // type name, none of its fields).
        QCOMPARE(m_log.filter(QStringLiteral("Authentication successful")),
                 (QStringList{"Authentication successful: ", "Authentication successful: ConfigLocation"}));
        // No connection parameter reaches the log.
        for (const QString& line : m_log) {
            QVERIFY2(!line.contains(u"u-1") && !line.contains(u"KEY") && !line.contains(u"203.0.113.5"),
                     qPrintable(line));
        }

        // The server address has to be set before the proxy is enabled, so the order of the two
        // commands is compared too. The record keeps growing during a test: these two plus the
        // disable command give the three awaited after the second press.
        QVERIFY(m_powershell->waitForFinished(2));
        QCOMPARE(m_powershell->finishedCommands(),
                 (QList<QStringList>{proxy_commands::setServer(QStringLiteral("127.0.0.1:10823")),
                                     proxy_commands::enable()}));

        states = publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::ApiLoaded}));
        QVERIFY(!m_bloc->isConnected());
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        QVERIFY(m_powershell->waitForFinished(3));
        QCOMPARE(m_powershell->finishedCommands().constLast(), proxy_commands::disable());
    }

    // A 401 from the backend stops the connect before anything local happens: no configuration
    // file is written, the core is not run, and isConnected() is false again. That last point is
    // what makes the next press a new connect and not a disconnect.
    void refusedConnectRequestLeavesTheClientDisconnected() {
        loadApp();
        m_backend->setRoute("POST", QStringLiteral("/config/connect"), json("{}", 401));
        auto states = publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::PowerButtonError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonLoading,
                                          ApiStates::PowerButtonError}));
        QVERIFY(!m_bloc->isConnected());
        QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/config.json")));
        QCOMPARE(m_core.callCount("CGoRunXray"), 0);
        QVERIFY(m_log.constLast().startsWith(u"Failed to fetch location: "));

        // The next press connects again.
        m_backend->setRoute("POST", QStringLiteral("/config/connect"), json(connectJson()));
        states = publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QVERIFY(states.contains(ApiStates::PowerButtonLoading));
        QVERIFY(m_bloc->isConnected());
    }

    void coreRefusingToStartIsAnError() {
        loadApp();
        m_core.answerRunWith(R"({"success":false,"error":"bad"})");
        const auto states =
            publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::PowerButtonError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonLoading,
                                          ApiStates::PowerButtonError}));
        QVERIFY(!m_bloc->isConnected());
        QCOMPARE(m_core.callCount("CGoRunXray"), 1);
        // The core that was asked to run is stopped again; the proxy is not touched.
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        // Delivers events still waiting in the queue, so that a proxy command reported late would
        // be seen by the check for an empty record.
        QCoreApplication::processEvents();
        QVERIFY(m_powershell->finishedCommands().isEmpty());
        // Written once, by the handler of the failure.
        QCOMPARE(m_log.filter(QStringLiteral("Failed to start Xray: ")),
                 QStringList{QStringLiteral("Failed to start Xray: {success: false, error: bad}")});
    }

    void failedStopStillSwitchesTheProxyOff() {
        loadApp();
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QVERIFY(m_powershell->waitForFinished(2));
        // The core now answers the stop call with a null pointer. The disconnect reports this as
        // PowerButtonError, yet it must go on to the disable command, since a proxy left on would
        // send the user's traffic to a core they have disconnected from.
        m_core.setStopAnswer(nullptr);
        const auto states =
            publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::PowerButtonError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonError}));
        QVERIFY(!m_bloc->isConnected());
        QVERIFY(m_powershell->waitForFinished(3));
        QCOMPARE(m_powershell->finishedCommands().constLast(), proxy_commands::disable());
    }

    // The choice is sent to the backend by its country value, so index 1 arrives as "de". The
    // single request shows that selecting a location sends nothing by itself while disconnected.
    void thePickedLocationIsTheOneSent() {
        loadApp();
        m_bloc->selectLocation(1);
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        const auto connects = m_backend->requestsTo(QStringLiteral("/config/connect"));
        QCOMPARE(connects.size(), 1);
        QCOMPARE(connects.first().queryValue(QStringLiteral("location")), QStringLiteral("de"));
    }

    void exitWhileConnectedStopsTheCoreAndTheProxy() {
        loadApp();
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QVERIFY(m_powershell->waitForFinished(2));
        // The task's result is checked before the proxy record, with no wait in between. That way
        // the test also proves that the task does not finish ahead of the disable command.
        const auto outcome = runTask(m_bloc->disconnectOnExit());
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QString())));
        // Done only once the disable command has ended.
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        QCOMPARE(m_powershell->finishedCommands().constLast(), proxy_commands::disable());
        QVERIFY(!m_bloc->isConnected());
    }

    void leavingDuringAConnectEndsWithTheProxyOff_data() {
        QTest::addColumn<bool>("whileSwitchingOn");
        // The backend has the connect request and has not answered yet.
        QTest::newRow("waiting for the backend") << false;
        // The core runs and the "on" commands are under way.
        QTest::newRow("switching the proxy on") << true;
    }

    // The client leaves while a connect is halfway, at one of two points chosen by the row. A
    // delay of 600 ms holds the connect at that point long enough for disconnectOnExit() to begin
    // there.
    void leavingDuringAConnectEndsWithTheProxyOff() {
        QFETCH(bool, whileSwitchingOn);
        loadApp();
        FakeHttpServer::Reply slow = json(connectJson());
        if (!whileSwitchingOn) slow.delayMs = 600;
        m_backend->setRoute("POST", QStringLiteral("/config/connect"), slow);
        if (whileSwitchingOn) {
            m_powershell->delayWhen(QStringLiteral("ProxyEnable -Value 1"), 600);
        }

        // publishUntil() would wait for the end of the connect, but this test has to act in the
        // middle of it. It keeps its own spy and waits for the sign that the chosen point is
        // reached: the core's run call, or the request's arrival at the backend.
        QSignalSpy spy(m_bloc.get(), &ApiBloc::stateChanged);
        m_bloc->togglePowerButton();
        if (whileSwitchingOn) {
            QTRY_VERIFY_WITH_TIMEOUT(m_core.callCount("CGoRunXray") == 1, 10000);
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(m_backend->requestsTo(QStringLiteral("/config/connect")).size(), 1,
                                      10000);
        }

        const auto outcome = runTask(m_bloc->disconnectOnExit(), 15000);
        QVERIFY2(outcome.value, qPrintable(outcome.error.value_or(QStringLiteral("did not finish"))));
        // The connect meets the end at its next step and gives up there.
        QTRY_VERIFY_WITH_TIMEOUT(m_log.contains(QStringLiteral("Connect abandoned: the client is closing")),
                                 10000);
        // The command record is read only after the proxy manager has nothing left to do. Read
        // earlier, it could miss a command that finishes late, and the check that the enable
        // command never completed would prove little.
        QVERIFY(runTask(m_bloc->connection().proxyManager()->whenIdle()).value);
        m_powershell->succeedAtOnce();

        QVERIFY(!m_bloc->isConnected());
        QVERIFY(!statesOf(spy).contains(ApiStates::PowerButtonLoaded));
        QVERIFY(!statesOf(spy).contains(ApiStates::ApiLoaded));
        const auto commands = m_powershell->finishedCommands();
        if (whileSwitchingOn) {
            // The switch-on still running was ended, never to complete after the client; the
            // switch-off ran after it and the core is stopped.
            QVERIFY(!commands.contains(proxy_commands::enable()));
            QCOMPARE(commands.constLast(), proxy_commands::disable());
            QCOMPARE(m_core.callCount("CGoStopXray"), 1);
            QVERIFY(
                m_log.contains(QStringLiteral("Closing: the core is stopped and the system proxy is off")));
        } else {
            // Nothing was started, so nothing needed undoing.
            QCOMPARE(m_core.callCount("CGoRunXray"), 0);
            QVERIFY(commands.isEmpty());
            QVERIFY(m_log.contains(
                QStringLiteral("Closing: the connect in progress is abandoned before it started anything")));
        }
        QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/system-proxy-on")));
        // A press after leaving began does nothing.
        m_bloc->togglePowerButton();
        // Gives a request sent by mistake time to reach the backend. The count stays at 1, which
        // is the request of the abandoned connect.
        QTest::qWait(50);
        QCOMPARE(m_backend->requestsTo(QStringLiteral("/config/connect")).size(), 1);
    }

    void proxyThatDoesNotGoOnFailsTheConnect() {
        loadApp();
        // Only commands containing this text fail, so setting the server address still succeeds
        // and the connect breaks at its second command, with the core already running. That is the
        // point where there is most to undo.
        m_powershell->failWhen(QStringLiteral("ProxyEnable -Value 1"));
        const auto states =
            publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::PowerButtonError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonLoading,
                                          ApiStates::PowerButtonError}));
        QVERIFY(!m_bloc->isConnected());
        // Nothing left half-on: the core is stopped and the "off" command ran after the failed "on".
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        QCOMPARE(m_powershell->finishedCommands(),
                 (QList<QStringList>{proxy_commands::setServer(QStringLiteral("127.0.0.1:10823")),
                                     proxy_commands::enable(), proxy_commands::disable()}));
        // Written once, by the connect that handles it, with the reason.
        const QString failure =
            QStringLiteral("The system proxy could not be switched on: powershell exited with code 1");
        QCOMPARE(m_log.filter(QStringLiteral("powershell exited with code 1")), QStringList{failure});
        QCOMPARE(m_log.constLast(), failure);
        QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/system-proxy-on")));
    }

    // The core stops but the proxy does not go off. The client still counts as disconnected, and
    // the marker file records that the switch-off is outstanding. On exit only the proxy part is
    // repeated: the stop count stays at 1, and the marker goes once the command succeeds.
    void proxyThatStaysOnFailsTheDisconnect() {
        loadApp();
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        m_powershell->failWhen(QStringLiteral("ProxyEnable -Value 0"));
        const auto states =
            publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::PowerButtonError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonError}));
        QVERIFY(!m_bloc->isConnected());
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        QCOMPARE(m_log.constLast(), QStringLiteral("The system proxy could not be switched off"));
        // The marker stays for the next start, and leaving tries the switch-off once more.
        QVERIFY(QFile::exists(supportDirectory() + QStringLiteral("/system-proxy-on")));
        m_powershell->succeedAtOnce();
        QVERIFY(runTask(m_bloc->disconnectOnExit()).value);
        QCOMPARE(m_powershell->finishedCommands().constLast(), proxy_commands::disable());
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/system-proxy-on")));
    }

    // Reads the file the core was last given and counts its routing rules. A file that cannot be
    // opened gives the largest size_t, which matches neither 0 nor 2, so a missing file fails the
    // comparison instead of passing for "no rules". Qt Test does not run this as a test because it
    // returns a value.
    [[nodiscard]] std::size_t routingRulesInTheConfiguration() const {
        QFile file(supportDirectory() + QStringLiteral("/config.json"));
        if (!file.open(QIODevice::ReadOnly)) return std::size_t(-1);
        return Json::parse(file.readAll().toStdString()).at("routing").at("rules").size();
    }

    void socialOnlySwitchedWhileDisconnectedWaitsForTheNextConnect() {
        loadApp();
        QSignalSpy spy(m_bloc.get(), &ApiBloc::stateChanged);
        m_bloc->setSocialOnly(true);
        // Allows 50 ms for a state or a core start that should not come. While disconnected the
        // switch is only remembered, and the next connect writes the two rules.
        QTest::qWait(50);
        QVERIFY(spy.isEmpty());
        QCOMPARE(m_core.callCount("CGoRunXray"), 0);

        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QCOMPARE(routingRulesInTheConfiguration(), std::size_t(2));
    }

    void socialOnlySwitchedWhileConnectedRestartsTheCore() {
        loadApp();
        publishUntil([this] { m_bloc->togglePowerButton(); }, ApiStates::ApiLoaded);
        QCOMPARE(routingRulesInTheConfiguration(), std::size_t(0));

        auto states = publishUntil([this] { m_bloc->setSocialOnly(true); }, ApiStates::ApiLoaded);
        // The states of a connect: the spinner, then the blue button.
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonLoading,
                                          ApiStates::PowerButtonLoaded, ApiStates::ApiLoaded}));
        QVERIFY(m_bloc->isConnected());
        QCOMPARE(routingRulesInTheConfiguration(), std::size_t(2));
        // The core was stopped and run again with the new file; the proxy commands did not run again.
        QCOMPARE(m_core.callCount("CGoStopXray"), 1);
        QCOMPARE(m_core.callCount("CGoRunXray"), 2);
        QCOMPARE(m_powershell->finishedCommands().size(), 2);
        // Still the single request of the first connect: the restart builds its new file from the
        // parameters it already has and does not ask the backend again.
        QCOMPARE(m_backend->requestsTo(QStringLiteral("/config/connect")).size(), 1);

        // A restart that fails ends disconnected, with the proxy off and the error dialog.
        m_core.answerRunWith(R"({"success":false,"error":"busy"})");
        states = publishUntil([this] { m_bloc->setSocialOnly(false); }, ApiStates::PowerButtonError);
        QCOMPARE(states, (QList<ApiState>{ApiStates::PowerButtonInitial, ApiStates::PowerButtonLoading,
                                          ApiStates::PowerButtonError}));
        QVERIFY(!m_bloc->isConnected());
        // The three stops are one for the first restart, one for the second, and one after the
        // core refused to run again. The proxy record likewise reaches three: set server and
        // enable from the connect, then disable from this failure.
        QCOMPARE(m_core.callCount("CGoStopXray"), 3);
        QVERIFY(m_powershell->waitForFinished(3));
        QCOMPARE(m_powershell->finishedCommands().constLast(), proxy_commands::disable());
        QCOMPARE(m_log.filter(QStringLiteral("Failed to start Xray: ")).size(), 1);
    }

    // In the rows with openAnswer true and succeeds false, the opener would have accepted the
    // page, so the failure has to come earlier, from the check of the answer. A 201 is refused
    // even with a usable link, and so are a missing "url" and the schemes file: and ms-settings:.
    void paymentOpensTheReturnedPage_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("openAnswer");
        QTest::addColumn<bool>("succeeds");
        QTest::newRow("page opened") << 200 << QByteArray("{\"url\":\"https://pay.example/p?id=1\"}") << true
                                     << true;
        // Nothing was launched: the user must not be left waiting for a browser.
        QTest::newRow("opener answers no")
            << 200 << QByteArray("{\"url\":\"https://pay.example/p?id=1\"}") << false << false;
        QTest::newRow("201") << 201 << QByteArray("{\"url\":\"https://pay.example/p?id=1\"}") << true
                             << false;
        QTest::newRow("no url") << 200 << QByteArray("{\"link\":\"https://pay.example/\"}") << true << false;
        QTest::newRow("file link") << 200 << QByteArray("{\"url\":\"file:///etc/passwd\"}") << true << false;
        QTest::newRow("custom scheme")
            << 200 << QByteArray("{\"url\":\"ms-settings:proxy\"}") << true << false;
    }

    void paymentOpensTheReturnedPage() {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(bool, openAnswer);
        QFETCH(bool, succeeds);
        m_backend->setRoute("POST", QStringLiteral("/payment/"), json(body, status));
        m_opener->openAnswer = openAnswer;
        const ApiState last = succeeds ? ApiStates::ApiLoaded : ApiStates::ApiErrorPayment;
        // Sets the token directly because this test skips startup. The same value is looked for in
        // the payment request at the end.
        m_bloc->setAccessTokenForTesting(QStringLiteral("tok-1"));
        const auto states = publishUntil(
            [this] {
                m_bloc->fetchPaymentLink(QStringLiteral("premium"), QStringLiteral("month3"),
                                         QStringLiteral("a@b.example"));
            },
            last);
        if (succeeds) {
            QCOMPARE(states, (QList<ApiState>{ApiStates::ApiLoadingPayment, ApiStates::ApiLoadedPayment,
                                              ApiStates::ApiLoaded}));
            QCOMPARE(m_opener->opened, QStringList{QStringLiteral("https://pay.example/p?id=1")});
        } else {
            QCOMPARE(states, (QList<ApiState>{ApiStates::ApiLoadingPayment, ApiStates::ApiErrorPayment}));
            // Only the opener that refused was handed the page.
            QCOMPARE(m_opener->opened,
                     openAnswer ? QStringList() : QStringList{QStringLiteral("https://pay.example/p?id=1")});
            // The failure is written once; the page's address names the payment session and stays out.
            if (!openAnswer)
                QCOMPARE(m_log.filter(QStringLiteral("payment page")),
                         QStringList{QStringLiteral("The payment page could not be opened (pay.example)")});
            for (const QString& line : m_log)
                QVERIFY2(!line.contains(QStringLiteral("id=1")), qPrintable(line));
        }
        const auto requests = m_backend->requestsTo(QStringLiteral("/payment/"));
        // One request in every row, so a failed payment is not retried on its own. The chosen
        // period and the token travel as query values.
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests.first().queryValue(QStringLiteral("period")), QStringLiteral("month3"));
        QCOMPARE(requests.first().queryValue(QStringLiteral("token")), QStringLiteral("tok-1"));
    }

    // None of the four links needs a sign-in, so startup is not run here. Comparing the whole list
    // catches two methods with swapped addresses as well as one that opens nothing.
    void linkMethodsOpenTheirAddresses() {
        QVERIFY(runTask(m_bloc->openTelegramChannel()).value);
        QVERIFY(runTask(m_bloc->openTelegramSupport()).value);
        QVERIFY(runTask(m_bloc->openTermsOfUse()).value);
        QVERIFY(runTask(m_bloc->openPrivacyPolicy()).value);
        QCOMPARE(m_opener->opened, (QStringList{m_bloc->telegramChannelUrl, m_bloc->telegramSupportUrl,
                                                m_bloc->termsOfUseUrl, m_bloc->privacyPolicyUrl}));
    }

    void aLinkWithoutHandlerFailsWithItsText() {
        // Takes the place of the opener that init() installed, for this test only, since the next
        // test gets a new controller. The error text must end with the address, so that the user
        // can still open it by hand.
        m_bloc->setLinkOpener(std::make_shared<RecordingLinkOpener>(RecordingLinkOpener::Accepts::NoLink));
        const auto outcome = runTask(m_bloc->openTelegramSupport());
        QCOMPARE(outcome.error.value_or(QString()),
                 QStringLiteral("Не удалось открыть ") + m_bloc->telegramSupportUrl);
    }
};

// Creates a QCoreApplication, not a GUI one, so the tests run without a display. The .moc file
// included next holds the meta-object code of the class above, which is needed here because a
// class with Q_OBJECT is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(ApiBlocFlowsTest)
#include "tst_api_bloc_flows.moc"
