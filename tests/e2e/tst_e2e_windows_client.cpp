// End-to-end test of the Windows client under Wine: the deployed folder of kevra-vpn.exe (with
// the client's copy whose built-in backend address is this test's development backend in place
// of the executable), the fake core as libcore.dll beside it, installed in a throwaway Wine
// prefix whose registry holds the machine values, a recording powershell.exe where the system's
// own lies (the client runs it by that full path, never by a search), and a real X server (Xvfb)
// of its own. The test presses the power button where it shows on the screen, as a user would,
// and checks what reached the backend, the user's AppData\Roaming, the core and the proxy
// commands, the command lines exactly as Windows hands them to PowerShell.
//
// Wine renders Qt Quick only through OpenGL with the basic render loop (Direct3D 11 shows the
// background alone, and the threaded loop keeps the process alive after it quits). It does not
// pass QT_* variables to Windows programs, but QSG_* ones, so the test sets those two.

#include "e2e_support.h"
#include "proxy_commands.h"
#include "x11_session.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

using e2e::dieWithParent;
using e2e::lastLines;
using e2e::waitUntil;

const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
const QColor disconnectedColor(0x3B, 0x3B, 0x3B);
const QColor connectedColor(0x28, 0x9D, 0xF1);
constexpr int innerDiscDiameter = 120;
const QSize windowSize(400, 650);
constexpr int navigationBarHeight = 64;

// The machine values seeded into the registry, and what the client must make of them.
const QString machineGuid = QStringLiteral("{A1B2C3D4-E5F6-4789-ABCD-0123456789AB}");
const QString machineId = QStringLiteral("a1b2c3d4-e5f6-4789-abcd-0123456789ab");
const QString productName = QStringLiteral("Windows 10 Pro");
const QString releaseId = QStringLiteral("22H2");

// Where things lie in the Wine prefix, as Windows names them and below drive_c.
const QString installDir = QStringLiteral("Program Files/Kevra VPN");
// The system's PowerShell: the client runs exactly this file, so the stand-in goes there.
const QString standInDir = QStringLiteral("windows/system32/WindowsPowerShell/v1.0");
const QString recordsDir = QStringLiteral("kevra-e2e");

// Bounds of every wait. Start-up includes Wine loading Qt and the feature-flag request failing.
constexpr int wineCommandTimeoutMs = 120'000;
constexpr int startTimeoutMs = 60'000;
constexpr int stepTimeoutMs = 20'000;

QString windowsPath(const QString& belowDriveC) {
    return QStringLiteral("C:\\") + QString(belowDriveC).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// The command texts alone: the stand-in records each call's command line whole.
const QString setServerText = proxy_commands::setServer(proxyAddress).constLast();
const QString enableText = proxy_commands::enable().constLast();
const QString disableText = proxy_commands::disable().constLast();

bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target)) return false;
    }
    return true;
}

}  // namespace

class E2eWindowsClientTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startUpSignsInAndShowsTheShell();
    void firstPressConnects();
    void secondPressDisconnects();
    void premiumTabAnimates();
    void closingWhileConnectedSwitchesTheProxyOff();
    void endOfSessionWhileConnectedSwitchesTheProxyOff();
    void cleanup();
    void cleanupTestCase();

private:
    struct Call {
        QString event;
        QStringList args;
        QString commandLine;
        bool consoleWindow = false;
    };

    [[nodiscard]] QProcessEnvironment wineEnvironment() const;
    bool runWine(const QStringList& arguments, QByteArray* output = nullptr);
    bool stopWineServer();
    void startClient();
    [[nodiscard]] QString driveC(const QString& belowDriveC = {}) const;
    [[nodiscard]] QString supportDirectory() const;
    [[nodiscard]] QString windowsSupportDirectory() const;
    [[nodiscard]] QList<Call> powershellCalls() const;
    [[nodiscard]] QList<Call> endedCalls() const;
    [[nodiscard]] QStringList coreCalls() const;
    [[nodiscard]] QStringList backendLines() const { return m_backend.lines(); }
    [[nodiscard]] QRect clientWindow() const;
    [[nodiscard]] std::optional<QPoint> stableDisc(QColor color);
    [[nodiscard]] bool click(QPoint point);
    void checkCommandLine(const Call& call, const QString& text);
    void saveScreenshot(const QString& name);
    void saveEvidence(const QString& step);
    void saveRecords(const QString& prefix);
    [[nodiscard]] bool earlierStepFailed() const { return m_failed; }

    QTemporaryDir m_work;
    QString m_windowsBuild;
    quint16 m_backendPort = 0;
    QString m_display;
    QString m_wineUser;
    QProcess m_xvfb;
    e2e::DevBackend m_backend;
    QProcess m_client;
    QByteArray m_clientLog;
    X11Session m_x11;
    bool m_failed = false;
};

