// End-to-end test of the real client executable: a copy of kevra-vpn whose built-in backend
// address is this build's development backend, the development core library beside it, a
// recording powershell first on PATH, a fresh home directory, and a real X server (Xvfb). The
// test presses the power button where it shows on the screen, as a user would, and checks what
// reached the backend, the support directory, the core, the proxy commands and the network.

#include "e2e_support.h"
#include "fake_http_server.h"
#include "proxy_commands.h"
#include "x11_session.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

using e2e::dieWithParent;
using e2e::lastLines;
using e2e::portIsFree;
using e2e::waitUntil;

constexpr quint16 corePort = 10823;
const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
const QColor disconnectedColor(0x3B, 0x3B, 0x3B);
const QColor connectedColor(0x28, 0x9D, 0xF1);
const QColor accentColor(0x28, 0xB6, 0xF3);
constexpr int innerDiscDiameter = 120;

// Bounds of every wait. Start-up includes the feature-flag request failing against a closed port.
constexpr int startTimeoutMs = 45'000;
constexpr int stepTimeoutMs = 15'000;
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

class E2eClientTest : public QObject {
    Q_OBJECT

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
    void cleanup();
    void cleanupTestCase();

private:
    struct Call {
        QString event;
        QStringList args;
    };

    void startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                      const QProcessEnvironment& environment, QByteArray* log);
    [[nodiscard]] QString supportDirectory() const;
    [[nodiscard]] QString markerPath() const { return supportDirectory() + QStringLiteral("/system-proxy-on"); }
    /// Starts the client afresh (its log starts empty) with `environment`.
    void restartClient(const QProcessEnvironment& environment);
    /// Waits for the home tab's grey power button; a message naming the client's last lines when it never shows.
    [[nodiscard]] QString waitForShell();
    /// Presses the power button of the client left running by the step before, shown in `from`,
    /// and waits until it shows in `to` and `commands` proxy commands have ended in all.
    void pressInTheRunningClient(QColor from, QColor to, qsizetype commands);
    /// Presses the grey button and waits until the button turns blue and the "on" commands have ended.
    [[nodiscard]] QString connectByPress();
    /// Asks the window to close, as a window manager would, and waits for the process to end.
    [[nodiscard]] QString closeWindow();
    [[nodiscard]] QList<Call> powershellCalls() const;
    [[nodiscard]] QList<QStringList> endedCommands() const;
    [[nodiscard]] QStringList backendLines() const { return m_backend.lines(); }
    [[nodiscard]] std::optional<QPoint> stableDisc(QColor color);
    [[nodiscard]] bool click(QPoint point);
    void saveEvidence(const QString& step);
    /// Each step builds on the one before; after a failure the rest have nothing to check.
    [[nodiscard]] bool earlierStepFailed() const { return m_failed; }

    QTemporaryDir m_work;
    QString m_display;
    QProcess m_xvfb;
    e2e::DevBackend m_backend;
    QProcess m_client;
    QByteArray m_clientLog;
    X11Session m_x11;
    FakeHttpServer m_destination;
    QProcessEnvironment m_environment;
    bool m_failed = false;
};

void E2eClientTest::startProcess(QProcess& process, const QString& program, const QStringList& arguments,
                                 const QProcessEnvironment& environment, QByteArray* log) {
    process.setProcessEnvironment(environment);
    process.setChildProcessModifier(dieWithParent);
    if (log) {
        process.setProcessChannelMode(QProcess::MergedChannels);
        connect(&process, &QProcess::readyReadStandardOutput, this,
                [&process, log] { log->append(process.readAllStandardOutput()); });
    }
    process.start(program, arguments);
}

