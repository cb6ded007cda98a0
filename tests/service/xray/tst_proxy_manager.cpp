#include "common/support_directory.h"
#include "fake_powershell.h"
#include "log_capture.h"
#include "service/xray/proxy_manager.h"
#include "task_runner.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using testing_support::runTask;

namespace {
// The same text also appears in the expected log lines and in leaveMarker(), so they have to
// change together.
const QString kAddress = QStringLiteral("127.0.0.1:10823");

/// Whether the process is no longer running (ended, or only waiting to be reaped).
bool processIsGone(qint64 pid) {
#ifdef Q_OS_LINUX
    // The stat line has the form "4211 (name) S ...", with the state letter after the name in
    // parentheses. A process that has ended and was removed has no such file.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    // The name may itself contain spaces and parentheses, so the last ")" is searched for. In
    // "4211 (a) b) Z 1" it is the one after b, and two characters further on stands Z, an ended
    // process not yet reaped. A text without ")" counts as gone, which covers a process that
    // vanishes between opening and reading.
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) == "Z";
#else
    // The state is read on Linux alone. Elsewhere the tests rely on the recorded commands and the
    // elapsed time.
    Q_UNUSED(pid);
    return true;
#endif
}

/// The marker a run leaves while the proxy is on by its doing.
bool leaveMarker(const QString& path) {
    // The file is closed when the function returns, so the marker is complete before a manager
    // looks for it.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write("127.0.0.1:10823\n") > 0;
}
}  // namespace

class ProxyManagerTest : public QObject {
    Q_OBJECT

private slots:
    void enableRunsBothCommandsInOrder_data();
    void enableRunsBothCommandsInOrder();
    void disableSwitchesOnlyProxyEnableOff_data();
    void disableSwitchesOnlyProxyEnableOff();
    void missingPowershellFailsAtOnce();
    void unstartablePowershellFailsAtOnce();
    void laterScriptWaitsForEarlierOne();
    void hungCommandIsKilledAndQueueMovesOn();
    void addressThatWouldLeaveItsQuotesIsRefused();
    void scriptOutlivesItsManager();
    void leftOverProxyIsSwitchedOffAtStart_data();
    void leftOverProxyIsSwitchedOffAtStart();
    void firstEnableWaitsForTheSwitchOffAtStart();
    void cancelKillsTheRunningSwitchOn_data();
    void cancelKillsTheRunningSwitchOn();
    void cancelSkipsAQueuedSwitchOnOnly();
    void endingSwitchOffCommandsKillsTheRunningOneAndSkipsTheQueued();
    void clientKeepsMarkerAndRecordInTheLocalStateFolder();
};

void ProxyManagerTest::enableRunsBothCommandsInOrder_data() {
    QTest::addColumn<QString>("failMatch");
    QTest::addColumn<QString>("failCode");
    QTest::addColumn<int>("commandsRun");
    QTest::addColumn<QString>("failure");

    QTest::newRow("both succeed") << QString() << QString() << 2 << QString();
    QTest::newRow("first fails") << QStringLiteral("ProxyServer") << QStringLiteral("1") << 1
                                 << QStringLiteral("powershell exited with code 1");
    QTest::newRow("first crashes") << QStringLiteral("ProxyServer") << QStringLiteral("crash") << 1
                                   << QStringLiteral("powershell crashed");
    QTest::newRow("second fails") << QStringLiteral("ProxyEnable -Value 1") << QStringLiteral("5") << 2
                                  << QStringLiteral("powershell exited with code 5");
}

