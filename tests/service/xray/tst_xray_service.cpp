#include "common/app_error.h"
#include "fake_core_library.h"
#include "fake_powershell.h"
#include "log_capture.h"
#include "platform/base64.h"
#include "platform/ffi_xray_service.h"
#include "platform/native_library.h"
#include "service/xray/xray_service.h"
#include "task_runner.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

using testing_support::runTask;

namespace {

// The proxy manager is built with this address, so it has to turn up in the command that sets the
// server.
const QString kAddress = QStringLiteral("127.0.0.1:10823");
// The part after "Xray version: " is the fake core's default version answer, decoded from base64.
// The line is logged before the core is asked to run, so it also shows up in tests where the run
// fails.
const QString kVersionLine = QStringLiteral("Xray version: Xray 1.8.24 (fake core)");

// The paths hold Cyrillic letters, spaces and both kinds of slash, so a request that loses its
// encoding or its escaping on the way to the core would be noticed.
RunXrayRequest sampleRequest() {
    RunXrayRequest request;
    request.datDir = "C:\\Users\\Пользователь\\AppData\\Roaming\\Kevra\\Kevra VPN/data";
    request.configPath = "C:\\Users\\Пользователь\\AppData\\Roaming\\Kevra\\Kevra VPN/config.json";
    request.maxMemory = 4096;
    return request;
}

}  // namespace

class XrayServiceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void startCompletesOnceTheProxyIsOn();
    void unsuccessfulRunIsRaisedAndLeavesProxy_data();
    void unsuccessfulRunIsRaisedAndLeavesProxy();
    void unreadableRunResultIsAnError_data();
    void unreadableRunResultIsAnError();
    void failedVersionCallRunsNothing();
    void proxyThatDoesNotGoOnIsAnError();
    void stopTakesDownWhatWasStarted();
    void stopWithNothingStartedTouchesNothing();
    void failedCoreStopStillSwitchesProxyOff();
    void proxyThatStaysOnIsRaisedAndRetried();

private:
    /// Brings the tunnel up as a connect does: the core, then, once it runs, the proxy. The
    /// error text, or an empty text on success.
    QString start(const RunXrayRequest& request = sampleRequest());
    QString stop();
    [[nodiscard]] bool markerExists() const {
        return QFile::exists(m_markerDir.filePath(QStringLiteral("marker")));
    }

    // Lives for the whole test class. Its answers and counters are kept inside the loaded library,
    // so init() has to reset them or one test would see the calls of another.
    std::unique_ptr<testing_support::FakeCoreLibrary> m_core;
    std::unique_ptr<FakePowershell> m_powershell;
    std::unique_ptr<XrayService> m_service;
    // The directory is shared by all tests, which is why init() removes the marker file itself.
    QTemporaryDir m_markerDir;
};

void XrayServiceTest::initTestCase() {
    m_core = std::make_unique<testing_support::FakeCoreLibrary>();
}

void XrayServiceTest::init() {
    m_core->reset();
    m_powershell = std::make_unique<FakePowershell>();
    QFile::remove(m_markerDir.filePath(QStringLiteral("marker")));
    m_service = std::make_unique<XrayService>(
        std::make_shared<XrayFFIWrapper>(m_core->library()),
        std::make_shared<ProxyManager>(kAddress, m_markerDir.filePath(QStringLiteral("marker"))));
}

void XrayServiceTest::cleanup() {
    // Lets every proxy script end before the next test changes the fake's settings.
    if (m_service) QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    m_service.reset();
    m_powershell.reset();
}

QString XrayServiceTest::start(const RunXrayRequest& request) {
    try {
        m_service->runCore(request);
    } catch (...) {
        return currentErrorMessage();
    }
    const auto outcome = runTask(m_service->switchProxyOn(), 15000);
    if (!outcome.finished) return QStringLiteral("switchProxyOn did not finish");
    return outcome.error.value_or(QString());
}

QString XrayServiceTest::stop() {
    const auto outcome = runTask(m_service->stopXray(), 15000);
    if (!outcome.finished) return QStringLiteral("stopXray did not finish");
    return outcome.error.value_or(QString());
}

