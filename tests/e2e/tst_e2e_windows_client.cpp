// End-to-end test of the Windows client under Wine: the deployed folder of kevra-vpn.exe (with
// the client's copy whose built-in backend address is this test's development backend in place
// of the executable), the fake core as libcore.dll beside it, installed in a throwaway Wine
// prefix whose registry holds the machine values, a recording powershell.exe where the system's
// own lies (the client runs it by that full path, never by a search), and a real X server (Xvfb)
// of its own. The test presses the power button where it shows on the screen, as a user would,
// and checks what reached the backend, the user's AppData\Roaming, the core and the proxy
// commands, the command lines exactly as Windows hands them to PowerShell.
//
// Without a build of the windows preset (KEVRA_WINDOWS_BUILD_DIR, set by the windows-client test
// preset) the test has nothing to run and tells ctest so (skipped, exit code 77).

#include "proxy_commands.h"
#include "wine_driver.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTest>

namespace {

using e2e::waitUntil;
namespace machine = e2e::wine_machine;

const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
const QSize windowSize(400, 650);
constexpr int navigationBarHeight = 64;

// What the client must make of the machine values seeded into the registry.
const QString machineId = QStringLiteral("a1b2c3d4-e5f6-4789-abcd-0123456789ab");

// The command texts alone: the stand-in records each call's command line whole.
const QString setServerText = proxy_commands::setServer(proxyAddress).constLast();
const QString enableText = proxy_commands::enable().constLast();
const QString disableText = proxy_commands::disable().constLast();

}  // namespace