void ProxyManagerTest::enableRunsBothCommandsInOrder() {
    QFETCH(QString, failMatch);
    QFETCH(QString, failCode);
    QFETCH(int, commandsRun);
    QFETCH(QString, failure);
    FakePowershell powershell;
    if (!failMatch.isEmpty()) powershell.failWhen(failMatch, failCode);
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("sub/system-proxy-on"));
    ProxyManager manager(kAddress, marker);

    LogCapture capture;
    const auto outcome = runTask(manager.enableProxy(), 10000);
    const QStringList lines = capture.lines();

    QVERIFY(outcome.finished);
    const bool succeeds = failure.isEmpty();
    // A failure is raised with its reason and not written: whoever handles it writes it once.
    QCOMPARE(outcome.error.value_or(QString()), failure);
    QCOMPARE(outcome.value, succeeds ? std::optional<bool>(true) : std::optional<bool>());
    const QList<QStringList> expected{proxy_commands::setServer(kAddress), proxy_commands::enable()};
    QCOMPARE(powershell.startedCommands(), expected.mid(0, commandsRun));
    QCOMPARE(lines, succeeds ? QStringList{QStringLiteral("System proxy has been set to 127.0.0.1:10823")}
                             : QStringList());
    // Written before the first command, whatever came of it: the proxy may be half-on.
    QVERIFY(QFile::exists(marker));
}

void ProxyManagerTest::disableSwitchesOnlyProxyEnableOff_data() {
    QTest::addColumn<QString>("failCode");
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("succeeds");
    QTest::newRow("succeeds") << QString() << QStringLiteral("System proxy has been stopped") << true;
    QTest::newRow("fails") << QStringLiteral("3")
                           << QStringLiteral("Error stopping system proxy: powershell exited with code 3")
                           << false;
}

void ProxyManagerTest::disableSwitchesOnlyProxyEnableOff() {
    QFETCH(QString, failCode);
    QFETCH(QString, line);
    QFETCH(bool, succeeds);
    FakePowershell powershell;
    if (!failCode.isEmpty()) powershell.failWhen(QStringLiteral("ProxyEnable"), failCode);
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("system-proxy-on"));
    QVERIFY(leaveMarker(marker));
    ProxyManager manager(kAddress, marker);

    LogCapture capture;
    const auto outcome = runTask(manager.disableProxy(), 10000);
    const QStringList lines = capture.lines();

    QVERIFY(outcome.finished);
    QVERIFY(!outcome.error);
    QCOMPARE(outcome.value, std::optional<bool>(succeeds));
    QCOMPARE(powershell.startedCommands(), QList<QStringList>{proxy_commands::disable()});
    QCOMPARE(lines, QStringList{line});
    // Gone only once the proxy is really off.
    QCOMPARE(QFile::exists(marker), !succeeds);
}

void ProxyManagerTest::missingPowershellFailsAtOnce() {
    FakePowershell powershell;
    powershell.hide();
    ProxyManager manager(kAddress);

    QElapsedTimer clock;
    clock.start();
    LogCapture capture;
    const auto enabled = runTask(manager.enableProxy(), 10000);
    QVERIFY(enabled.finished);
    QVERIFY(runTask(manager.disableProxy(), 10000).finished);
    const QStringList lines = capture.lines();

    QVERIFY2(clock.elapsed() < 5000, "a missing program must not wait for a start timeout");
    QCOMPARE(enabled.error,
             std::optional<QString>(QStringLiteral("powershell was not found on the search path")));
    QCOMPARE(lines, QStringList{QStringLiteral(
                        "Error stopping system proxy: powershell was not found on the search path")});
}