void XrayServiceTest::startCompletesOnceTheProxyIsOn() {
    m_core->answerRunWith(R"({"success":true,"message":"started"})");
    const RunXrayRequest request = sampleRequest();

    LogCapture capture;
    QCOMPARE(start(request), QString());
    // Nothing left to wait for: both commands have ended by the time the start completes.
    const auto records = m_powershell->records();
    QCOMPARE(records.size(), 4);
    QCOMPARE(records.last(), (FakePowershell::Call{QStringLiteral("end"), proxy_commands::enable()}));

    QCOMPARE(QByteArray::fromStdString(m_core->lastRunArgument()),
             QByteArray::fromStdString(platform::base64Encode(request.toJson())));
    QCOMPARE(m_powershell->startedCommands(),
             (QList<QStringList>{proxy_commands::setServer(kAddress), proxy_commands::enable()}));
    QCOMPARE(capture.lines(),
             (QStringList{kVersionLine, QStringLiteral("System proxy has been set to 127.0.0.1:10823")}));
    QVERIFY(markerExists());
    QVERIFY(m_service->isActive());
}

void XrayServiceTest::unsuccessfulRunIsRaisedAndLeavesProxy_data() {
    QTest::addColumn<QByteArray>("runResult");
    QTest::addColumn<QString>("description");

    QTest::newRow("false") << QByteArray(R"({"success":false,"error":"failed to listen on 127.0.0.1:10823"})")
                           << QStringLiteral("{success: false, error: failed to listen on 127.0.0.1:10823}");
    QTest::newRow("missing") << QByteArray(R"({"error":"no config","code":3})")
                             << QStringLiteral("{error: no config, code: 3}");
    QTest::newRow("the text true") << QByteArray(R"({"success":"true"})")
                                   << QStringLiteral("{success: true}");
    QTest::newRow("a number") << QByteArray(R"({"success":1})") << QStringLiteral("{success: 1}");
    QTest::newRow("nested")
        << QByteArray(R"({"success":false,"detail":{"reason":"busy","ports":[10823,8084]},"x":null})")
        << QStringLiteral("{success: false, detail: {reason: busy, ports: [10823, 8084]}, x: null}");
    QTest::newRow("empty object") << QByteArray("{}") << QStringLiteral("{}");
}

void XrayServiceTest::unsuccessfulRunIsRaisedAndLeavesProxy() {
    QFETCH(QByteArray, runResult);
    QFETCH(QString, description);
    m_core->answerRunWith(runResult.toStdString());

    LogCapture capture;
    QCOMPARE(start(), QStringLiteral("Failed to start Xray: ") + description);
    // Raised, not printed: the handler of the failure writes it, once.
    QCOMPARE(capture.lines(), QStringList{kVersionLine});
    QCOMPARE(m_core->callCount("CGoRunXray"), 1);
    QVERIFY(m_powershell->records().isEmpty());
    QVERIFY(!markerExists());

    // The core was asked to run, so taking the tunnel down stops it; the proxy stays untouched.
    QCOMPARE(stop(), QString());
    QCOMPARE(m_core->callCount("CGoStopXray"), 1);
    QVERIFY(m_powershell->records().isEmpty());
}

void XrayServiceTest::unreadableRunResultIsAnError_data() {
    QTest::addColumn<QByteArray>("runResult");
    QTest::newRow("array") << QByteArray(R"([{"success":true}])");
    QTest::newRow("text") << QByteArray(R"("success")");
    QTest::newRow("not JSON") << QByteArray("success: true");
    // Well-formed text, but no number type holds it: refused like any other bad JSON.
    QTest::newRow("number too large") << QByteArray(R"({"success":true,"took":1E400})");
}

void XrayServiceTest::unreadableRunResultIsAnError() {
    QFETCH(QByteArray, runResult);
    m_core->answerRunWith(runResult.toStdString());

    LogCapture capture;
    const QString error = start();
    // The client's own error, with a message, never a parser's exception of its own.
    QVERIFY2(error.startsWith(QStringLiteral("The core's run result ")), qPrintable(error));
    QCOMPARE(capture.lines(), QStringList{kVersionLine});
    QVERIFY(m_powershell->records().isEmpty());
}