class E2eWindowsClientTest : public e2e::WineDriver {
    Q_OBJECT

public:
    // Start-up includes Wine loading Qt and the feature-flag request failing.
    E2eWindowsClientTest()
        : WineDriver({.outputFolder = QStringLiteral("output-windows"),
                      .startTimeoutMs = 60'000,
                      .stepTimeoutMs = 20'000,
                      .keepRecordsOfTheRun = true},
                     {.commandTimeoutMs = 120'000}) {}

private slots:
    void initTestCase();
    void startUpSignsInAndShowsTheShell();
    void firstPressConnects();
    void theConnectionIsWatched();
    void aSecondStartLeavesTheConnectedClientAlone();
    void secondPressDisconnects();
    void premiumTabAnimates();
    void closingWhileConnectedSwitchesTheProxyOff();
    void endOfSessionWhileConnectedSwitchesTheProxyOff();
    void aLiveLockOfThisComputerIsWaitedFor();

private:
    [[nodiscard]] QString supportDirectory() const {
        return userDir(QStringLiteral("AppData/Roaming/Kevra/KevraVPN"));
    }
    [[nodiscard]] QString windowsSupportDirectory() const {
        return windowsPath(QStringLiteral("users/%1/AppData/Roaming/Kevra/KevraVPN").arg(wineUser()));
    }
    [[nodiscard]] static QString lockHolder() {
        return windowsBuild(QStringLiteral("tests/e2e/client/kevra-lock-holder.exe"));
    }
    [[nodiscard]] static QString wakeUpPoster() {
        return windowsBuild(QStringLiteral("tests/e2e/client/kevra-post-wake-up.exe"));
    }
    [[nodiscard]] QString lockFile() const {
        return userDir(QStringLiteral("AppData/Local/Kevra/KevraVPN/instance.lock"));
    }
    [[nodiscard]] QList<e2e::PowershellCall> endedCalls() const;
    [[nodiscard]] QStringList backendLines() const { return m_backend.lines(); }
    void checkCommandLine(const e2e::PowershellCall& call, const QString& text);
};

void E2eWindowsClientTest::initTestCase() {
    const QString deployDir = windowsBuild(QStringLiteral("deploy"));
    startWineSession({deployDir + QStringLiteral("/kevra-vpn.exe"), lockHolder()});
    if (QTest::currentTestFailed()) return;

    // What the backend answers anybody, for comparison with what the client wrote.
    m_backend.fetchFirstConnection();
    if (QTest::currentTestFailed()) return;
    m_backend.log().clear();

    // The deployed folder as the setup program lays it out, with the test's copy of the client.
    installTestClient();
    if (QTest::currentTestFailed()) return;
    QVERIFY(QFile::copy(lockHolder(), driveC(clientInstallDir()) + QStringLiteral("/kevra-lock-holder.exe")));
    QVERIFY(
        QFile::copy(wakeUpPoster(), driveC(clientInstallDir()) + QStringLiteral("/kevra-post-wake-up.exe")));

    // A damaged single-instance lock where the client keeps it, in the local (not roaming)
    // application data: it must not keep the client from starting.
    const QString lockDirectory = userDir(QStringLiteral("AppData/Local/Kevra/KevraVPN"));
    QVERIFY(QDir().mkpath(lockDirectory));
    QFile lock(lockDirectory + QStringLiteral("/instance.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write("\x7f\x00garbage", 9);
    lock.close();
    startWineClient(clientInstallDir());
}

void E2eWindowsClientTest::startUpSignsInAndShowsTheShell() {
    E2E_VERIFY(waitForHomeTab(m_client));
    saveScreenshot(QStringLiteral("windows_wine_home"), windowOf(m_client));
    QVERIFY2(m_client.log().contains("is empty or damaged; no running copy answers, so this one starts"),
             qPrintable(m_client.lastLines()));
    // A support log says what the machine draws with (here Wine's OpenGL; Direct3D 11 on Windows).
    QVERIFY2(m_client.log().contains("Drawing with OpenGL on "), qPrintable(m_client.lastLines()));

    // The three start-up requests; the sign-in carried the machine id from the registry (the
    // account id is derived from it) and the product name and release id as the registry holds
    // them (a build below 22000 keeps "10").
    const QStringList lines = backendLines();
    QCOMPARE(m_backend.requests(), (QStringList{QStringLiteral("POST /auth/users/tokens -> 200"),
                                                QStringLiteral("POST /auth/users/me -> 200"),
                                                QStringLiteral("POST /location/list -> 200")}));
    const QString accountId =
        QStringLiteral("KV-") +
        QString::fromLatin1(
            QCryptographicHash::hash(machineId.toUtf8(), QCryptographicHash::Md5).toHex().left(8))
            .toUpper();
    QVERIFY2(lines.first().endsWith(QStringLiteral(": signed in %1 (windows, \"%2\", \"%3\")")
                                        .arg(accountId, machine::productName, machine::releaseId)),
             qPrintable(lines.first()));

    // The window: 400 x 650, as Windows sizes its inside.
    const QRect window = windowOf(m_client);
    QVERIFY2(!window.isEmpty(), "the client's window was not found");
    QCOMPARE(window.size(), windowSize);

    QVERIFY(powershellCalls().isEmpty());
    QVERIFY(!QFile::exists(supportDirectory() + QStringLiteral("/config.json")));
}

void E2eWindowsClientTest::firstPressConnects() {
    E2E_VERIFY(press(disconnectedColor, connectedColor));
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 2; }, stepTimeoutMs));
    const QList<e2e::PowershellCall> ended = endedCalls();
    QCOMPARE(ended.size(), 2);
    checkCommandLine(ended.at(0), setServerText);
    checkCommandLine(ended.at(1), enableText);

    // The configuration under the Wine user's AppData\Roaming holds this location's parameters.
    e2e::CoreConfig config;
    verifyFirstConnect(supportDirectory() + QStringLiteral("/config.json"), config);
    if (QTest::currentTestFailed()) return;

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

void E2eWindowsClientTest::theConnectionIsWatched() {
    // The test's core listens nowhere, so the check through the local listener fails.
    QVERIFY2(
        waitUntil([&] { return m_client.log().contains("Connection check failed after "); }, stepTimeoutMs),
        qPrintable(m_client.lastLines()));

    // Another program switches the proxy off while connected: the client notices within 2 s
    // and leaves it as it is. The test's PowerShell only records, so the values a real one
    // writes are put in place first.
    const QString settingsKey =
        QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
    const auto setValue = [&](const QString& name, const QString& type, const QString& value) {
        return runWine({QStringLiteral("reg"), QStringLiteral("add"), settingsKey, QStringLiteral("/v"), name,
                        QStringLiteral("/t"), type, QStringLiteral("/d"), value, QStringLiteral("/f")});
    };
    const auto count = [&](const char* line) { return m_client.log().count(line); };
    const char* changed = "The system proxy was changed by someone else while connected";
    const char* back = "The system proxy points at the local listener again";
    QVERIFY(
        setValue(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), QStringLiteral("127.0.0.1:10823")));
    QVERIFY(setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1")));
    // Pointing at the listener now, whatever the first check found.
    QVERIFY2(waitUntil([&] { return count(changed) == count(back); }, 2'000),
             qPrintable(m_client.lastLines()));
    const qsizetype changesBefore = count(changed);
    QVERIFY(setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("0")));
    QVERIFY2(waitUntil([&] { return count(changed) > changesBefore; }, 2'000),
             qPrintable(m_client.lastLines()));
    const qsizetype backBefore = count(back);
    QVERIFY(setValue(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1")));
    QVERIFY2(waitUntil([&] { return count(back) > backBefore; }, 2'000), qPrintable(m_client.lastLines()));

    // Windows tells the window the computer woke up: the connection is checked again.
    const qsizetype checksBefore = m_client.log().count("Connection check failed after ");
    QVERIFY(runWine({windowsPath(clientInstallDir() + QStringLiteral("/kevra-post-wake-up.exe"))}));
    QVERIFY2(
        waitUntil([&] { return m_client.log().contains("The computer woke up: checking the connection"); },
                  stepTimeoutMs),
        qPrintable(m_client.lastLines()));
    QVERIFY2(waitUntil([&] { return m_client.log().count("Connection check failed after ") > checksBefore; },
                       stepTimeoutMs),
             qPrintable(m_client.lastLines()));
}

void E2eWindowsClientTest::aSecondStartLeavesTheConnectedClientAlone() {
    // The user starts the client again (a second click on the shortcut) while it is connected:
    // the second copy asks the first to come to the front and ends; the first stays connected.
    const qsizetype backendRequests = backendLines().size();
    startWineCopy(m_secondCopy, clientInstallDir());
    if (QTest::currentTestFailed()) return;
    QVERIFY2(
        waitUntil([&] { return m_secondCopy.hasEnded(); }, 10'000),
        qPrintable(QStringLiteral("the second start did not end within 10 s:\n") + m_secondCopy.lastLines()));
    QCOMPARE(m_secondCopy.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_secondCopy.process().exitCode(), 0);
    QVERIFY2(
        m_secondCopy.log().contains("The client is already running; its window was brought to the front"),
        qPrintable(m_secondCopy.lastLines()));

    QVERIFY2(!m_client.hasEnded(), "the running client ended");
    QVERIFY2(stableDisc(connectedColor).has_value(), "the running client no longer shows itself connected");
    QCOMPARE(endedCalls().size(), 2);
    QCOMPARE(coreCalls().size(), 2);
    QCOMPARE(backendLines().size(), backendRequests);
}

void E2eWindowsClientTest::secondPressDisconnects() {
    E2E_VERIFY(press(connectedColor, disconnectedColor));
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 3; }, stepTimeoutMs));
    QCOMPARE(endedCalls().size(), 3);
    checkCommandLine(endedCalls().last(), disableText);
    QCOMPARE(coreCalls().last(), QStringLiteral("CGoStopXray"));
    QCOMPARE(backendLines().size(), 4);  // disconnecting asks the backend nothing
}

void E2eWindowsClientTest::premiumTabAnimates() {
    const QRect window = windowOf(m_client);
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
    saveScreenshot(QStringLiteral("windows_wine_premium"), windowOf(m_client));

    const QPoint homeTab(window.left() + window.width() / 6, premiumTab.y());
    QVERIFY(click(homeTab));
    QVERIFY2(waitUntil([&] { return stableDisc(disconnectedColor).has_value(); }, stepTimeoutMs),
             "the home tab did not come back");
}

void E2eWindowsClientTest::closingWhileConnectedSwitchesTheProxyOff() {
    E2E_VERIFY(press(disconnectedColor, connectedColor));
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 5; }, stepTimeoutMs));
    QCOMPARE(endedCalls().size(), 5);

    // The close button's request, as a window manager sends it; Wine turns it into WM_CLOSE.
    E2E_VERIFY(closeWindow(m_client));

    // The switch-off had ended before the process did: its end is already recorded.
    const QList<e2e::PowershellCall> ended = endedCalls();
    QCOMPARE(ended.size(), 6);
    checkCommandLine(ended.last(), disableText);
    QCOMPARE(coreCalls().count(QStringLiteral("CGoStopXray")), 2);
}

void E2eWindowsClientTest::endOfSessionWhileConnectedSwitchesTheProxyOff() {
    // The client once more, in the same prefix, connected.
    startWineClient(clientInstallDir());
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    E2E_VERIFY(press(disconnectedColor, connectedColor));
    QVERIFY(waitUntil([&] { return endedCalls().size() >= 8; }, stepTimeoutMs));
    QCOMPARE(endedCalls().size(), 8);

    // The Windows session ends: every program's windows are asked WM_QUERYENDSESSION and told
    // WM_ENDSESSION, and whatever still runs after that is terminated.
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("wineboot"), QStringLiteral("--end-session")}, &output),
             output.constData());
    QVERIFY2(waitUntil([&] { return m_client.hasEnded(); }, stepTimeoutMs),
             "the client outlived the end of the session");

    // The switch-off ran to its end while the session was ending.
    const QList<e2e::PowershellCall> ended = endedCalls();
    QCOMPARE(ended.size(), 9);
    checkCommandLine(ended.last(), disableText);
    QCOMPARE(coreCalls().count(QStringLiteral("CGoStopXray")), 3);
}

