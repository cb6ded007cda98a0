// End-to-end test of the Windows client under Wine at its leaving and at the end of the session,
// while PowerShell lingers at the switch-off. The user has their own proxy settings (a proxy of
// their company, switched on, a PAC address and automatic detection); the client connects, and a
// stand-in PowerShell in the system's folder writes the values as the real commands do. At the
// switch-off it writes the proxy switch's 0 and then lingers for 30 s, longer than leaving or the
// end of the session waits for it. When the client has gone, the registry must hold the user's
// own values, their proxy switched on again, and no marker or record of the client's. A client
// killed while that command lingers leaves the next start what it needs to put the switch back.
//
// Without a build of the windows preset (KEVRA_WINDOWS_BUILD_DIR, set by the windows-client test
// preset) the test has nothing to run and tells ctest so (skipped, exit code 77).

#include "wine_driver.h"

#include <QTest>

namespace {

using e2e::waitUntil;

const QString internetSettings =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString connections = internetSettings + QStringLiteral("\\Connections");
// Where the client keeps its marker and its record of the user's settings.
const QString clientKey = QStringLiteral("HKCU\\Software\\Kevra\\KevraVPN");

/// DefaultConnectionSettings as Windows writes it (version, change counter, flags, three empty
/// texts, the rest zero), with the flags `flags` as two hex digits.
QString connectionSettings(const QString& flags) {
    return QStringLiteral("4600000005000000") + flags + QStringLiteral("000000") +
           QString(24 + 64, QLatin1Char('0'));
}

/// The proxy values the client changes or must leave alone, as `reg query` shows them.
struct ProxyValues {
    QString proxyEnable;
    QString proxyServer;
    QString autoConfigUrl;
    QString connectionFlags;

    [[nodiscard]] QStringList shown() const {
        const QString none = QStringLiteral("(none)");
        return {
            QStringLiteral("ProxyEnable ") + proxyEnable, QStringLiteral("ProxyServer ") + proxyServer,
            QStringLiteral("ProxyOverride REG_SZ *.corp.example;<local>"),
            QStringLiteral("AutoConfigURL ") + (autoConfigUrl.isEmpty() ? none : autoConfigUrl),
            QStringLiteral("DefaultConnectionSettings REG_BINARY ") + connectionSettings(connectionFlags)};
    }
};

// The user's own: their company's proxy, switched on; a PAC address; direct, proxy, PAC and
// automatic detection ticked.
const ProxyValues usersValues{QStringLiteral("REG_DWORD 0x1"), QStringLiteral("REG_SZ corp.example:3128"),
                              QStringLiteral("REG_SZ http://wpad.corp.example/proxy.pac"),
                              QStringLiteral("0F")};
// While connected: the proxy points at the client's listener; the PAC address and the detection
// flags, which Windows would follow first, are off.
const ProxyValues connectedValues{
    QStringLiteral("REG_DWORD 0x1"), QStringLiteral("REG_SZ 127.0.0.1:10823"), {}, QStringLiteral("03")};
// While a switch-off's command lingers: the user's values are back, and the command has written
// its 0 to the proxy switch.
const ProxyValues lingeringValues{QStringLiteral("REG_DWORD 0x0"), usersValues.proxyServer,
                                  usersValues.autoConfigUrl, usersValues.connectionFlags};

}  // namespace