QProcessEnvironment E2eWindowsClientTest::wineEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "WAYLAND_DISPLAY", "WINEPATH", "WINELOADER"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("WINEPREFIX"), m_work.filePath(QStringLiteral("wine")));
    environment.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono/Gecko install prompts, no menu entries, and no debugger: a crash must end the run.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                       QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"));
    // Wine maps Windows file names to Unix ones through the locale's character set.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

bool E2eWindowsClientTest::runWine(const QStringList& arguments, QByteArray* output) {
    QProcess wine;
    wine.setProcessEnvironment(wineEnvironment());
    wine.setChildProcessModifier(dieWithParent);
    wine.setProcessChannelMode(QProcess::MergedChannels);
    wine.start(QStringLiteral("wine"), arguments);
    if (!wine.waitForFinished(wineCommandTimeoutMs)) {
        wine.kill();
        wine.waitForFinished(5'000);
        return false;
    }
    if (output) *output = wine.readAll();
    return wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0;
}

bool E2eWindowsClientTest::stopWineServer() {
    // Ends the prefix's wineserver and whatever still runs in it, and waits for that.
    for (const char* option : {"-k", "-w"}) {
        QProcess wineserver;
        wineserver.setProcessEnvironment(wineEnvironment());
        wineserver.setChildProcessModifier(dieWithParent);
        wineserver.start(QStringLiteral("wineserver"), {QString::fromLatin1(option)});
        if (!wineserver.waitForFinished(30'000)) return false;
    }
    return true;
}

void E2eWindowsClientTest::initTestCase() {
    QVERIFY(m_work.isValid());
    m_windowsBuild = qEnvironmentVariable("KEVRA_WINDOWS_BUILD_DIR");
    QVERIFY2(!m_windowsBuild.isEmpty(), "KEVRA_WINDOWS_BUILD_DIR names no build of the windows preset");
    const QString deployDir = m_windowsBuild + QStringLiteral("/deploy");
    const QString e2eClient = m_windowsBuild + QStringLiteral("/tests/e2e/client/kevra-vpn.exe");
    const QString fakeCore = m_windowsBuild + QStringLiteral("/bin/libfake_core.dll");
    const QString standIn = m_windowsBuild + QStringLiteral("/tests/support/fake_powershell/bin/powershell.exe");
    for (const QString& file : {deployDir + QStringLiteral("/kevra-vpn.exe"), e2eClient, fakeCore, standIn}) {
        QVERIFY2(QFile::exists(file), qPrintable(file + QStringLiteral(" is missing: build and install the "
                                                                        "windows preset first")));
    }
    QFile portFile(m_windowsBuild + QStringLiteral("/tests/e2e/client/backend-port.txt"));
    QVERIFY(portFile.open(QIODevice::ReadOnly));
    m_backendPort = static_cast<quint16>(portFile.readAll().trimmed().toUInt());
    QVERIFY(m_backendPort != 0);
    QVERIFY2(e2e::portIsFree(m_backendPort),
             qPrintable(QStringLiteral("port %1 of the test backend is taken").arg(m_backendPort)));

    // A real X server on a free display.
    e2e::startXvfb(m_xvfb, m_x11, m_display);
    if (QTest::currentTestFailed()) return;

    // The backend, and what it answers anybody, for comparison with what the client wrote.
    m_backend.start(QStringLiteral(KEVRA_E2E_BACKEND), m_backendPort);
    if (QTest::currentTestFailed()) return;
    m_backend.fetchFirstConnection();
    if (QTest::currentTestFailed()) return;
    m_backend.log().clear();

    // A fresh Wine prefix (without a display: nothing of its set-up may show on the screen),
    // reporting Windows 10 (Wine 8 knows no Windows 11 build) with the machine values (a fresh
    // prefix has no SQMClient key and no ReleaseId).
    {
        QProcess boot;
        QProcessEnvironment environment = wineEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        boot.setProcessEnvironment(environment);
        boot.setChildProcessModifier(dieWithParent);
        boot.setProcessChannelMode(QProcess::MergedChannels);
        boot.start(QStringLiteral("wine"), {QStringLiteral("wineboot"), QStringLiteral("--init")});
        QVERIFY2(boot.waitForFinished(wineCommandTimeoutMs) && boot.exitCode() == 0, boot.readAll().constData());
    }
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("winecfg"), QStringLiteral("/v"), QStringLiteral("win10")}, &output),
             output.constData());
    const QString currentVersion = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    for (const auto& [key, name, value] :
         {std::tuple{QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\SQMClient"), QStringLiteral("MachineId"), machineGuid},
          std::tuple{currentVersion, QStringLiteral("ProductName"), productName},
          std::tuple{currentVersion, QStringLiteral("ReleaseId"), releaseId}}) {
        QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), key, QStringLiteral("/v"), name,
                          QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), value,
                          QStringLiteral("/f")},
                         &output),
                 output.constData());
    }
    // The prefix's processes (its desktop among them) were started without a display and would
    // keep the client's windows off the screen: they end before the client starts.
    QVERIFY(stopWineServer());
    const QStringList users =
        QDir(driveC(QStringLiteral("users"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(
            QRegularExpression(QStringLiteral("^(?!Public$)")));
    QCOMPARE(users.size(), 1);
    m_wineUser = users.first();

    // The deployed folder as an installer would lay it out, with the test's copy of the client
    // in place of the executable, and the fake core where the real one goes.
    const QString install = driveC(installDir);
    QVERIFY(copyTree(deployDir, install));
    QVERIFY(QFile::remove(install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(e2eClient, install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(fakeCore, install + QStringLiteral("/libcore.dll")));
    QVERIFY(QDir().mkpath(driveC(standInDir)));
    QFile::remove(driveC(standInDir) + QStringLiteral("/powershell.exe"));
    QVERIFY(QFile::copy(standIn, driveC(standInDir) + QStringLiteral("/powershell.exe")));
    QVERIFY(QDir().mkpath(driveC(recordsDir)));

    // A closed local port for the feature-flag service: its request fails at once and the
    // client falls back to its built-in backend address.
    const quint16 closedPort = e2e::closedLocalPort();
    QVERIFY(closedPort != 0);
    QProcessEnvironment environment = wineEnvironment();
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    environment.insert(QStringLiteral("https_proxy"), closed);
    environment.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"),
                       windowsPath(recordsDir + QStringLiteral("/powershell.jsonl")));
    environment.insert(QStringLiteral("KEVRA_FAKE_CORE_LOG"), windowsPath(recordsDir + QStringLiteral("/core.log")));

    m_client.setProcessEnvironment(environment);
    m_client.setChildProcessModifier(dieWithParent);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    m_client.setWorkingDirectory(install);
    connect(&m_client, &QProcess::readyReadStandardOutput, this,
            [this] { m_clientLog.append(m_client.readAllStandardOutput()); });
    // A damaged single-instance lock where the client keeps it, in the local (not roaming)
    // application data: it must not keep the client from starting.
    const QString lockDirectory = driveC(QStringLiteral("users/%1/AppData/Local/Kevra/KevraVPN").arg(m_wineUser));
    QVERIFY(QDir().mkpath(lockDirectory));
    QFile lock(lockDirectory + QStringLiteral("/instance.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write("\x7f\x00garbage", 9);
    lock.close();
    startClient();
    QVERIFY2(m_client.waitForStarted(10'000), "the client did not start");
}

void E2eWindowsClientTest::startClient() {
    m_client.start(QStringLiteral("wine"), {windowsPath(installDir + QStringLiteral("/kevra-vpn.exe"))});
}

void E2eWindowsClientTest::startUpSignsInAndShowsTheShell() {
    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value() ||
                                    m_client.state() != QProcess::Running; },
                       startTimeoutMs),
             qPrintable(QStringLiteral("the home tab's power button never showed; the client's last lines:\n") +
                        lastLines(m_clientLog, 5)));
    QVERIFY2(m_client.state() == QProcess::Running, m_clientLog.constData());
    saveScreenshot(QStringLiteral("windows_wine_home"));
    QVERIFY2(m_clientLog.contains("is empty or damaged; no running copy answers, so this one starts"),
             qPrintable(lastLines(m_clientLog, 8)));

    // The three start-up requests; the sign-in carried the machine id from the registry (the
    // account id is derived from it) and the product name and release id as the registry holds
    // them (a build below 22000 keeps "10").
    const QStringList lines = backendLines();
    QCOMPARE(m_backend.requests(), (QStringList{QStringLiteral("POST /auth/users/tokens -> 200"),
                                    QStringLiteral("POST /auth/users/me -> 200"),
                                    QStringLiteral("POST /location/list -> 200")}));
    const QString accountId =
        QStringLiteral("KV-") +
        QString::fromLatin1(QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Md5).toHex().left(8))
            .toUpper();
    QVERIFY2(lines.first().endsWith(
                 QStringLiteral(": signed in %1 (windows, \"%2\", \"%3\")").arg(accountId, productName, releaseId)),
             qPrintable(lines.first()));

    // The window: 400 x 650, as Windows sizes its inside.
    const QRect window = clientWindow();
    QVERIFY2(!window.isEmpty(), "the client's window was not found");
    QCOMPARE(window.size(), windowSize);

    QVERIFY(powershellCalls().isEmpty());
    QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/config.json")));
}

void E2eWindowsClientTest::firstPressConnects() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    const auto button = stableDisc(disconnectedColor);
    QVERIFY2(button, "no power button to press");
    QVERIFY(click(*button));

    QVERIFY2(waitUntil([&] { return stableDisc(connectedColor).has_value(); }, stepTimeoutMs),
             "the button never turned blue");
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 2; }, stepTimeoutMs));
    const QList<Call> ended = endedCalls();
    QCOMPARE(ended.size(), 2);
    checkCommandLine(ended.at(0), setServerText);
    checkCommandLine(ended.at(1), enableText);

    const QString country = m_backend.firstLocation().value(QStringLiteral("country")).toString();
    const QStringList requests = m_backend.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.last(), QStringLiteral("POST /config/connect location=%1 -> 200").arg(country));

    // The configuration under the Wine user's AppData\Roaming holds this location's parameters.
    QFile file(supportDirectory() + QStringLiteral("/config.json"));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const e2e::CoreConfig config = e2e::coreConfig(file.readAll());
    QCOMPARE(config.inbound.value(QStringLiteral("listen")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(config.inbound.value(QStringLiteral("port")).toInt(), 10823);
    QCOMPARE(config.server.value(QStringLiteral("address")).toString(),
             m_backend.firstConnection().value(QStringLiteral("server")).toString());
    QCOMPARE(config.server[QStringLiteral("users")][0][QStringLiteral("id")].toString(),
             m_backend.firstConnection().value(QStringLiteral("uuid")).toString());

    // The core was asked for its version and then run with the Windows paths of that folder.
    const QStringList calls = coreCalls();
    QCOMPARE(calls.size(), 2);
    QCOMPARE(calls.at(0), QStringLiteral("CGoXrayVersion"));
    QVERIFY2(calls.at(1).startsWith(QStringLiteral("CGoRunXray ")), qPrintable(calls.at(1)));
    const QByteArray request = QByteArray::fromBase64(calls.at(1).section(QLatin1Char(' '), 1).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
    const QString dir = windowsSupportDirectory();
    const QJsonObject expected{{QStringLiteral("datDir"), dir + QStringLiteral("/data")},
                               {QStringLiteral("configPath"), dir + QStringLiteral("/config.json")},
                               {QStringLiteral("maxMemory"), 4096}};
    QCOMPARE(QJsonDocument::fromJson(request).object(), expected);
}

void E2eWindowsClientTest::secondPressDisconnects() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    const auto button = stableDisc(connectedColor);
    QVERIFY2(button, "no blue power button to press");
    QVERIFY(click(*button));

    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value(); }, stepTimeoutMs),
             "the button never turned grey");
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 3; }, stepTimeoutMs));
    QCOMPARE(endedCalls().size(), 3);
    checkCommandLine(endedCalls().last(), disableText);
    QCOMPARE(coreCalls().last(), QStringLiteral("CGoStopXray"));
    QCOMPARE(backendLines().size(), 4);  // disconnecting asks the backend nothing
}