void ProxyManagerTest::unstartablePowershellFailsAtOnce() {
#ifdef Q_OS_WIN
    QSKIP("needs an executable file that the system cannot load");
#else
    // Marked executable but neither a binary nor a script: the start itself fails.
    QTemporaryDir bin;
    QFile broken(bin.filePath(QStringLiteral("powershell")));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write(QByteArray(64, '\x7f'));
    broken.close();
    QVERIFY(broken.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
    FakePowershell powershell;
    qputenv("PATH", QFile::encodeName(bin.path()));
    ProxyManager manager(kAddress);

    QElapsedTimer clock;
    clock.start();
    LogCapture capture;
    const auto outcome = runTask(manager.enableProxy(), 10000);
    QVERIFY(outcome.finished);
    const QStringList lines = capture.lines();

    QVERIFY2(clock.elapsed() < 5000, "a failed start must not wait for a start timeout");
    QVERIFY(lines.isEmpty());
    const QString failure = outcome.error.value_or(QString());
    QVERIFY2(failure.startsWith(QStringLiteral("powershell could not be started: ")), qPrintable(failure));
#endif
}

void ProxyManagerTest::laterScriptWaitsForEarlierOne() {
    FakePowershell powershell;
    powershell.delayWhen(QStringLiteral("ProxyServer"), 500);
    ProxyManager manager(kAddress);

    LogCapture capture;
    // Requested back to back without waiting, as the tunnel service does.
    auto enabling = manager.enableProxy();
    auto disabling = manager.disableProxy();
    const auto idle = runTask(manager.whenIdle(), 15000);
    const QStringList lines = capture.lines();

    QVERIFY(idle.finished);
    using Call = FakePowershell::Call;
    const QList<Call> expected{
        {QStringLiteral("start"), proxy_commands::setServer(kAddress)},
        {QStringLiteral("end"), proxy_commands::setServer(kAddress)},
        {QStringLiteral("start"), proxy_commands::enable()},
        {QStringLiteral("end"), proxy_commands::enable()},
        {QStringLiteral("start"), proxy_commands::disable()},
        {QStringLiteral("end"), proxy_commands::disable()},
    };
    QCOMPARE(powershell.records(), expected);
    QCOMPARE(lines, (QStringList{QStringLiteral("System proxy has been set to 127.0.0.1:10823"),
                                 QStringLiteral("System proxy has been stopped")}));
}

void ProxyManagerTest::hungCommandIsKilledAndQueueMovesOn() {
    FakePowershell powershell;
    powershell.delayWhen(QStringLiteral("ProxyServer"), 60000);
    ProxyManager manager(kAddress);
    manager.setCommandTimeout(std::chrono::milliseconds(300));

    LogCapture capture;
    auto enabling = manager.enableProxy();
    auto disabling = manager.disableProxy();
    const auto idle = runTask(manager.whenIdle(), 15000);
    const QStringList lines = capture.lines();

    QVERIFY(idle.finished);
    using Call = FakePowershell::Call;
    const QList<Call> expected{
        {QStringLiteral("start"), proxy_commands::setServer(kAddress)},
        {QStringLiteral("start"), proxy_commands::disable()},
        {QStringLiteral("end"), proxy_commands::disable()},
    };
    QCOMPARE(powershell.records(), expected);
    QCOMPARE(runTask(std::move(enabling), 10000).error,
             std::optional<QString>(QStringLiteral("powershell did not finish within 300 ms")));
    QCOMPARE(lines, QStringList{QStringLiteral("System proxy has been stopped")});
}

void ProxyManagerTest::addressThatWouldLeaveItsQuotesIsRefused() {
    FakePowershell powershell;
    ProxyManager manager(QStringLiteral("127.0.0.1:10823'; Remove-Item -Recurse C:\\; '"));

    LogCapture capture;
    const auto outcome = runTask(manager.enableProxy(), 10000);
    QVERIFY(outcome.finished);
    const QStringList lines = capture.lines();

    QVERIFY(powershell.startedCommands().isEmpty());
    QVERIFY(lines.isEmpty());
    QCOMPARE(outcome.error, std::optional<QString>(QStringLiteral("the proxy address is not host:port")));
}

void ProxyManagerTest::scriptOutlivesItsManager() {
    FakePowershell powershell;
    powershell.delayWhen(QStringLiteral("ProxyServer"), 200);
    auto manager = std::make_unique<ProxyManager>(kAddress);

    LogCapture capture;
    auto enabling = manager->enableProxy();
    // A repeated start-up loading replaces the service while its script still runs.
    manager.reset();
    const auto outcome = runTask(std::move(enabling), 10000);
    const QStringList lines = capture.lines();

    QVERIFY(outcome.finished);
    QCOMPARE(powershell.startedCommands(),
             (QList<QStringList>{proxy_commands::setServer(kAddress), proxy_commands::enable()}));
    QCOMPARE(lines, QStringList{QStringLiteral("System proxy has been set to 127.0.0.1:10823")});
}

void ProxyManagerTest::leftOverProxyIsSwitchedOffAtStart_data() {
    QTest::addColumn<bool>("markerLeft");
    QTest::addColumn<bool>("switchOffFails");
    QTest::addColumn<QStringList>("lines");

    const QString found = QStringLiteral("The previous run ended with the system proxy on; switching it off");
    QTest::newRow("clean end before") << false << false << QStringList();
    QTest::newRow("marker left") << true << false
                                 << QStringList{found, QStringLiteral("System proxy has been stopped")};
    QTest::newRow("marker left, switch-off fails")
        << true << true
        << QStringList{found, QStringLiteral("Error stopping system proxy: powershell exited with code 1"),
                       QStringLiteral("The system proxy is still on; the next start tries again")};
}

void ProxyManagerTest::leftOverProxyIsSwitchedOffAtStart() {
    QFETCH(bool, markerLeft);
    QFETCH(bool, switchOffFails);
    QFETCH(QStringList, lines);
    FakePowershell powershell;
    if (switchOffFails) powershell.failWhen(QStringLiteral("ProxyEnable -Value 0"), QStringLiteral("1"));
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("system-proxy-on"));
    if (markerLeft) QVERIFY(leaveMarker(marker));
    ProxyManager manager(kAddress, marker);

    LogCapture capture;
    const auto outcome = runTask(manager.switchOffLeftOverProxy(), 10000);
    QVERIFY(outcome.finished);
    QVERIFY(!outcome.error);
    QCOMPARE(capture.lines(), lines);
    QCOMPARE(powershell.startedCommands(),
             markerLeft ? QList<QStringList>{proxy_commands::disable()} : QList<QStringList>{});
    // Kept after a failure, so the next start tries again.
    QCOMPARE(QFile::exists(marker), switchOffFails);

    // The client works on: a connect still switches the proxy on.
    powershell.succeedAtOnce();
    QCOMPARE(runTask(manager.enableProxy(), 10000).value, std::optional<bool>(true));
}