class E2eWindowsLeavingTest : public e2e::WineDriver {
    Q_OBJECT

public:
    // Start-up includes Wine loading Qt and the feature-flag request failing; leaving waits 10 s
    // for the lingering command.
    E2eWindowsLeavingTest()
        : WineDriver({.outputFolder = QStringLiteral("output-windows"),
                      .evidencePrefix = QStringLiteral("leaving-"),
                      .startTimeoutMs = 60'000,
                      .stepTimeoutMs = 30'000,
                      .steps = Steps::Independent},
                     {.commandTimeoutMs = 120'000}) {}

private slots:
    void initTestCase();
    void theUsersSettingsAreBackWhenTheClientHasGone_data();
    void theUsersSettingsAreBackWhenTheClientHasGone();
    void aSwitchOffCutShortIsFinishedAtTheNextStart();

private:
    /// The user's own settings in the registry, and nothing of the client's from an earlier step.
    void seedUsersSettings();
    /// Starts the client and connects; the values then point at its listener.
    void startAndConnect();
    [[nodiscard]] static QString writingPowershell() {
        return windowsBuild(QStringLiteral("tests/e2e/client/kevra-writing-powershell.exe"));
    }
    void setValue(const QString& key, const QString& name, const QString& type, const QString& data);
    [[nodiscard]] QStringList proxyValues();
};

void E2eWindowsLeavingTest::initTestCase() {
    const QString deployDir = windowsBuild(QStringLiteral("deploy"));
    startWineSession({deployDir + QStringLiteral("/kevra-vpn.exe"), writingPowershell()});
    if (QTest::currentTestFailed()) return;
    placeStandInPowershell(writingPowershell());
    if (QTest::currentTestFailed()) return;

    // The deployed folder as the setup program lays it out, with the test's copy of the client.
    installTestClient();
}

void E2eWindowsLeavingTest::theUsersSettingsAreBackWhenTheClientHasGone_data() {
    QTest::addColumn<bool>("disconnectFirst");
    QTest::addColumn<bool>("sessionEnds");
    QTest::addColumn<QString>("timeUp");

    const QString closing = QStringLiteral("Closing: the system proxy commands did not finish within 10 s");
    // The window's close button while connected.
    QTest::newRow("closing while connected") << false << false << closing;
    // The power button first: its switch-off still lingers when the window is closed.
    QTest::newRow("closing while a disconnect lingers") << true << false << closing;
    // The end of the Windows session: every program's windows are asked WM_QUERYENDSESSION and
    // told WM_ENDSESSION, and whatever still runs after that is terminated.
    QTest::newRow("end of the session while connected")
        << false << true
        << QStringLiteral("Session ending: the system proxy commands did not finish within 3 s");
}

void E2eWindowsLeavingTest::seedUsersSettings() {
    runWine({QStringLiteral("reg"), QStringLiteral("delete"), clientKey, QStringLiteral("/f")});
    setValue(internetSettings, QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"),
             QStringLiteral("1"));
    setValue(internetSettings, QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
             QStringLiteral("corp.example:3128"));
    setValue(internetSettings, QStringLiteral("ProxyOverride"), QStringLiteral("REG_SZ"),
             QStringLiteral("*.corp.example;<local>"));
    setValue(internetSettings, QStringLiteral("AutoConfigURL"), QStringLiteral("REG_SZ"),
             QStringLiteral("http://wpad.corp.example/proxy.pac"));
    setValue(connections, QStringLiteral("DefaultConnectionSettings"), QStringLiteral("REG_BINARY"),
             connectionSettings(usersValues.connectionFlags));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(proxyValues(), usersValues.shown());
}

void E2eWindowsLeavingTest::startAndConnect() {
    startWineClient(clientInstallDir());
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    E2E_VERIFY(press(disconnectedColor, connectedColor));
    QVERIFY2(waitUntil([&] { return proxyValues() == connectedValues.shown(); }, stepTimeoutMs),
             qPrintable(proxyValues().join(u'\n')));
}

void E2eWindowsLeavingTest::theUsersSettingsAreBackWhenTheClientHasGone() {
    QFETCH(bool, disconnectFirst);
    QFETCH(bool, sessionEnds);
    QFETCH(QString, timeUp);

    seedUsersSettings();
    if (QTest::currentTestFailed()) return;
    startAndConnect();
    if (QTest::currentTestFailed()) return;

    if (disconnectFirst) {
        E2E_VERIFY(pressButton(connectedColor));
        // The user's values come back at once, before the command, which still lingers (it runs
        // 30 s): a restore after it would come later than this waits.
        QVERIFY2(waitUntil([&] { return proxyValues() == lingeringValues.shown(); }, 15'000),
                 qPrintable(proxyValues().join(u'\n')));
        QVERIFY2(!m_client.log().contains("System proxy has been stopped"), qPrintable(m_client.lastLines()));
    }

    if (sessionEnds) {
        QByteArray output;
        QVERIFY2(runWine({QStringLiteral("wineboot"), QStringLiteral("--end-session")}, &output),
                 output.constData());
        QVERIFY2(waitUntil([&] { return m_client.hasEnded(); }, stepTimeoutMs),
                 "the client outlived the end of the session");
    } else {
        E2E_VERIFY(closeWindow(m_client));
    }

    // The user's values, their proxy switched on again over the command's 0, and nothing left
    // for the next start to repair.
    QCOMPARE(proxyValues(), usersValues.shown());
    const QMap<QString, QString> clientValues = queryRegistry(clientKey);
    QVERIFY2(!clientValues.contains(QStringLiteral("system-proxy-on")), "the marker is left");
    QVERIFY2(!clientValues.contains(QStringLiteral("system-proxy-previous")), "the record is left");
    // The client waited for the command as long as it may, then ended it.
    QVERIFY2(m_client.log().contains(timeUp.toUtf8()), qPrintable(m_client.lastLines()));
    QVERIFY2(m_client.log().contains("Stopping system proxy was cut short: the time for its command was up"),
             qPrintable(m_client.lastLines()));
}

void E2eWindowsLeavingTest::aSwitchOffCutShortIsFinishedAtTheNextStart() {
    seedUsersSettings();
    if (QTest::currentTestFailed()) return;
    startAndConnect();
    if (QTest::currentTestFailed()) return;

    // The power button: the user's values come back, then the command writes its 0 and lingers;
    // the client is killed right then (Task Manager, a crash, power loss), before it could apply
    // the user's switch again.
    E2E_VERIFY(pressButton(connectedColor));
    QVERIFY2(waitUntil([&] { return proxyValues() == lingeringValues.shown(); }, 15'000),
             qPrintable(proxyValues().join(u'\n')));
    m_client.kill();
    QVERIFY(waitUntil([&] { return m_client.hasEnded(); }, stepTimeoutMs));
    QCOMPARE(proxyValues(), lingeringValues.shown());

    // The next start finds what the switch-off kept and puts the user's switch back.
    startWineClient(clientInstallDir());
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    QVERIFY2(waitUntil([&] { return proxyValues() == usersValues.shown(); }, stepTimeoutMs),
             qPrintable(proxyValues().join(u'\n') + u'\n' + m_client.lastLines()));
    E2E_VERIFY(closeWindow(m_client));
    QCOMPARE(proxyValues(), usersValues.shown());
    const QMap<QString, QString> clientValues = queryRegistry(clientKey);
    QVERIFY2(!clientValues.contains(QStringLiteral("system-proxy-switch")), "the kept switch is left");
    QVERIFY2(!clientValues.contains(QStringLiteral("system-proxy-on")), "the marker is left");
}

void E2eWindowsLeavingTest::setValue(const QString& key, const QString& name, const QString& type,
                                     const QString& data) {
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), key, QStringLiteral("/v"), name,
                      QStringLiteral("/t"), type, QStringLiteral("/d"), data, QStringLiteral("/f")},
                     &output),
             output.constData());
}

QStringList E2eWindowsLeavingTest::proxyValues() {
    const QMap<QString, QString> settings = queryRegistry(internetSettings);
    const QMap<QString, QString> connectionValues = queryRegistry(connections);
    const QString none = QStringLiteral("(none)");
    QStringList shown;
    for (const QString& name : {QStringLiteral("ProxyEnable"), QStringLiteral("ProxyServer"),
                                QStringLiteral("ProxyOverride"), QStringLiteral("AutoConfigURL")}) {
        shown << name + QLatin1Char(' ') + settings.value(name, none);
    }
    const QString blob = QStringLiteral("DefaultConnectionSettings");
    shown << blob + QLatin1Char(' ') + connectionValues.value(blob, none);
    return shown;
}

KEVRA_E2E_MAIN(E2eWindowsLeavingTest)
#include "tst_e2e_windows_leaving.moc"