void XrayServiceTest::failedVersionCallRunsNothing() {
    m_core->setVersionAnswer(nullptr);

    LogCapture capture;
    QVERIFY(!start().isEmpty());
    QVERIFY(capture.lines().isEmpty());
    QCOMPARE(m_core->callCount("CGoRunXray"), 0);
    QVERIFY(m_powershell->records().isEmpty());
    QVERIFY(!m_service->isActive());
}

void XrayServiceTest::proxyThatDoesNotGoOnIsAnError() {
    m_powershell->failWhen(QStringLiteral("ProxyServer"), QStringLiteral("1"));

    LogCapture capture;
    // Raised with the manager's reason; nothing about it is written here.
    QCOMPARE(start(),
             QStringLiteral("The system proxy could not be switched on: powershell exited with code 1"));
    QCOMPARE(m_powershell->startedCommands(), QList<QStringList>{proxy_commands::setServer(kAddress)});
    QCOMPARE(capture.lines(), QStringList{kVersionLine});
    // The first command may have gone through: the marker stays until a switch-off succeeds.
    QVERIFY(markerExists());

    // Taking the tunnel down undoes both halves.
    QCOMPARE(stop(), QString());
    QCOMPARE(m_core->callCount("CGoStopXray"), 1);
    QCOMPARE(m_powershell->startedCommands().constLast(), proxy_commands::disable());
    QVERIFY(!markerExists());
}

void XrayServiceTest::stopTakesDownWhatWasStarted() {
    QCOMPARE(start(), QString());

    LogCapture capture;
    QCOMPARE(stop(), QString());
    QCOMPARE(m_core->callCount("CGoStopXray"), 1);
    QCOMPARE(m_powershell->startedCommands().size(), 3);
    QCOMPARE(m_powershell->startedCommands().constLast(), proxy_commands::disable());
    QCOMPARE(capture.lines(), (QStringList{QStringLiteral("Xray stopped: Xray core stopped"),
                                           QStringLiteral("System proxy has been stopped")}));
    QVERIFY(!markerExists());
    QVERIFY(!m_service->isActive());
}

void XrayServiceTest::stopWithNothingStartedTouchesNothing() {
    // A proxy the user set for themselves must not be switched off by a client that never
    // switched it on; one left by an earlier run is the marker's business.
    LogCapture capture;
    QCOMPARE(stop(), QString());
    QCOMPARE(m_core->callCount("CGoStopXray"), 0);
    QVERIFY(m_powershell->records().isEmpty());
    QVERIFY(capture.lines().isEmpty());
}

void XrayServiceTest::failedCoreStopStillSwitchesProxyOff() {
    QCOMPARE(start(), QString());
    m_core->setStopAnswer("not base64!");

    LogCapture capture;
    const QString error = stop();
    QVERIFY2(error.startsWith(QStringLiteral("Failed to stop Xray: ")), qPrintable(error));
    QCOMPARE(m_powershell->startedCommands().constLast(), proxy_commands::disable());
    QCOMPARE(capture.lines(), QStringList{QStringLiteral("System proxy has been stopped")});
    QVERIFY(!markerExists());
}

void XrayServiceTest::proxyThatStaysOnIsRaisedAndRetried() {
    QCOMPARE(start(), QString());
    m_powershell->failWhen(QStringLiteral("ProxyEnable -Value 0"), QStringLiteral("1"));

    QCOMPARE(stop(), QStringLiteral("The system proxy could not be switched off"));
    QCOMPARE(m_core->callCount("CGoStopXray"), 1);
    QVERIFY(markerExists());
    QVERIFY(m_service->isActive());

    // The next take-down tries the proxy again, and only the proxy.
    m_powershell->failWhen(QString(), QString());
    QCOMPARE(stop(), QString());
    QCOMPARE(m_core->callCount("CGoStopXray"), 1);
    QCOMPARE(m_powershell->startedCommands().size(), 4);
    QVERIFY(!markerExists());
    QVERIFY(!m_service->isActive());
}

QTEST_GUILESS_MAIN(XrayServiceTest)
#include "tst_xray_service.moc"
