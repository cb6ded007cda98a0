#include "app_error.h"
#include "base64.h"
#include "fake_powershell_log.h"
#include "ffi_xray_service.h"
#include "log_capture.h"
#include "native_library.h"
#include "task_runner.h"
#include "xray_service.h"

#include <QTest>

#include <memory>
#include <string>

using testing_support::runTask;

namespace {

const QString kAddress = QStringLiteral("127.0.0.1:10823");
const QString kVersionLine = QStringLiteral("Xray version: Xray 1.8.24 (fake core)");

/// The control side of the fake core library, resolved on the same handle the bridge uses.
struct FakeCore {
    explicit FakeCore(const std::shared_ptr<platform::NativeLibrary>& library)
        : reset(reinterpret_cast<void (*)()>(library->symbol("FakeCoreReset"))),
          setVersionAnswer(
              reinterpret_cast<void (*)(const char*)>(library->symbol("FakeCoreSetVersionAnswer"))),
          setRunAnswer(reinterpret_cast<void (*)(const char*)>(library->symbol("FakeCoreSetRunAnswer"))),
          setStopAnswer(reinterpret_cast<void (*)(const char*)>(library->symbol("FakeCoreSetStopAnswer"))),
          lastRunArgument(reinterpret_cast<const char* (*)()>(library->symbol("FakeCoreLastRunArgument"))),
          callCount(reinterpret_cast<int (*)(const char*)>(library->symbol("FakeCoreCallCount"))) {}

    void answerRunWith(const std::string& json) const { setRunAnswer(platform::base64Encode(json).c_str()); }

    void (*reset)();
    void (*setVersionAnswer)(const char*);
    void (*setRunAnswer)(const char*);
    void (*setStopAnswer)(const char*);
    const char* (*lastRunArgument)();
    int (*callCount)(const char*);
};

RunXrayRequest sampleRequest() {
    RunXrayRequest request;
    request.datDir = "C:\\Users\\Пользователь\\AppData\\Roaming\\Kevra\\Kevra VPN/data";
    request.configPath = "C:\\Users\\Пользователь\\AppData\\Roaming\\Kevra\\Kevra VPN/config.json";
    request.maxMemory = 4096;
    return request;
}

}  // namespace

class TestXrayService : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void successSwitchesProxyOnWithoutWaiting();
    void unsuccessfulRunIsReportedAndLeavesProxy_data();
    void unsuccessfulRunIsReportedAndLeavesProxy();
    void unreadableRunResultIsAnError_data();
    void unreadableRunResultIsAnError();
    void failedVersionCallRunsNothing();
    void failingFirstProxyCommandSkipsSecond();
    void stopWithoutStartStillSwitchesProxyOff();
    void failedStopLeavesProxy();

private:
    std::shared_ptr<platform::NativeLibrary> m_library;
    std::unique_ptr<FakeCore> m_core;
    std::unique_ptr<FakePowershell> m_powershell;
    std::unique_ptr<XrayService> m_service;
};

void TestXrayService::initTestCase() {
    m_library = platform::NativeLibrary::open(KEVRA_FAKE_CORE_PATH);
    m_core = std::make_unique<FakeCore>(m_library);
}

void TestXrayService::init() {
    m_core->reset();
    m_powershell = std::make_unique<FakePowershell>();
    m_service = std::make_unique<XrayService>(std::make_shared<XrayFFIWrapper>(m_library),
                                              std::make_shared<ProxyManager>(kAddress));
}

void TestXrayService::cleanup() {
    // Lets every proxy script end before the next test changes the fake's settings.
    if (m_service) QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    m_service.reset();
    m_powershell.reset();
}

void TestXrayService::successSwitchesProxyOnWithoutWaiting() {
    m_core->answerRunWith(R"({"success":true,"message":"started"})");
    const RunXrayRequest request = sampleRequest();

    LogCapture capture;
    m_service->startXray(request);
    // Returned before the script could run both commands: the second starts only after the
    // event loop has seen the first one end.
    QVERIFY(m_powershell->startedCommands().size() <= 1);
    QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    const QStringList lines = capture.lines();

    QCOMPARE(QByteArray(m_core->lastRunArgument()),
             QByteArray::fromStdString(platform::base64Encode(request.toJson())));
    QCOMPARE(m_powershell->startedCommands(),
             (QList<QStringList>{proxy_commands::setServer(kAddress), proxy_commands::enable()}));
    QCOMPARE(lines,
             (QStringList{kVersionLine, QStringLiteral("System proxy has been set to 127.0.0.1:10823")}));
}