void E2eWindowsClientTest::premiumTabAnimates() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    const QRect window = clientWindow();
    QVERIFY(!window.isEmpty());
    const QPoint premiumTab(window.center().x(), window.bottom() - navigationBarHeight / 2);
    QVERIFY(click(premiumTab));
    // The diamond plays in a loop: above the navigation bar the window keeps changing, look
    // after look, long after the page has slid in.
    const QRect content = window.adjusted(0, 0, 0, -navigationBarHeight);
    QTest::qWait(1'500);
    int changes = 0;
    QImage previous = m_x11.grabScreen().copy(content);
    QVERIFY(waitUntil(
        [&] {
            QTest::qWait(250);
            const QImage next = m_x11.grabScreen().copy(content);
            changes = next != previous ? changes + 1 : 0;
            previous = next;
            return changes >= 4;
        },
        stepTimeoutMs));
    saveScreenshot(QStringLiteral("windows_wine_premium"));

    const QPoint homeTab(window.left() + window.width() / 6, premiumTab.y());
    QVERIFY(click(homeTab));
    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value(); }, stepTimeoutMs),
             "the home tab did not come back");
}

void E2eWindowsClientTest::closingWhileConnectedSwitchesTheProxyOff() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    const auto button = stableDisc(disconnectedColor);
    QVERIFY2(button, "no power button to press");
    QVERIFY(click(*button));
    QVERIFY2(waitUntil([&] { return stableDisc(connectedColor).has_value(); }, stepTimeoutMs),
             "the button never turned blue");
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 5; }, stepTimeoutMs));
    QCOMPARE(endedCalls().size(), 5);

    // The close button's request, as a window manager sends it; Wine turns it into WM_CLOSE.
    const unsigned long window = m_x11.windowOfProcess(m_client.processId());
    QVERIFY2(window != 0, "the client's window was not found");
    QVERIFY2(m_x11.requestClose(window), "the window does not take close requests");
    QVERIFY2(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, stepTimeoutMs),
             "the client did not end after the close request");
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);

    // The switch-off had ended before the process did: its end is already recorded.
    const QList<Call> ended = endedCalls();
    QCOMPARE(ended.size(), 6);
    checkCommandLine(ended.last(), disableText);
    QCOMPARE(coreCalls().count(QStringLiteral("CGoStopXray")), 2);
}

