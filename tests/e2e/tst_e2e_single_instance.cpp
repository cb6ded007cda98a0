// End-to-end test of the single-instance lock with the real client executable under a real X
// server, the development backend and core, and the recording powershell: a damaged lock does
// not stop the client, and a start while the running copy is still closing (its switch-off
// takes seconds) ends with a running client.

#include "e2e_driver.h"
#include "proxy_commands.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

namespace {

using e2e::waitUntil;

/// How long the stand-in PowerShell takes over the switch-off: the closing copy is still there
/// well after the second start.
constexpr int slowSwitchOffMs = 5'000;

const QStringList enableCommand = proxy_commands::enable();
const QStringList disableCommand = proxy_commands::disable();

}  // namespace

/// The first copy is the driver's client, the second its second copy.
class E2eSingleInstanceTest : public e2e::Driver {
    Q_OBJECT

public:
    E2eSingleInstanceTest()
        : Driver({.outputFolder = QStringLiteral("output"),
                  .evidencePrefix = QStringLiteral("single-instance-")}) {}

private slots:
    void initTestCase();
    void aDamagedLockDoesNotStopTheStart();
    void aStartWhileTheFirstCopyClosesEndsWithARunningClient();

private:
    [[nodiscard]] QString stateDirectory() const {
        return supportDirectoryIn(m_work.filePath(QStringLiteral("home")));
    }
};

void E2eSingleInstanceTest::initTestCase() {
    startLinuxSession();
    if (QTest::currentTestFailed()) return;
    m_environment = linuxClientEnvironment(makeHome(QStringLiteral("home")));
    // The switch-off lingers: a copy closing while connected takes seconds to end.
    m_environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MS"), QString::number(slowSwitchOffMs));
    m_environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MATCH"), disableCommand.constLast());
}

void E2eSingleInstanceTest::aDamagedLockDoesNotStopTheStart() {
    // A lock that names nobody, as a crash during its write or a disk error leaves it.
    QVERIFY(QDir().mkpath(stateDirectory()));
    QFile lock(stateDirectory() + QStringLiteral("/instance.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write("\x7f\x00garbage", 9);
    lock.close();

    startLinuxClient(m_client, m_environment);
    E2E_VERIFY(waitForHomeTab(m_client));
    QVERIFY2(m_client.log().contains("is empty or damaged; no running copy answers, so this one starts"),
             m_client.log().constData());
    QVERIFY(!m_client.log().contains("already running"));
}

void E2eSingleInstanceTest::aStartWhileTheFirstCopyClosesEndsWithARunningClient() {
    QVERIFY2(m_client.isRunning(), "the first copy is not running");
    // Connected, so that closing has a switch-off to wait for.
    E2E_VERIFY(pressButton(disconnectedColor));
    QVERIFY2(waitUntil([&] { return callRecorded(QStringLiteral("end"), enableCommand); }, stepTimeoutMs),
             qPrintable(m_client.lastLines()));

    // The first copy is asked to close and begins its slow switch-off ...
    E2E_VERIFY(requestClose(m_client));
    QVERIFY2(waitUntil([&] { return callRecorded(QStringLiteral("start"), disableCommand); }, stepTimeoutMs),
             qPrintable(m_client.lastLines()));
    QCOMPARE(m_client.process().state(), QProcess::Running);

    // ... while a second start comes: it waits for the first to leave instead of ending.
    startLinuxClient(m_secondCopy, m_environment);
    QVERIFY2(waitUntil(
                 [&] {
                     return m_secondCopy.log().contains("The client is closing; waiting for it to finish") ||
                            !m_secondCopy.isRunning();
                 },
                 stepTimeoutMs),
             m_secondCopy.log().constData());
    QCOMPARE(m_secondCopy.process().state(), QProcess::Running);

    QVERIFY2(waitUntil([&] { return m_client.hasEnded(); }, stepTimeoutMs + slowSwitchOffMs),
             "the first copy did not end");
    QCOMPARE(m_client.process().exitCode(), 0);
    QVERIFY(callRecorded(QStringLiteral("end"), disableCommand));

    // The second runs: it signed in and shows its home tab, with the proxy off.
    E2E_VERIFY(waitForHomeTab(m_secondCopy));
    QVERIFY(!m_secondCopy.log().contains("already running"));
    QVERIFY(!QFile::exists(stateDirectory() + QStringLiteral("/system-proxy-on")));
}

KEVRA_E2E_MAIN(E2eSingleInstanceTest)
#include "tst_e2e_single_instance.moc"