void TestXrayService::unsuccessfulRunIsReportedAndLeavesProxy_data() {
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

void TestXrayService::unsuccessfulRunIsReportedAndLeavesProxy() {
    QFETCH(QByteArray, runResult);
    QFETCH(QString, description);
    m_core->answerRunWith(runResult.toStdString());

    LogCapture capture;
    QString error;
    try {
        m_service->startXray(sampleRequest());
    } catch (...) {
        error = currentErrorMessage();
    }
    QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    const QStringList lines = capture.lines();

    const QString failure = QStringLiteral("Failed to start Xray: ") + description;
    QCOMPARE(error, failure);
    QCOMPARE(lines, (QStringList{kVersionLine, failure}));
    QCOMPARE(m_core->callCount("CGoRunXray"), 1);
    QVERIFY(m_powershell->records().isEmpty());
}

void TestXrayService::unreadableRunResultIsAnError_data() {
    QTest::addColumn<QByteArray>("runResult");
    QTest::newRow("array") << QByteArray(R"([{"success":true}])");
    QTest::newRow("text") << QByteArray(R"("success")");
    QTest::newRow("not JSON") << QByteArray("success: true");
    // Well-formed text, but no number type holds it: refused like any other bad JSON.
    QTest::newRow("number too large") << QByteArray(R"({"success":true,"took":1E400})");
}

void TestXrayService::unreadableRunResultIsAnError() {
    QFETCH(QByteArray, runResult);
    m_core->answerRunWith(runResult.toStdString());

    LogCapture capture;
    bool raised = false;
    try {
        m_service->startXray(sampleRequest());
    } catch (const AppError&) {
        // The client's own error, with a message, never a parser's exception of its own.
        raised = true;
    }
    QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    const QStringList lines = capture.lines();

    QVERIFY(raised);
    QCOMPARE(lines, QStringList{kVersionLine});
    QVERIFY(m_powershell->records().isEmpty());
}

void TestXrayService::failedVersionCallRunsNothing() {
    m_core->setVersionAnswer(nullptr);

    LogCapture capture;
    bool raised = false;
    try {
        m_service->startXray(sampleRequest());
    } catch (...) {
        raised = true;
    }
    const QStringList lines = capture.lines();

    QVERIFY(raised);
    QVERIFY(lines.isEmpty());
    QCOMPARE(m_core->callCount("CGoRunXray"), 0);
    QVERIFY(m_powershell->records().isEmpty());
}

void TestXrayService::failingFirstProxyCommandSkipsSecond() {
    m_powershell->failWhen(QStringLiteral("ProxyServer"), QStringLiteral("1"));

    LogCapture capture;
    m_service->startXray(sampleRequest());
    QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    const QStringList lines = capture.lines();

    QCOMPARE(m_powershell->startedCommands(), QList<QStringList>{proxy_commands::setServer(kAddress)});
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines.at(0), kVersionLine);
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("Error setting system proxy: ")), qPrintable(lines.at(1)));
}

void TestXrayService::stopWithoutStartStillSwitchesProxyOff() {
    LogCapture capture;
    m_service->stopXray();
    QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    const QStringList lines = capture.lines();

    QCOMPARE(m_core->callCount("CGoStopXray"), 1);
    QCOMPARE(m_core->callCount("CGoRunXray"), 0);
    QCOMPARE(m_powershell->startedCommands(), QList<QStringList>{proxy_commands::disable()});
    QCOMPARE(lines, (QStringList{QStringLiteral("Xray stopped: Xray core stopped"),
                                 QStringLiteral("System proxy has been stopped")}));
}

void TestXrayService::failedStopLeavesProxy() {
    m_core->setStopAnswer("not base64!");

    LogCapture capture;
    bool raised = false;
    try {
        m_service->stopXray();
    } catch (...) {
        raised = true;
    }
    QVERIFY(runTask(m_service->proxyManager->whenIdle(), 15000).finished);
    const QStringList lines = capture.lines();

    QVERIFY(raised);
    QVERIFY(lines.isEmpty());
    QVERIFY(m_powershell->records().isEmpty());
}

QTEST_GUILESS_MAIN(TestXrayService)
#include "tst_xray_service.moc"