void ProxyManagerTest::firstEnableWaitsForTheSwitchOffAtStart() {
    FakePowershell powershell;
    // A slow switch-off: an enable that did not wait for it would start while it runs.
    powershell.delayWhen(QStringLiteral("ProxyEnable -Value 0"), 300);
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("system-proxy-on"));
    QVERIFY(leaveMarker(marker));
    ProxyManager manager(kAddress, marker);

    auto recovery = manager.switchOffLeftOverProxy();
    const auto outcome = runTask(manager.enableProxy(), 10000);
    QCOMPARE(outcome.value, std::optional<bool>(true));
    QVERIFY(runTask(manager.whenIdle(), 10000).finished);

    const QList<FakePowershell::Call> expected{{QStringLiteral("start"), proxy_commands::disable()},
                                               {QStringLiteral("end"), proxy_commands::disable()},
                                               {QStringLiteral("start"), proxy_commands::setServer(kAddress)},
                                               {QStringLiteral("end"), proxy_commands::setServer(kAddress)},
                                               {QStringLiteral("start"), proxy_commands::enable()},
                                               {QStringLiteral("end"), proxy_commands::enable()}};
    QCOMPARE(powershell.records(), expected);
    // The enable's own marker, written after the switch-off removed the old one.
    QVERIFY(QFile::exists(marker));
}

