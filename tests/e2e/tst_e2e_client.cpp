// End-to-end test of the real client executable: a copy of kevra-vpn whose built-in backend
// address is this build's development backend, the development core library beside it, a
// recording powershell first on PATH, a fresh home directory, and a real X server (Xvfb). The
// test presses the power button where it shows on the screen, as a user would, and checks what
// reached the backend, the support directory, the core, the proxy commands and the network.

#include "e2e_driver.h"
#include "fake_http_server.h"
#include "mapped_files.h"
#include "proxy_commands.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>

#include <memory>

namespace {

using e2e::corePort;
using e2e::innerDiscDiameter;
using e2e::waitUntil;

const QString proxyAddress = QStringLiteral("127.0.0.1:10823");

// Bounds of the backend's delays.
constexpr int connectDelayMs = 1'500;
// Long enough for a connect to be pressed while the payment is still on its way.
constexpr int paymentDelayMs = 3'000;
// Where the fixed-size window shows the bottom bar's tabs and the premium tab's "Продолжить".
constexpr int navigationBarHeight = 64;
const QPoint continueButtonInWindow(200, 503);

const QStringList setServerCommand = proxy_commands::setServer(proxyAddress);
const QStringList enableCommand = proxy_commands::enable();
const QStringList disableCommand = proxy_commands::disable();

}  // namespace

class E2eClientTest : public e2e::Driver {
    Q_OBJECT

public:
    E2eClientTest() : Driver({.outputFolder = QStringLiteral("output")}) {}

private slots:
    void initTestCase();
    void startUpSignsInAndShowsTheShell();
    void firstPressConnects();
    void secondPressDisconnects();
    void aSecondCopyShowsTheFirstAndEnds();
    void closingWhileConnectedSwitchesTheProxyOff();
    void aClientKilledWhileConnectedIsRepairedAtTheNextStart();
    void aProxyThatDoesNotGoOnIsShownAsAFailure();
    void closingDuringAConnectLeavesTheProxyOff();
    void socialNetworksOnlySplitsTheTraffic();
    void aDisconnectDuringAConnectWins();
    void aGraphicsApiChosenInTheEnvironmentIsKept();

private:
    [[nodiscard]] QString supportDirectory() const {
        return supportDirectoryIn(m_work.filePath(QStringLiteral("home")));
    }
    [[nodiscard]] QString markerPath() const {
        return supportDirectory() + QStringLiteral("/system-proxy-on");
    }
    /// Starts the client afresh (its log starts empty) with `environment`.
    void restartClient(const QProcessEnvironment& environment);
    /// Presses the power button of the client left running by the step before, shown in `from`,
    /// and waits until it shows in `to` and `commands` proxy commands have ended in all.
    void pressInTheRunningClient(QColor from, QColor to, qsizetype commands);
    /// Presses the grey button and waits until the button turns blue and the "on" commands have ended.
    [[nodiscard]] QString connectByPress();
    /// The backend's lines but the connection checks, which come through the client's own
    /// listener while it is connected and are no requests of the client to the backend.
    [[nodiscard]] QStringList backendLines() const { return m_backend.requests(); }

    FakeHttpServer m_destination;
};