void E2eWindowsClientTest::endOfSessionWhileConnectedSwitchesTheProxyOff() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    // The client once more, in the same prefix, connected.
    m_clientLog.clear();
    startClient();
    QVERIFY2(m_client.waitForStarted(10'000), "the client did not start again");
    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value() ||
                                    m_client.state() != QProcess::Running; },
                       startTimeoutMs),
             qPrintable(QStringLiteral("the client did not come back; its last lines:\n") + lastLines(m_clientLog, 5)));
    QVERIFY(click(*stableDisc(disconnectedColor)));
    QVERIFY2(waitUntil([&] { return stableDisc(connectedColor).has_value(); }, stepTimeoutMs),
             "the button never turned blue");
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 8; }, stepTimeoutMs));
    QCOMPARE(endedCalls().size(), 8);

    // The Windows session ends: every program's windows are asked WM_QUERYENDSESSION and told
    // WM_ENDSESSION, and whatever still runs after that is terminated.
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("wineboot"), QStringLiteral("--end-session")}, &output), output.constData());
    QVERIFY2(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, stepTimeoutMs),
             "the client outlived the end of the session");

    // The switch-off ran to its end while the session was ending.
    const QList<Call> ended = endedCalls();
    QCOMPARE(ended.size(), 9);
    checkCommandLine(ended.last(), disableText);
    QCOMPARE(coreCalls().count(QStringLiteral("CGoStopXray")), 3);
}