void E2eClientTest::initTestCase() {
    QVERIFY(m_work.isValid());
    QVERIFY2(portIsFree(corePort),
             "port 10823, where the core listens, is taken: is a demo or another run going?");
    QVERIFY2(portIsFree(KEVRA_E2E_BACKEND_PORT),
             qPrintable(QStringLiteral("port %1 of the test backend is taken; pick another with "
                                       "-DKEVRA_E2E_BACKEND_PORT=...")
                            .arg(KEVRA_E2E_BACKEND_PORT)));

    // A real X server on a free display.
    e2e::startXvfb(m_xvfb, m_x11, m_display);
    if (QTest::currentTestFailed()) return;

    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    // A backend that takes its time over connects, so that the client can be closed while one
    // is on its way.
    m_backend.start(QStringLiteral(KEVRA_E2E_BACKEND), KEVRA_E2E_BACKEND_PORT,
                    {QStringLiteral("--connect-delay-ms"), QString::number(connectDelayMs),
                     QStringLiteral("--payment-delay-ms"), QString::number(paymentDelayMs)});
    if (QTest::currentTestFailed()) return;

    QVERIFY(m_destination.start());
    FakeHttpServer::Reply page;
    page.contentType = "text/plain";
    page.body = "reached through the core";
    m_destination.setRoute("GET", QStringLiteral("/through-the-core"), page);

    // A fresh home: the support directory and every cache start empty.
    for (const char* dir : {"home/.local/share", "home/.config", "home/.cache", "runtime"}) {
        QVERIFY(QDir(m_work.path()).mkpath(QString::fromLatin1(dir)));
    }
    QFile::setPermissions(m_work.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A closed local port for the feature-flag service: its request fails at once and the
    // client falls back to its built-in backend address.
    const quint16 closedPort = e2e::closedLocalPort();
    QVERIFY(closedPort != 0);
    QProcessEnvironment environment = system;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    environment.insert(QStringLiteral("https_proxy"), closed);
    environment.insert(QStringLiteral("HTTPS_PROXY"), closed);
    environment.insert(QStringLiteral("HOME"), m_work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_work.filePath(QStringLiteral("home/.local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_work.filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_work.filePath(QStringLiteral("home/.cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral(KEVRA_FAKE_POWERSHELL_DIR) + QLatin1Char(':') +
                                                   system.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"),
                       m_work.filePath(QStringLiteral("powershell.jsonl")));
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
    startProcess(m_client, QStringLiteral(KEVRA_E2E_CLIENT), {}, environment, &m_clientLog);
    QVERIFY2(m_client.waitForStarted(10'000), "the client did not start");
}

void E2eClientTest::startUpSignsInAndShowsTheShell() {
    QVERIFY2(
        waitUntil(
            [&] {
                return stableDisc(disconnectedColor).has_value() || m_client.state() != QProcess::Running;
            },
            startTimeoutMs),
        qPrintable(QStringLiteral("the home tab's power button never showed; the client's last lines:\n") +
                   lastLines(m_clientLog, 5)));
    QVERIFY2(m_client.state() == QProcess::Running, m_clientLog.constData());

    const QStringList expected{QStringLiteral("POST /auth/users/tokens -> 200"),
                               QStringLiteral("POST /auth/users/me -> 200"),
                               QStringLiteral("POST /location/list -> 200")};
    QCOMPARE(m_backend.requests(), expected);

    QVERIFY(m_clientLog.contains("User profile fetched: premium"));
    QVERIFY(powershellCalls().isEmpty());
    QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/config.json")));
}

void E2eClientTest::firstPressConnects() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    pressInTheRunningClient(disconnectedColor, connectedColor, 2);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(endedCommands(), (QList<QStringList>{setServerCommand, enableCommand}));
    QVERIFY(waitUntil([&] { return m_clientLog.contains("System proxy has been set to 127.0.0.1:10823"); },
                      stepTimeoutMs));

    const QString country = m_backend.firstLocation().value(QStringLiteral("country")).toString();
    const QStringList requests = m_backend.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.last(), QStringLiteral("POST /config/connect location=%1 -> 200").arg(country));

    // The configuration holds this location's parameters and the local listener.
    QFile file(supportDirectory() + QStringLiteral("/config.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const auto [inbound, server, reality] = e2e::coreConfig(file.readAll());
    QCOMPARE(inbound.value(QStringLiteral("listen")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(inbound.value(QStringLiteral("port")).toInt(), int(corePort));
    QCOMPARE(server.value(QStringLiteral("address")).toString(),
             m_backend.firstConnection().value(QStringLiteral("server")).toString());
    QCOMPARE(server.value(QStringLiteral("port")).toInt(),
             m_backend.firstConnection().value(QStringLiteral("port")).toString().toInt());
    QCOMPARE(server[QStringLiteral("users")][0][QStringLiteral("id")].toString(),
             m_backend.firstConnection().value(QStringLiteral("uuid")).toString());
    QCOMPARE(reality.value(QStringLiteral("publicKey")).toString(),
             m_backend.firstConnection().value(QStringLiteral("pbk")).toString());
    QCOMPARE(reality.value(QStringLiteral("serverName")).toString(),
             m_backend.firstConnection().value(QStringLiteral("sni")).toString());

    // The core was run with the support directory's paths and 4096.
    const QString dir = supportDirectory();
    const QByteArray runLine =
        QStringLiteral(
            "[dev-core] run request: {\"datDir\":\"%1/data\",\"configPath\":\"%1/config.json\","
            "\"maxMemory\":4096}")
            .arg(dir)
            .toUtf8();
    QVERIFY2(m_clientLog.contains(runLine), m_clientLog.constData());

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
    const QByteArray logs = m_clientLog + m_backend.log();
    static const QRegularExpression tokenShape(QStringLiteral("[0-9a-f]{64}"));
    QVERIFY(!tokenShape.match(QString::fromUtf8(logs)).hasMatch());
    for (const char* key : {"uuid", "pbk", "server"}) {
        QVERIFY2(!logs.contains(m_backend.firstConnection().value(QLatin1String(key)).toString().toUtf8()), key);
    }
}

void E2eClientTest::secondPressDisconnects() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    pressInTheRunningClient(connectedColor, disconnectedColor, 3);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(endedCommands().size(), 3);
    QCOMPARE(endedCommands().last(), disableCommand);
    QVERIFY(m_clientLog.contains("[dev-core] stopped"));
    QVERIFY(waitUntil([&] { return m_clientLog.contains("System proxy has been stopped"); }, stepTimeoutMs));
    QCOMPARE(backendLines().size(), 4);  // disconnecting asks the backend nothing

    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY2(!probe.waitForConnected(2'000), "the core still listens after the stop");
}

void E2eClientTest::closingWhileConnectedSwitchesTheProxyOff() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    pressInTheRunningClient(disconnectedColor, connectedColor, 5);
    if (QTest::currentTestFailed()) return;
    QCOMPARE(endedCommands().size(), 5);

    const unsigned long window = m_x11.windowOfProcess(m_client.processId());
    QVERIFY2(window != 0, "the client's window was not found");
    QVERIFY2(m_x11.requestClose(window), "the window does not take close requests");
    QVERIFY2(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, stepTimeoutMs),
             "the client did not end after the close request");
    m_clientLog += m_client.readAll();
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);

    // The switch-off ran to its end before the process did: its end is recorded and the client
    // printed the outcome, which it can only do after the command has ended.
    const QList<QStringList> commands = endedCommands();
    QCOMPARE(commands.size(), 6);
    QCOMPARE(commands.last(), disableCommand);
    QCOMPARE(m_clientLog.count("[dev-core] stopped"), 2);
    QCOMPARE(m_clientLog.count("System proxy has been stopped"), 2);
}

void E2eClientTest::aSecondCopyShowsTheFirstAndEnds() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    QVERIFY2(m_client.state() == QProcess::Running, "the client is not running");
    const qsizetype requestsBefore = backendLines().size();
    const qsizetype commandsBefore = powershellCalls().size();

    QProcess second;
    QByteArray secondLog;
    startProcess(second, QStringLiteral(KEVRA_E2E_CLIENT), {}, m_environment, &secondLog);
    QVERIFY2(second.waitForStarted(10'000), "the second copy did not start");
    QVERIFY2(waitUntil([&] { return second.state() == QProcess::NotRunning; }, stepTimeoutMs),
             "the second copy did not end by itself");
    secondLog += second.readAll();
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(secondLog.contains("The client is already running; its window was brought to the front"),
             secondLog.constData());

    // It asked nothing of anybody, and the first copy goes on as it was.
    QCOMPARE(backendLines().size(), requestsBefore);
    QCOMPARE(powershellCalls().size(), commandsBefore);
    QVERIFY(!secondLog.contains("[dev-core]"));
    QCOMPARE(m_client.state(), QProcess::Running);
    QVERIFY2(stableDisc(disconnectedColor).has_value(), "the first copy's power button is gone");
}

void E2eClientTest::aClientKilledWhileConnectedIsRepairedAtTheNextStart() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    restartClient(m_environment);
    QString failure = waitForShell();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = connectByPress();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(QFile::exists(markerPath()), "no marker while the proxy is on");

    // A crash, a kill from the task manager, a power loss: nothing of the client runs to its end.
    m_client.kill();
    QVERIFY(m_client.waitForFinished(5'000));
    QCOMPARE(endedCommands().constLast(), enableCommand);
    QVERIFY(QFile::exists(markerPath()));

    const qsizetype commandsBefore = endedCommands().size();
    restartClient(m_environment);
    QVERIFY2(waitUntil([&] { return m_clientLog.contains("System proxy has been stopped"); }, stepTimeoutMs),
             qPrintable(QStringLiteral("the proxy left on was not switched off; the client's last lines:\n") +
                        lastLines(m_clientLog, 8)));
    QVERIFY(m_clientLog.contains("The previous run ended with the system proxy on; switching it off"));
    QCOMPARE(endedCommands().size(), commandsBefore + 1);
    QCOMPARE(endedCommands().constLast(), disableCommand);
    QVERIFY(!QFile::exists(markerPath()));
    // The stale lock of the killed copy did not stand in the way: this one signs in and shows its tab.
    failure = waitForShell();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = closeWindow();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void E2eClientTest::aProxyThatDoesNotGoOnIsShownAsAFailure() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_FAIL_MATCH"), QStringLiteral("ProxyEnable -Value 1"));
    restartClient(environment);
    QString failure = waitForShell();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const auto button = stableDisc(disconnectedColor);
    QVERIFY2(button, "no power button to press");
    const qsizetype commandsBefore = endedCommands().size();
    QVERIFY(click(*button));

    bool everBlue = false;
    QVERIFY2(waitUntil(
                 [&] {
                     everBlue = everBlue || findDisc(m_x11.grabScreen(), connectedColor, innerDiscDiameter);
                     return m_clientLog.contains("The system proxy could not be switched on");
                 },
                 stepTimeoutMs + connectDelayMs),
             qPrintable(lastLines(m_clientLog, 8)));
    QVERIFY2(!everBlue, "the button turned blue although the proxy never went on");
    // The core is stopped and the proxy switched off again; the error dialog is up.
    QVERIFY(waitUntil([&] { return endedCommands().size() >= commandsBefore + 3; }, stepTimeoutMs));
    QCOMPARE(endedCommands().mid(commandsBefore), (QList<QStringList>{setServerCommand, enableCommand, disableCommand}));
    QVERIFY(m_clientLog.contains("[dev-core] stopped"));
    QVERIFY(!QFile::exists(markerPath()));
    QVERIFY2(!findDisc(m_x11.grabScreen(), connectedColor, innerDiscDiameter), "a blue button is shown");
    failure = closeWindow();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void E2eClientTest::closingDuringAConnectLeavesTheProxyOff() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    restartClient(m_environment);
    QString failure = waitForShell();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const auto button = stableDisc(disconnectedColor);
    QVERIFY2(button, "no power button to press");
    const qsizetype commandsBefore = endedCommands().size();
    const qsizetype runsBefore = m_clientLog.count("[dev-core] run request");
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

    failure = closeWindow();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(m_clientLog.contains("Closing: the connect in progress is abandoned before it started anything"),
             qPrintable(lastLines(m_clientLog, 8)));
    QCOMPARE(m_clientLog.count("[dev-core] run request"), runsBefore);
    QCOMPARE(endedCommands().size(), commandsBefore);
    QVERIFY(!QFile::exists(markerPath()));
}

void E2eClientTest::socialNetworksOnlySplitsTheTraffic() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    restartClient(m_environment);
    QString failure = waitForShell();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // The switch "Только для соц.сетей" sits at a fixed place of the fixed-size home tab,
    // relative to the power button's centre.
    const auto disc = stableDisc(disconnectedColor);
    QVERIFY2(disc, "no power button");
    const QPoint socialSwitch = *disc + QPoint(136, 285);
    QVERIFY(click(socialSwitch));
    failure = connectByPress();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));

    // Through the core's listener: a listed domain goes to the server, anything else directly.
    const auto routeOf = [this](const QByteArray& host) -> QByteArray {
        const QByteArray prefix = "[dev-core] route " + host + " -> ";
        const qsizetype at = m_clientLog.lastIndexOf(prefix);
        if (at < 0) return {};
        return m_clientLog.mid(at + prefix.size()).split('\n').first().trimmed();
    };
    QTcpSocket listed;
    listed.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY(listed.waitForConnected(5'000));
    listed.write("CONNECT www.youtube.com:443 HTTP/1.1\r\n\r\n");
    QVERIFY2(waitUntil([&] { return !routeOf("www.youtube.com").isEmpty(); }, stepTimeoutMs),
             qPrintable(lastLines(m_clientLog, 8)));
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
    QVERIFY2(waitUntil([&] { return m_clientLog.count("[dev-core] HTTP proxy listening") == 2; }, stepTimeoutMs),
             qPrintable(lastLines(m_clientLog, 8)));
    QVERIFY2(waitUntil([&] { return stableDisc(connectedColor).has_value(); }, stepTimeoutMs),
             "the button did not come back blue after the restart");
    QVERIFY(getDestination());
    QCOMPARE(routeOf("127.0.0.1"), QByteArray("proxy"));
    QCOMPARE(endedCommands().size(), commandsBefore);

    failure = closeWindow();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(endedCommands().constLast(), disableCommand);
}

void E2eClientTest::aDisconnectDuringAConnectWins() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    restartClient(m_environment);
    QString failure = waitForShell();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QRect window = m_x11.windowGeometry(m_x11.windowOfProcess(m_client.processId()));
    QVERIFY(window.isValid());
    const int tabsY = window.bottom() - navigationBarHeight / 2;
    const QPoint premiumTab(window.center().x(), tabsY);
    const QPoint homeTab(window.left() + window.width() / 6, tabsY);
    const qsizetype commandsBefore = endedCommands().size();
    const qsizetype runsBefore = m_clientLog.count("[dev-core] run request");
    const auto connectsAnswered = [this] { return backendLines().filter(QStringLiteral("/config/connect")).size(); };
    const qsizetype connectsBefore = connectsAnswered();

    // A payment whose answer is slow: the backend holds it (and everything behind it).
    QVERIFY(click(premiumTab));
    // The page slides in: "Продолжить" is there once its accent stands at its place.
    const QPoint continueButton = window.topLeft() + continueButtonInWindow;
    QVERIFY2(waitUntil([&] { return m_x11.grabScreen().pixelColor(continueButton - QPoint(100, 0)) == accentColor; },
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
             qPrintable(lastLines(m_clientLog, 8)));
    QVERIFY2(connectsAnswered() == connectsBefore, "the connect was answered too early");
    // Pressed now, it disconnects: the connect must not go on behind the user's back.
    QVERIFY(click(*button));

    QVERIFY2(waitUntil([&] { return connectsAnswered() > connectsBefore; }, connectDelayMs + stepTimeoutMs),
             "the connect was never answered");
    QVERIFY2(waitUntil([&] { return m_clientLog.contains("Connect abandoned: a disconnect was asked for"); },
                       stepTimeoutMs),
             qPrintable(lastLines(m_clientLog, 8)));
    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value(); }, stepTimeoutMs),
             "the button did not end grey");
    // Nothing was started behind the grey button: no core, no proxy, no marker.
    QCOMPARE(m_clientLog.count("[dev-core] run request"), runsBefore);
    QCOMPARE(endedCommands().size(), commandsBefore);
    QVERIFY(!QFile::exists(markerPath()));
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, corePort);
    QVERIFY2(!probe.waitForConnected(1'000), "the core listens behind a grey button");
    QVERIFY(QFile::exists(m_work.filePath(QStringLiteral("browser.log"))));

    failure = closeWindow();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void E2eClientTest::restartClient(const QProcessEnvironment& environment) {
    if (m_client.state() != QProcess::NotRunning) {
        m_client.kill();
        m_client.waitForFinished(5'000);
    }
    m_clientLog.clear();
    m_client.setProcessEnvironment(environment);
    m_client.start(QStringLiteral(KEVRA_E2E_CLIENT), {});
    QVERIFY2(m_client.waitForStarted(10'000), "the client did not start");
}

QString E2eClientTest::waitForShell() {
    const bool shown = waitUntil(
        [&] { return stableDisc(disconnectedColor).has_value() || m_client.state() != QProcess::Running; },
        startTimeoutMs);
    if (shown && m_client.state() == QProcess::Running) return {};
    return QStringLiteral("the home tab's power button never showed; the client's last lines:\n") +
           lastLines(m_clientLog, 8);
}

void E2eClientTest::pressInTheRunningClient(QColor from, QColor to, qsizetype commands) {
    QVERIFY2(m_client.state() == QProcess::Running, "the client is not running");
    // A client slowed down (sanitizers, a loaded machine) may still be settling: wait for the disc.
    std::optional<QPoint> button;
    waitUntil([&] { return (button = stableDisc(from)).has_value(); }, stepTimeoutMs);
    QVERIFY2(button, from == connectedColor ? "no blue power button to press" : "no power button to press");
    QVERIFY(click(*button));

    QVERIFY2(waitUntil([&] { return stableDisc(to).has_value(); }, stepTimeoutMs),
             to == connectedColor ? "the button never turned blue" : "the button never turned grey");
    QVERIFY(waitUntil([&] { return endedCommands().size() >= commands; }, stepTimeoutMs));
}

QString E2eClientTest::connectByPress() {
    const auto button = stableDisc(disconnectedColor);
    if (!button) return QStringLiteral("no power button to press");
    const qsizetype commandsBefore = endedCommands().size();
    if (!click(*button)) return QStringLiteral("the click did not go through");
    if (!waitUntil([&] { return stableDisc(connectedColor).has_value(); }, stepTimeoutMs + connectDelayMs))
        return QStringLiteral("the button never turned blue; the client's last lines:\n") + lastLines(m_clientLog, 8);
    // Blue only once the "on" commands have ended.
    if (endedCommands().mid(commandsBefore) != QList<QStringList>{setServerCommand, enableCommand})
        return QStringLiteral("the button turned blue before the proxy was on");
    return {};
}

QString E2eClientTest::closeWindow() {
    const unsigned long window = m_x11.windowOfProcess(m_client.processId());
    if (window == 0) return QStringLiteral("the client's window was not found");
    if (!m_x11.requestClose(window)) return QStringLiteral("the window does not take close requests");
    if (!waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, stepTimeoutMs))
        return QStringLiteral("the client did not end after the close request");
    m_clientLog += m_client.readAll();
    if (m_client.exitStatus() != QProcess::NormalExit || m_client.exitCode() != 0)
        return QStringLiteral("the client ended with code %1").arg(m_client.exitCode());
    return {};
}

void E2eClientTest::cleanup() {
    if (QTest::currentTestFailed()) {
        m_failed = true;
        saveEvidence(QString::fromLatin1(QTest::currentTestFunction()));
    }
}

void E2eClientTest::cleanupTestCase() {
    m_x11.close();
    for (QProcess* process : {&m_client, &m_backend.process(), &m_xvfb}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5'000)) {
            process->kill();
            process->waitForFinished(5'000);
        }
    }
}

QString E2eClientTest::supportDirectory() const {
    return m_work.filePath(QStringLiteral("home/.local/share/Kevra/KevraVPN"));
}

QList<E2eClientTest::Call> E2eClientTest::powershellCalls() const {
    QList<Call> calls;
    for (const QJsonObject& record : e2e::jsonLines(m_work.filePath(QStringLiteral("powershell.jsonl")))) {
        QStringList args;
        for (const auto& arg : record.value(QStringLiteral("args")).toArray()) args << arg.toString();
        calls.append({record.value(QStringLiteral("event")).toString(), args});
    }
    return calls;
}

QList<QStringList> E2eClientTest::endedCommands() const {
    QList<QStringList> ended;
    for (const Call& call : powershellCalls()) {
        if (call.event == QLatin1String("end")) ended.append(call.args);
    }
    return ended;
}

std::optional<QPoint> E2eClientTest::stableDisc(QColor color) {
    return e2e::stableDisc(m_x11, color, innerDiscDiameter);
}

bool E2eClientTest::click(QPoint point) {
    return e2e::click(m_display, point);
}

void E2eClientTest::saveEvidence(const QString& step) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    m_x11.grabScreen().save(output.filePath(step + QStringLiteral(".png")));
    const auto write = [&output](const QString& name, const QByteArray& content) {
        e2e::writeFile(output.filePath(name), content);
    };
    write(step + QStringLiteral("-client.log"), m_clientLog);
    write(step + QStringLiteral("-backend.log"), m_backend.log());
    QFile powershell(m_work.filePath(QStringLiteral("powershell.jsonl")));
    if (powershell.open(QIODevice::ReadOnly))
        write(step + QStringLiteral("-powershell.jsonl"), powershell.readAll());
    qWarning("Screenshot and logs of the failed step are in %s", qPrintable(output.absolutePath()));
}

QTEST_GUILESS_MAIN(E2eClientTest)
#include "tst_e2e_client.moc"