void E2eClientTest::initTestCase() {
    // A backend that takes its time over connects, so that the client can be closed while one
    // is on its way.
    startLinuxSession({QStringLiteral("--connect-delay-ms"), QString::number(connectDelayMs),
                       QStringLiteral("--payment-delay-ms"), QString::number(paymentDelayMs)});
    if (QTest::currentTestFailed()) return;

    QVERIFY(m_destination.start());
    FakeHttpServer::Reply page;
    page.contentType = "text/plain";
    page.body = "reached through the core";
    m_destination.setRoute("GET", QStringLiteral("/through-the-core"), page);

    // A fresh home: the support directory and every cache start empty.
    QProcessEnvironment environment = linuxClientEnvironment(makeHome(QStringLiteral("home")));
    if (QTest::currentTestFailed()) return;
    // The browser: a script that notes the page it was handed and ends.
    const QString browser = m_work.filePath(QStringLiteral("browser"));
    e2e::writeFile(browser, QStringLiteral("#!/bin/sh\necho \"$@\" >> '%1'\n")
                                .arg(m_work.filePath(QStringLiteral("browser.log")))
                                .toUtf8());
    QVERIFY(QFile::setPermissions(browser, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    environment.insert(QStringLiteral("BROWSER"), browser);

    // What the backend answers anybody, for comparison with what the client wrote.
    m_backend.fetchFirstConnection();
    if (QTest::currentTestFailed()) return;
    // The listening line and the three requests above; from here on, only the client's.
    QCOMPARE(backendLines().size(), 4);
    m_backend.log().clear();

    m_environment = environment;
    startLinuxClient(m_client, environment);
}

void E2eClientTest::startUpSignsInAndShowsTheShell() {
    E2E_VERIFY(waitForHomeTab(m_client));

    const QStringList expected{QStringLiteral("POST /auth/users/tokens -> 200"),
                               QStringLiteral("POST /auth/users/me -> 200"),
                               QStringLiteral("POST /location/list -> 200")};
    QCOMPARE(m_backend.requests(), expected);

    QVERIFY(m_client.log().contains("User profile fetched: premium"));
    // The virtual X server's OpenGL is Mesa's, rasterised on the processor.
    QVERIFY2(m_client.log().contains("draws on the processor; the window is drawn by the software renderer"),
             qPrintable(m_client.lastLines()));
    QVERIFY2(m_client.log().contains("Drawing with software on the processor"),
             qPrintable(m_client.lastLines()));
    // The screens compiled in the background while the window was shown are the client's own.
    QVERIFY2(!m_client.log().contains("Error compiling"), qPrintable(m_client.lastLines()));
    const QString maps = QStringLiteral("/proc/%1/maps").arg(m_client.process().processId());
    // The driver that answered stayed in the probe's process: the client holds none of it.
    QCOMPARE(testing_support::driverMappings(maps), QStringList());
    // The shell drew its texts and icons from the client's own fonts, whatever the machine has
    // installed (scripts/setup installs both families).
    QCOMPARE(testing_support::systemCopiesOfBundledFonts(maps), QStringList());
    QVERIFY(powershellCalls().isEmpty());
    QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/config.json")));
}

void E2eClientTest::firstPressConnects() {
    pressInTheRunningClient(disconnectedColor, connectedColor, 2);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(endedCommands(), (QList<QStringList>{setServerCommand, enableCommand}));
    QVERIFY(waitUntil([&] { return m_client.log().contains("System proxy has been set to 127.0.0.1:10823"); },
                      stepTimeoutMs));

    // Once connected the client checked, through its own listener and the core, that traffic
    // flows: the check reached the backend's /generate_204, and the client says how it went.
    QVERIFY2(
        waitUntil(
            [&] { return m_client.log().contains("Connection check: traffic flows through the tunnel ("); },
            stepTimeoutMs),
        m_client.log().constData());
    QCOMPARE(m_backend.checks().value(0), QStringLiteral("GET /generate_204 -> 204"));
    saveScreenshot(QStringLiteral("home_connected_checked"), windowOf(m_client));

    // The configuration holds this location's parameters and the local listener.
    e2e::CoreConfig config;
    verifyFirstConnect(supportDirectory() + QStringLiteral("/config.json"), config);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(config.server.value(QStringLiteral("port")).toInt(),
             m_backend.firstConnection().value(QStringLiteral("port")).toString().toInt());
    QCOMPARE(config.reality.value(QStringLiteral("publicKey")).toString(),
             m_backend.firstConnection().value(QStringLiteral("pbk")).toString());
    QCOMPARE(config.reality.value(QStringLiteral("serverName")).toString(),
             m_backend.firstConnection().value(QStringLiteral("sni")).toString());

    // The core was run with the support directory's paths and 4096.
    const QString dir = supportDirectory();
    const QByteArray runLine =
        QStringLiteral(
            "[dev-core] run request: {\"datDir\":\"%1/data\",\"configPath\":\"%1/config.json\","
            "\"maxMemory\":4096}")
            .arg(dir)
            .toUtf8();
    QVERIFY2(m_client.log().contains(runLine), m_client.log().constData());

    // Traffic flows through the core's listener: a plain proxied request and a CONNECT tunnel.
    QNetworkAccessManager throughCore;
    throughCore.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), corePort));
    std::unique_ptr<QNetworkReply> reply(throughCore.get(
        QNetworkRequest(QUrl(m_destination.baseUrl() + QStringLiteral("/through-the-core")))));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(10'000));
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->readAll(), QByteArray("reached through the core"));

    QTcpSocket tunnel;
    tunnel.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY(tunnel.waitForConnected(5'000));
    tunnel.write(
        QStringLiteral("CONNECT 127.0.0.1:%1 HTTP/1.1\r\n\r\n").arg(m_destination.port()).toLatin1());
    QByteArray answer;
    QVERIFY(waitUntil([&] { return (answer += tunnel.readAll()).contains("\r\n\r\n"); }, 5'000));
    QVERIFY2(answer.startsWith("HTTP/1.1 200"), answer.constData());
    answer.clear();
    tunnel.write("GET /through-the-core HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QVERIFY2(
        waitUntil([&] { return (answer += tunnel.readAll()).contains("reached through the core"); }, 5'000),
        answer.constData());

    // Neither the access token nor the connection parameters reached any log.
    const QByteArray logs = m_client.log() + m_backend.log();
    static const QRegularExpression tokenShape(QStringLiteral("[0-9a-f]{64}"));
    QVERIFY(!tokenShape.match(QString::fromUtf8(logs)).hasMatch());
    for (const char* key : {"uuid", "pbk", "server"}) {
        QVERIFY2(!logs.contains(m_backend.firstConnection().value(QLatin1String(key)).toString().toUtf8()),
                 key);
    }
}

void E2eClientTest::secondPressDisconnects() {
    pressInTheRunningClient(connectedColor, disconnectedColor, 3);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(endedCommands().size(), 3);
    QCOMPARE(endedCommands().last(), disableCommand);
    QVERIFY(m_client.log().contains("[dev-core] stopped"));
    QVERIFY(
        waitUntil([&] { return m_client.log().contains("System proxy has been stopped"); }, stepTimeoutMs));
    QCOMPARE(backendLines().size(), 4);  // disconnecting asks the backend nothing

    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY2(!probe.waitForConnected(2'000), "the core still listens after the stop");
}

void E2eClientTest::closingWhileConnectedSwitchesTheProxyOff() {
    pressInTheRunningClient(disconnectedColor, connectedColor, 5);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(endedCommands().size(), 5);

    E2E_VERIFY(closeWindow(m_client));

    // The switch-off ran to its end before the process did: its end is recorded and the client
    // printed the outcome, which it can only do after the command has ended.
    const QList<QStringList> commands = endedCommands();
    QCOMPARE(commands.size(), 6);
    QCOMPARE(commands.last(), disableCommand);
    QCOMPARE(m_client.log().count("[dev-core] stopped"), 2);
    QCOMPARE(m_client.log().count("System proxy has been stopped"), 2);
}

void E2eClientTest::aSecondCopyShowsTheFirstAndEnds() {
    QVERIFY2(m_client.isRunning(), "the client is not running");
    const qsizetype requestsBefore = backendLines().size();
    const qsizetype commandsBefore = powershellCalls().size();

    startLinuxClient(m_secondCopy, m_environment);
    if (QTest::currentTestFailed()) return;
    QVERIFY2(waitUntil([&] { return m_secondCopy.hasEnded(); }, stepTimeoutMs),
             "the second copy did not end by itself");
    QCOMPARE(m_secondCopy.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_secondCopy.process().exitCode(), 0);
    QVERIFY2(
        m_secondCopy.log().contains("The client is already running; its window was brought to the front"),
        m_secondCopy.log().constData());

    // It asked nothing of anybody, and the first copy goes on as it was.
    QCOMPARE(backendLines().size(), requestsBefore);
    QCOMPARE(powershellCalls().size(), commandsBefore);
    QVERIFY(!m_secondCopy.log().contains("[dev-core]"));
    QCOMPARE(m_client.process().state(), QProcess::Running);
    QVERIFY2(stableDisc(disconnectedColor).has_value(), "the first copy's power button is gone");
}

void E2eClientTest::aClientKilledWhileConnectedIsRepairedAtTheNextStart() {
    restartClient(m_environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    E2E_VERIFY(connectByPress());
    QVERIFY2(QFile::exists(markerPath()), "no marker while the proxy is on");

    // A crash, a kill from the task manager, a power loss: nothing of the client runs to its end.
    m_client.kill();
    QVERIFY(m_client.hasEnded());
    QCOMPARE(endedCommands().constLast(), enableCommand);
    QVERIFY(QFile::exists(markerPath()));

    const qsizetype commandsBefore = endedCommands().size();
    restartClient(m_environment);
    QVERIFY2(
        waitUntil([&] { return m_client.log().contains("System proxy has been stopped"); }, stepTimeoutMs),
        qPrintable(QStringLiteral("the proxy left on was not switched off; the client's last lines:\n") +
                   m_client.lastLines()));
    QVERIFY(m_client.log().contains("The previous run ended with the system proxy on; switching it off"));
    QCOMPARE(endedCommands().size(), commandsBefore + 1);
    QCOMPARE(endedCommands().constLast(), disableCommand);
    QVERIFY(!QFile::exists(markerPath()));
    // The stale lock of the killed copy did not stand in the way: this one signs in and shows its tab.
    E2E_VERIFY(waitForHomeTab(m_client));
    E2E_VERIFY(closeWindow(m_client));
}

void E2eClientTest::aProxyThatDoesNotGoOnIsShownAsAFailure() {
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_FAIL_MATCH"),
                       QStringLiteral("ProxyEnable -Value 1"));
    restartClient(environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    const auto button = stableDisc(disconnectedColor);
    QVERIFY2(button, "no power button to press");
    const qsizetype commandsBefore = endedCommands().size();
    QVERIFY(click(*button));

    bool everBlue = false;
    QVERIFY2(waitUntil(
                 [&] {
                     everBlue = everBlue || findDisc(m_x11.grabScreen(), connectedColor, innerDiscDiameter);
                     return m_client.log().contains("The system proxy could not be switched on");
                 },
                 stepTimeoutMs + connectDelayMs),
             qPrintable(m_client.lastLines()));
    QVERIFY2(!everBlue, "the button turned blue although the proxy never went on");
    // The core is stopped and the proxy switched off again; the error dialog is up.
    QVERIFY(waitUntil([&] { return endedCommands().size() >= commandsBefore + 3; }, stepTimeoutMs));
    QCOMPARE(endedCommands().mid(commandsBefore),
             (QList<QStringList>{setServerCommand, enableCommand, disableCommand}));
    QVERIFY(m_client.log().contains("[dev-core] stopped"));
    QVERIFY(!QFile::exists(markerPath()));
    QVERIFY2(!findDisc(m_x11.grabScreen(), connectedColor, innerDiscDiameter), "a blue button is shown");
    E2E_VERIFY(closeWindow(m_client));
}

void E2eClientTest::closingDuringAConnectLeavesTheProxyOff() {
    restartClient(m_environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    const auto button = stableDisc(disconnectedColor);
    QVERIFY2(button, "no power button to press");
    const qsizetype commandsBefore = endedCommands().size();
    const qsizetype runsBefore = m_client.log().count("[dev-core] run request");
    QVERIFY(click(*button));
    // The spinner stands in for the button while the backend holds the connect.
    QVERIFY2(waitUntil(
                 [&] {
                     const QImage screen = m_x11.grabScreen();
                     return !findDisc(screen, disconnectedColor, innerDiscDiameter) &&
                            !findDisc(screen, connectedColor, innerDiscDiameter);
                 },
                 stepTimeoutMs),
             "the connect never showed its spinner");

    E2E_VERIFY(closeWindow(m_client));
    QVERIFY2(
        m_client.log().contains("Closing: the connect in progress is abandoned before it started anything"),
        qPrintable(m_client.lastLines()));
    QCOMPARE(m_client.log().count("[dev-core] run request"), runsBefore);
    QCOMPARE(endedCommands().size(), commandsBefore);
    QVERIFY(!QFile::exists(markerPath()));
}

void E2eClientTest::socialNetworksOnlySplitsTheTraffic() {
    restartClient(m_environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    // The switch "Только для соц.сетей" sits at a fixed place of the fixed-size home tab,
    // relative to the power button's centre.
    const auto disc = stableDisc(disconnectedColor);
    QVERIFY2(disc, "no power button");
    const QPoint socialSwitch = *disc + QPoint(136, 285);
    QVERIFY(click(socialSwitch));
    E2E_VERIFY(connectByPress());

    // Through the core's listener: a listed domain goes to the server, anything else directly.
    const auto routeOf = [this](const QByteArray& host) -> QByteArray {
        const QByteArray prefix = "[dev-core] route " + host + " -> ";
        const qsizetype at = m_client.log().lastIndexOf(prefix);
        if (at < 0) return {};
        return m_client.log().mid(at + prefix.size()).split('\n').first().trimmed();
    };
    QTcpSocket listed;
    listed.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY(listed.waitForConnected(5'000));
    listed.write("CONNECT www.youtube.com:443 HTTP/1.1\r\n\r\n");
    QVERIFY2(waitUntil([&] { return !routeOf("www.youtube.com").isEmpty(); }, stepTimeoutMs),
             qPrintable(m_client.lastLines()));
    QCOMPARE(routeOf("www.youtube.com"), QByteArray("proxy"));

    const auto getDestination = [this] {
        QNetworkAccessManager throughCore;
        throughCore.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, QStringLiteral("127.0.0.1"), corePort));
        std::unique_ptr<QNetworkReply> reply(throughCore.get(
            QNetworkRequest(QUrl(m_destination.baseUrl() + QStringLiteral("/through-the-core")))));
        QSignalSpy finished(reply.get(), &QNetworkReply::finished);
        return finished.wait(10'000) && reply->readAll() == "reached through the core";
    };
    QVERIFY(getDestination());
    QCOMPARE(routeOf("127.0.0.1"), QByteArray("direct"));

    // Switched off while connected: the core restarts with everything through the server,
    // the proxy commands are not run again.
    const qsizetype commandsBefore = endedCommands().size();
    QVERIFY(click(socialSwitch));
    QVERIFY2(waitUntil([&] { return m_client.log().count("[dev-core] HTTP proxy listening") == 2; },
                       stepTimeoutMs),
             qPrintable(m_client.lastLines()));
    QVERIFY2(waitUntil([&] { return stableDisc(connectedColor).has_value(); }, stepTimeoutMs),
             "the button did not come back blue after the restart");
    QVERIFY(getDestination());
    QCOMPARE(routeOf("127.0.0.1"), QByteArray("proxy"));
    QCOMPARE(endedCommands().size(), commandsBefore);

    E2E_VERIFY(closeWindow(m_client));
    QCOMPARE(endedCommands().constLast(), disableCommand);
}

void E2eClientTest::aDisconnectDuringAConnectWins() {
    restartClient(m_environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    const QRect window = windowOf(m_client);
    QVERIFY(window.isValid());
    const int tabsY = window.bottom() - navigationBarHeight / 2;
    const QPoint premiumTab(window.center().x(), tabsY);
    const QPoint homeTab(window.left() + window.width() / 6, tabsY);
    const qsizetype commandsBefore = endedCommands().size();
    const qsizetype runsBefore = m_client.log().count("[dev-core] run request");
    const auto connectsAnswered = [this] {
        return backendLines().filter(QStringLiteral("/config/connect")).size();
    };
    const qsizetype connectsBefore = connectsAnswered();

    // A payment whose answer is slow: the backend holds it (and everything behind it).
    QVERIFY(click(premiumTab));
    // The page slides in: "Продолжить" is there once its accent stands at its place.
    const QPoint continueButton = window.topLeft() + continueButtonInWindow;
    QVERIFY2(
        waitUntil(
            [&] { return m_x11.grabScreen().pixelColor(continueButton - QPoint(100, 0)) == accentColor; },
            stepTimeoutMs),
        "the premium tab shows no \"Продолжить\"");
    QVERIFY(click(continueButton));
    QVERIFY(click(homeTab));

    // Connect: the button gives way to the spinner while the backend holds the connect.
    std::optional<QPoint> button;
    QVERIFY2(waitUntil([&] { return (button = stableDisc(disconnectedColor)).has_value(); }, stepTimeoutMs),
             "the home tab shows no power button");
    QVERIFY(click(*button));
    // The payment's answer publishes the loaded state again, and the button comes back while
    // the connect is still waiting for its parameters: it shows the connect under way.
    QVERIFY2(waitUntil([&] { return (button = stableDisc(connectedColor)).has_value(); },
                       paymentDelayMs + stepTimeoutMs),
             qPrintable(m_client.lastLines()));
    QVERIFY2(connectsAnswered() == connectsBefore, "the connect was answered too early");
    // Pressed now, it disconnects: the connect must not go on behind the user's back.
    QVERIFY(click(*button));

    QVERIFY2(waitUntil([&] { return connectsAnswered() > connectsBefore; }, connectDelayMs + stepTimeoutMs),
             "the connect was never answered");
    QVERIFY2(
        waitUntil([&] { return m_client.log().contains("Connect abandoned: a disconnect was asked for"); },
                  stepTimeoutMs),
        qPrintable(m_client.lastLines()));
    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value(); }, stepTimeoutMs),
             "the button did not end grey");
    // Nothing was started behind the grey button: no core, no proxy, no marker.
    QCOMPARE(m_client.log().count("[dev-core] run request"), runsBefore);
    QCOMPARE(endedCommands().size(), commandsBefore);
    QVERIFY(!QFile::exists(markerPath()));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY2(!probe.waitForConnected(1'000), "the core listens behind a grey button");
    QVERIFY(QFile::exists(m_work.filePath(QStringLiteral("browser.log"))));

    E2E_VERIFY(closeWindow(m_client));
}

void E2eClientTest::aGraphicsApiChosenInTheEnvironmentIsKept() {
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    restartClient(environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    QVERIFY2(m_client.log().contains("Drawing with OpenGL on "), qPrintable(m_client.lastLines()));
}

void E2eClientTest::restartClient(const QProcessEnvironment& environment) {
    m_client.kill();
    startLinuxClient(m_client, environment);
}

void E2eClientTest::pressInTheRunningClient(QColor from, QColor to, qsizetype commands) {
    QVERIFY2(m_client.isRunning(), "the client is not running");
    E2E_VERIFY(press(from, to));
    QVERIFY(waitUntil([&] { return endedCommands().size() >= commands; }, stepTimeoutMs));
}

QString E2eClientTest::connectByPress() {
    const qsizetype commandsBefore = endedCommands().size();
    if (QString failure = press(disconnectedColor, connectedColor, connectDelayMs); !failure.isEmpty())
        return failure;
    // Blue only once the "on" commands have ended.
    if (endedCommands().mid(commandsBefore) != QList<QStringList>{setServerCommand, enableCommand})
        return QStringLiteral("the button turned blue before the proxy was on");
    return {};
}

KEVRA_E2E_MAIN(E2eClientTest)
#include "tst_e2e_client.moc"