void E2eWindowsClientTest::aLiveLockOfThisComputerIsWaitedFor() {
    // A live process of this computer holds the lock and answers nobody (a first copy that hangs,
    // or stands between its lock and its socket). The lock names the computer as Windows does,
    // upper case and at most 15 characters, whatever the host's own name: the start knows it for
    // this computer's and waits, rather than taking it for another machine's and running beside it.
    QProcess holder;
    holder.setProcessEnvironment(wineEnvironment());
    holder.setChildProcessModifier(e2e::dieWithParent);
    holder.start(
        QStringLiteral("wine"),
        {windowsPath(clientInstallDir() + QStringLiteral("/kevra-lock-holder.exe")),
         windowsPath(QStringLiteral("users/%1/AppData/Local/Kevra/KevraVPN/instance.lock").arg(wineUser()))});
    QVERIFY(holder.waitForStarted(10'000));
    QVERIFY2(waitUntil([&] { return holder.readAllStandardOutput().contains("holding"); }, stepTimeoutMs),
             holder.readAllStandardError().constData());

    startWineClient(clientInstallDir());
    if (QTest::currentTestFailed()) return;
    const bool waited = waitUntil(
        [&] { return m_client.log().contains("does not answer; waiting for it") || m_client.hasEnded(); },
        startTimeoutMs);
    QVERIFY2(waited && !m_client.hasEnded(), qPrintable(m_client.lastLines()));
    QVERIFY2(!m_client.log().contains("another host"), qPrintable(m_client.lastLines()));

    // Once the holder has gone, the client takes the lock over and runs as the one copy.
    holder.kill();
    holder.waitForFinished(10'000);
    E2E_VERIFY(waitForHomeTab(m_client));
    QVERIFY2(!m_client.log().contains("starting without it"), qPrintable(m_client.lastLines()));
    E2E_VERIFY(closeWindow(m_client));
}

QList<e2e::PowershellCall> E2eWindowsClientTest::endedCalls() const {
    QList<e2e::PowershellCall> ended;
    for (const e2e::PowershellCall& call : powershellCalls()) {
        if (call.event == QLatin1String("end")) ended.append(call);
    }
    return ended;
}

void E2eWindowsClientTest::checkCommandLine(const e2e::PowershellCall& call, const QString& text) {
    // PowerShell receives one command line: its program by the full path in the system folder
    // (quoted only if it held a space), then the options that keep the user's profile and any
    // prompt out, "-Command" and the command in double quotes, the single quotes inside
    // untouched; split by the Windows rules it gives back exactly the arguments the client passed.
    const QString path = standInPowershell();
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

KEVRA_E2E_MAIN(E2eWindowsClientTest)
#include "tst_e2e_windows_client.moc"