void ProxyManagerTest::cancelKillsTheRunningSwitchOn_data() {
    QTest::addColumn<QString>("lingering");
    QTest::addColumn<QStringList>("lingeringCommand");
    QTest::addColumn<QList<QStringList>>("ranBefore");
    QTest::addColumn<bool>("switchOffFails");

    const QList<QStringList> none;
    const QList<QStringList> setServer{proxy_commands::setServer(kAddress)};
    QTest::newRow("first command") << QStringLiteral("ProxyServer") << proxy_commands::setServer(kAddress)
                                   << none << false;
    QTest::newRow("second command") << QStringLiteral("ProxyEnable -Value 1") << proxy_commands::enable()
                                    << setServer << false;
    QTest::newRow("second command, switch-off fails")
        << QStringLiteral("ProxyEnable -Value 1") << proxy_commands::enable() << setServer << true;
}

void ProxyManagerTest::cancelKillsTheRunningSwitchOn() {
    QFETCH(QString, lingering);
    QFETCH(QStringList, lingeringCommand);
    QFETCH(QList<QStringList>, ranBefore);
    QFETCH(bool, switchOffFails);
    FakePowershell powershell;
    // Far past the exit path's limit and the command timeout alike.
    powershell.delayWhen(lingering, 120000);
    if (switchOffFails) powershell.failWhen(QStringLiteral("ProxyEnable -Value 0"));
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("system-proxy-on"));
    ProxyManager manager(kAddress, marker);

    LogCapture capture;
    auto enabling = manager.enableProxy();
    QVERIFY(powershell.waitForStarted(ranBefore.size() + 1));
    const qint64 lingeringPid = powershell.startedProcessIds().constLast();
    QElapsedTimer clock;
    clock.start();
    manager.cancelPendingSwitchOn();
    // As leaving does: the switch-off is asked for right after the cancel.
    auto disabling = manager.disableProxy();
    const auto enabled = runTask(std::move(enabling), 10000);
    QVERIFY(enabled.finished);
    QVERIFY2(clock.elapsed() < 5000, "the lingering command was waited for instead of killed");
    const auto disabled = runTask(std::move(disabling), 10000);
    const QStringList lines = capture.lines();

    QCOMPARE(enabled.value, std::optional<bool>(false));
    QCOMPARE(disabled.value, std::optional<bool>(!switchOffFails));
    QVERIFY2(processIsGone(lingeringPid), "the switch-on's PowerShell still runs");
    // The killed command never ended on its own, nothing of the switch-on ran after it, and the
    // switch-off ran after the kill.
    const QList<QStringList> started =
        ranBefore + QList<QStringList>{lingeringCommand, proxy_commands::disable()};
    const QList<QStringList> finished = ranBefore + QList<QStringList>{proxy_commands::disable()};
    QCOMPARE(powershell.startedCommands(), started);
    QCOMPARE(powershell.finishedCommands(), finished);
    QCOMPARE(lines.first(), QStringLiteral("Setting system proxy was cancelled"));
    QCOMPARE(lines.size(), 2);
    // Gone only once a switch-off has been confirmed.
    QCOMPARE(QFile::exists(marker), switchOffFails);
}

void ProxyManagerTest::cancelSkipsAQueuedSwitchOnOnly() {
    FakePowershell powershell;
    powershell.delayWhen(QStringLiteral("ProxyEnable -Value 0"), 300);
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("system-proxy-on"));
    QVERIFY(leaveMarker(marker));
    ProxyManager manager(kAddress, marker);

    LogCapture capture;
    // A switch-off runs; a switch-on waits behind it when the cancel comes.
    auto disabling = manager.disableProxy();
    auto queued = manager.enableProxy();
    manager.cancelPendingSwitchOn();
    // Asked for after the cancel: the client stays usable.
    auto later = manager.enableProxy();

    const auto queuedOutcome = runTask(std::move(queued), 10000);
    const auto laterOutcome = runTask(std::move(later), 10000);
    QVERIFY(runTask(manager.whenIdle(), 10000).finished);
    QCOMPARE(runTask(std::move(disabling), 10000).value, std::optional<bool>(true));
    QCOMPARE(queuedOutcome.value, std::optional<bool>(false));
    QCOMPARE(laterOutcome.value, std::optional<bool>(true));

    // The switch-off was not cancelled, the queued switch-on never started, the later one ran.
    const QList<QStringList> expected{proxy_commands::disable(), proxy_commands::setServer(kAddress),
                                      proxy_commands::enable()};
    QCOMPARE(powershell.startedCommands(), expected);
    QCOMPARE(powershell.finishedCommands(), expected);
    QCOMPARE(capture.lines(), (QStringList{QStringLiteral("System proxy has been stopped"),
                                           QStringLiteral("Setting system proxy was cancelled"),
                                           QStringLiteral("System proxy has been set to 127.0.0.1:10823")}));
    // The later switch-on's own marker.
    QVERIFY(QFile::exists(marker));
}