void E2eWindowsClientTest::cleanup() {
    if (QTest::currentTestFailed()) {
        m_failed = true;
        saveEvidence(QString::fromLatin1(QTest::currentTestFunction()));
    }
}

void E2eWindowsClientTest::cleanupTestCase() {
    // What the run recorded, kept whatever its outcome: the screenshots show the client, these
    // the command lines PowerShell received and what the core was asked.
    saveRecords(QStringLiteral("last-run"));
    m_x11.close();
    for (QProcess* process : {&m_client, &m_backend.process()}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(5'000);
    }
    if (!m_display.isEmpty()) stopWineServer();
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5'000)) m_xvfb.kill();
        m_xvfb.waitForFinished(5'000);
    }
}

QString E2eWindowsClientTest::driveC(const QString& belowDriveC) const {
    const QString root = m_work.filePath(QStringLiteral("wine/drive_c"));
    return belowDriveC.isEmpty() ? root : root + QLatin1Char('/') + belowDriveC;
}

QString E2eWindowsClientTest::supportDirectory() const {
    return driveC(QStringLiteral("users/%1/AppData/Roaming/Kevra/KevraVPN").arg(m_wineUser));
}

QString E2eWindowsClientTest::windowsSupportDirectory() const {
    return windowsPath(QStringLiteral("users/%1/AppData/Roaming/Kevra/KevraVPN").arg(m_wineUser));
}

QList<E2eWindowsClientTest::Call> E2eWindowsClientTest::powershellCalls() const {
    QList<Call> calls;
    for (const QJsonObject& record : e2e::jsonLines(driveC(recordsDir + QStringLiteral("/powershell.jsonl")))) {
        Call call;
        call.event = record.value(QStringLiteral("event")).toString();
        for (const auto& arg : record.value(QStringLiteral("args")).toArray()) call.args << arg.toString();
        call.commandLine = record.value(QStringLiteral("commandLine")).toString();
        call.consoleWindow = record.value(QStringLiteral("consoleWindow")).toBool(true);
        calls.append(call);
    }
    return calls;
}

QList<E2eWindowsClientTest::Call> E2eWindowsClientTest::endedCalls() const {
    QList<Call> ended;
    for (const Call& call : powershellCalls()) {
        if (call.event == QLatin1String("end")) ended.append(call);
    }
    return ended;
}

void E2eWindowsClientTest::checkCommandLine(const Call& call, const QString& text) {
    // PowerShell receives one command line: its program by the full path in the system folder
    // (quoted only if it held a space), then the options that keep the user's profile and any
    // prompt out, "-Command" and the command in double quotes, the single quotes inside
    // untouched; split by the Windows rules it gives back exactly the arguments the client passed.
    const QString path = windowsPath(standInDir + QStringLiteral("/powershell.exe"));
    QString line = call.commandLine;
    if (line.startsWith(QLatin1Char('"'))) {
        QVERIFY2(line.startsWith(QLatin1Char('"') + path + QStringLiteral("\" "), Qt::CaseInsensitive),
                 qPrintable(call.commandLine));
        line = line.mid(path.size() + 2);
    } else {
        QVERIFY2(line.startsWith(path + QLatin1Char(' '), Qt::CaseInsensitive), qPrintable(call.commandLine));
        line = line.mid(path.size());
    }
    QCOMPARE(line.trimmed(), QStringLiteral("-NoProfile -NonInteractive -Command \"%1\"").arg(text));
    QCOMPARE(call.args, (QStringList{QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive"),
                                     QStringLiteral("-Command"), text}));
    // No console window flashes up.
    QVERIFY(!call.consoleWindow);
}

QStringList E2eWindowsClientTest::coreCalls() const {
    QFile file(driveC(recordsDir + QStringLiteral("/core.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QRect E2eWindowsClientTest::clientWindow() const {
    return m_x11.windowGeometry(m_x11.windowOfProcess(m_client.processId()));
}

std::optional<QPoint> E2eWindowsClientTest::stableDisc(QColor color) {
    return e2e::stableDisc(m_x11, color, innerDiscDiameter);
}

bool E2eWindowsClientTest::click(QPoint point) {
    return e2e::click(m_display, point);
}

void E2eWindowsClientTest::saveScreenshot(const QString& name) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    const QRect window = clientWindow();
    const QImage screen = m_x11.grabScreen();
    (window.isEmpty() ? screen : screen.copy(window)).save(output.filePath(name + QStringLiteral(".png")));
}

void E2eWindowsClientTest::saveEvidence(const QString& step) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    m_x11.grabScreen().save(output.filePath(step + QStringLiteral(".png")));
    saveRecords(step);
    qWarning("Screenshot and logs of the failed step are in %s", qPrintable(output.absolutePath()));
}

void E2eWindowsClientTest::saveRecords(const QString& prefix) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    const auto write = [&output](const QString& name, const QByteArray& content) {
        e2e::writeFile(output.filePath(name), content);
    };
    write(prefix + QStringLiteral("-client.log"), m_clientLog);
    write(prefix + QStringLiteral("-backend.log"), m_backend.log());
    for (const QString& name : {QStringLiteral("powershell.jsonl"), QStringLiteral("core.log")}) {
        QFile record(driveC(recordsDir + QLatin1Char('/') + name));
        if (record.open(QIODevice::ReadOnly)) write(prefix + QLatin1Char('-') + name, record.readAll());
    }
}

QTEST_GUILESS_MAIN(E2eWindowsClientTest)
#include "tst_e2e_windows_client.moc"
