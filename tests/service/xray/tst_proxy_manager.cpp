#include "fake_powershell_log.h"
#include "log_capture.h"
#include "proxy_manager_service.h"
#include "task_runner.h"

#include <QElapsedTimer>
#include <QTest>

#include <memory>

using testing_support::runTask;

namespace {
const QString kAddress = QStringLiteral("127.0.0.1:10823");
}

class TestProxyManager : public QObject {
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
};

void TestProxyManager::enableRunsBothCommandsInOrder_data() {
    QTest::addColumn<QString>("failMatch");
    QTest::addColumn<QString>("failCode");
    QTest::addColumn<int>("commandsRun");
    QTest::addColumn<QString>("line");

    QTest::newRow("both succeed") << QString() << QString() << 2
                                  << QStringLiteral("System proxy has been set to 127.0.0.1:10823");
    QTest::newRow("first fails") << QStringLiteral("ProxyServer") << QStringLiteral("1") << 1
                                 << QStringLiteral(
                                        "Error setting system proxy: powershell exited with code 1");
    QTest::newRow("first crashes") << QStringLiteral("ProxyServer") << QStringLiteral("crash") << 1
                                   << QStringLiteral("Error setting system proxy: powershell crashed");
    QTest::newRow("second fails") << QStringLiteral("ProxyEnable -Value 1") << QStringLiteral("5") << 2
                                  << QStringLiteral(
                                         "Error setting system proxy: powershell exited with code 5");
}

void TestProxyManager::enableRunsBothCommandsInOrder() {
    QFETCH(QString, failMatch);
    QFETCH(QString, failCode);
    QFETCH(int, commandsRun);
    QFETCH(QString, line);
    FakePowershell powershell;
    if (!failMatch.isEmpty()) powershell.failWhen(failMatch, failCode);
    ProxyManager manager(kAddress);

    LogCapture capture;
    const auto outcome = runTask(manager.enableProxy(), 10000);
    const QStringList lines = capture.lines();

    QVERIFY(outcome.finished);
    QVERIFY2(!outcome.error, "the script reports its failures itself");
    const QList<QStringList> expected{proxy_commands::setServer(kAddress), proxy_commands::enable()};
    QCOMPARE(powershell.startedCommands(), expected.mid(0, commandsRun));
    QCOMPARE(lines, QStringList{line});
}

void TestProxyManager::disableSwitchesOnlyProxyEnableOff_data() {
    QTest::addColumn<QString>("failCode");
    QTest::addColumn<QString>("line");
    QTest::newRow("succeeds") << QString() << QStringLiteral("System proxy has been stopped");
    QTest::newRow("fails") << QStringLiteral("3")
                           << QStringLiteral("Error stopping system proxy: powershell exited with code 3");
}

void TestProxyManager::disableSwitchesOnlyProxyEnableOff() {
    QFETCH(QString, failCode);
    QFETCH(QString, line);
    FakePowershell powershell;
    if (!failCode.isEmpty()) powershell.failWhen(QStringLiteral("ProxyEnable"), failCode);
    ProxyManager manager(kAddress);

    LogCapture capture;
    const auto outcome = runTask(manager.disableProxy(), 10000);
    const QStringList lines = capture.lines();

    QVERIFY(outcome.finished);
    QVERIFY(!outcome.error);
    QCOMPARE(powershell.startedCommands(), QList<QStringList>{proxy_commands::disable()});
    QCOMPARE(lines, QStringList{line});
}

void TestProxyManager::missingPowershellFailsAtOnce() {
    FakePowershell powershell;
    powershell.hide();
    ProxyManager manager(kAddress);

    QElapsedTimer clock;
    clock.start();
    LogCapture capture;
    QVERIFY(runTask(manager.enableProxy(), 10000).finished);
    QVERIFY(runTask(manager.disableProxy(), 10000).finished);
    const QStringList lines = capture.lines();

    QVERIFY2(clock.elapsed() < 5000, "a missing program must not wait for a start timeout");
    QCOMPARE(
        lines,
        (QStringList{
            QStringLiteral("Error setting system proxy: powershell was not found on the search path"),
            QStringLiteral("Error stopping system proxy: powershell was not found on the search path")}));
}

void TestProxyManager::unstartablePowershellFailsAtOnce() {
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
    QVERIFY(runTask(manager.enableProxy(), 10000).finished);
    const QStringList lines = capture.lines();

    QVERIFY2(clock.elapsed() < 5000, "a failed start must not wait for a start timeout");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(
                 QStringLiteral("Error setting system proxy: powershell could not be started: ")),
             qPrintable(lines.first()));
#endif
}

void TestProxyManager::laterScriptWaitsForEarlierOne() {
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

void TestProxyManager::hungCommandIsKilledAndQueueMovesOn() {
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
    QCOMPARE(lines, (QStringList{
                        QStringLiteral("Error setting system proxy: powershell did not finish within 300 ms"),
                        QStringLiteral("System proxy has been stopped")}));
}

void TestProxyManager::addressThatWouldLeaveItsQuotesIsRefused() {
    FakePowershell powershell;
    ProxyManager manager(QStringLiteral("127.0.0.1:10823'; Remove-Item -Recurse C:\\; '"));

    LogCapture capture;
    QVERIFY(runTask(manager.enableProxy(), 10000).finished);
    const QStringList lines = capture.lines();

    QVERIFY(powershell.startedCommands().isEmpty());
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("Error setting system proxy: ")),
             qPrintable(lines.first()));
}

void TestProxyManager::scriptOutlivesItsManager() {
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

QTEST_GUILESS_MAIN(TestProxyManager)
#include "tst_proxy_manager.moc"