void ProxyManagerTest::endingSwitchOffCommandsKillsTheRunningOneAndSkipsTheQueued() {
    FakePowershell powershell;
    // Far past the exit path's limit and the command timeout alike.
    powershell.delayWhen(QStringLiteral("ProxyEnable -Value 0"), 120000);
    QTemporaryDir support;
    const QString marker = support.filePath(QStringLiteral("system-proxy-on"));
    QVERIFY(leaveMarker(marker));
    ProxyManager manager(kAddress, marker);

    LogCapture capture;
    // A disconnect's switch-off lingers, and leaving's own waits behind it, when the time is up.
    auto running = manager.disableProxy();
    auto queued = manager.disableProxy();
    QVERIFY(powershell.waitForStarted(1));
    const qint64 lingeringPid = powershell.startedProcessIds().constLast();
    QElapsedTimer clock;
    clock.start();
    manager.endSwitchOffCommands();
    const auto ran = runTask(std::move(running), 10000);
    const auto waited = runTask(std::move(queued), 10000);
    QVERIFY(ran.finished);
    QVERIFY(waited.finished);
    QVERIFY2(clock.elapsed() < 5000, "the lingering command was waited for instead of ended");
    QVERIFY2(processIsGone(lingeringPid), "the switch-off's PowerShell still runs");

    // The queued one started no command. Here the command alone switches the proxy off, so
    // neither is confirmed, and the marker stays for the next start.
    QCOMPARE(powershell.startedCommands(), QList<QStringList>{proxy_commands::disable()});
    QVERIFY(powershell.finishedCommands().isEmpty());
    QCOMPARE(ran.value, std::optional<bool>(false));
    QCOMPARE(waited.value, std::optional<bool>(false));
    QVERIFY(QFile::exists(marker));
    const QString cutShort =
        QStringLiteral("Stopping system proxy was cut short: the time for its command was up");
    QCOMPARE(capture.lines(), (QStringList{cutShort, cutShort}));

    // A switch-off asked for afterwards runs its command as usual.
    powershell.succeedAtOnce();
    QCOMPARE(runTask(manager.disableProxy(), 10000).value, std::optional<bool>(true));
    QCOMPARE(powershell.finishedCommands(), QList<QStringList>{proxy_commands::disable()});
    QVERIFY(!QFile::exists(marker));
}

void ProxyManagerTest::clientKeepsMarkerAndRecordInTheLocalStateFolder() {
    // The restore program and the uninstaller look for exactly these two files there.
    QCoreApplication::setOrganizationName(QStringLiteral("KevraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("proxy-manager"));
    QStandardPaths::setTestModeEnabled(true);
    const QString folder = localStateDirectoryPath();
    QVERIFY(!folder.isEmpty());

    const auto manager = makeClientProxyManager();
    QCOMPARE(manager->markerPath, folder + QStringLiteral("/system-proxy-on"));
    QCOMPARE(QDir::cleanPath(manager->recordPath), folder + QStringLiteral("/system-proxy-previous"));
    QCOMPARE(manager->proxyAddress, QStringLiteral("127.0.0.1:10823"));
}

QTEST_GUILESS_MAIN(ProxyManagerTest)
#include "tst_proxy_manager.moc"
