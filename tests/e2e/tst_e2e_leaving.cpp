// End-to-end test of leaving the real client while its switch-on of the system proxy hangs: the
// recording powershell first on PATH takes far longer over "ProxyServer" than leaving may wait.
// The window is closed during the connect; afterwards the switch-on's PowerShell must be gone
// (so it can never complete after the client), the switch-off must have run after it, and the
// marker must be gone exactly when the switch-off succeeded.

#include "e2e_driver.h"
#include "proxy_commands.h"

#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

using e2e::waitUntil;

const QString proxyAddress = QStringLiteral("127.0.0.1:10823");

// Longer than leaving waits for the proxy commands (10 s), and than the whole test step.
constexpr int lingeringSwitchOnMs = 120'000;

/// Whether the process no longer runs (ended, or only waiting to be reaped).
bool processIsGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) == "Z";
}

}  // namespace

class E2eLeavingTest : public e2e::Driver {
    Q_OBJECT

public:
    E2eLeavingTest()
        : Driver({.outputFolder = QStringLiteral("output"),
                  .evidencePrefix = QStringLiteral("leaving-"),
                  .steps = Steps::Independent}) {}

private slots:
    void initTestCase();
    void closingWhileTheSwitchOnHangsEndsItAndSwitchesOff_data();
    void closingWhileTheSwitchOnHangsEndsItAndSwitchesOff();
};

void E2eLeavingTest::initTestCase() {
    startLinuxSession();
}

void E2eLeavingTest::closingWhileTheSwitchOnHangsEndsItAndSwitchesOff_data() {
    QTest::addColumn<bool>("switchOffFails");
    QTest::newRow("switch-off succeeds") << false;
    QTest::newRow("switch-off fails") << true;
}

void E2eLeavingTest::closingWhileTheSwitchOnHangsEndsItAndSwitchesOff() {
    QFETCH(bool, switchOffFails);
    // A fresh home for each case: the support directory (and its marker) starts empty.
    const QString home =
        makeHome(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    if (QTest::currentTestFailed()) return;
    QFile::remove(powershellRecords());
    QProcessEnvironment environment = linuxClientEnvironment(home);
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MATCH"), QStringLiteral("ProxyServer"));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MS"),
                       QString::number(lingeringSwitchOnMs));
    if (switchOffFails) {
        environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_FAIL_MATCH"),
                           QStringLiteral("ProxyEnable -Value 0"));
    }
    const QString marker = supportDirectoryIn(home) + QStringLiteral("/system-proxy-on");

    startLinuxClient(m_client, environment);
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    E2E_VERIFY(pressButton(disconnectedColor));

    // The connect runs the core and starts the switch-on, which hangs.
    const auto started = [this](const QStringList& command) {
        for (const e2e::PowershellCall& call : powershellCalls()) {
            if (call.event == QLatin1String("start") && call.args == command) return call.pid;
        }
        return qint64(0);
    };
    QVERIFY2(waitUntil([&] { return started(proxy_commands::setServer(proxyAddress)) != 0; }, stepTimeoutMs),
             qPrintable(m_client.lastLines()));
    const qint64 switchOn = started(proxy_commands::setServer(proxyAddress));
    QVERIFY(QFile::exists(marker));

    E2E_VERIFY(closeWindow(m_client, Exit::Any));

    // The hanging switch-on is gone with the client: it can never complete after it.
    QVERIFY2(processIsGone(switchOn), "the switch-on's PowerShell outlived the client");
    // It never ended on its own, and nothing of the switch-on ran after it; the switch-off ran
    // (started and ended) after it, while the client was still there to confirm it.
    QList<QStringList> startedCommands;
    QList<QStringList> endedCommands;
    for (const e2e::PowershellCall& call : powershellCalls()) {
        (call.event == QLatin1String("start") ? startedCommands : endedCommands) << call.args;
    }
    QCOMPARE(startedCommands,
             (QList<QStringList>{proxy_commands::setServer(proxyAddress), proxy_commands::disable()}));
    QCOMPARE(endedCommands, QList<QStringList>{proxy_commands::disable()});
    QVERIFY2(m_client.log().contains("Setting system proxy was cancelled"), qPrintable(m_client.lastLines()));
    QVERIFY2(!m_client.log().contains("did not finish within"), qPrintable(m_client.lastLines()));
    QVERIFY2(m_client.log().contains(switchOffFails ? "Error stopping system proxy"
                                                    : "System proxy has been stopped"),
             qPrintable(m_client.lastLines()));
    // The marker is gone only when the switch-off was confirmed: else the next start tries again.
    QCOMPARE(QFile::exists(marker), switchOffFails);
}

KEVRA_E2E_MAIN(E2eLeavingTest)
#include "tst_e2e_leaving.moc"
