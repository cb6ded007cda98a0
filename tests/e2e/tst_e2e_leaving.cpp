// End-to-end test of leaving the real client while its switch-on of the system proxy hangs: the
// recording powershell first on PATH takes far longer over "ProxyServer" than leaving may wait.
// The window is closed during the connect; afterwards the switch-on's PowerShell must be gone
// (so it can never complete after the client), the switch-off must have run after it, and the
// marker must be gone exactly when the switch-off succeeded.

#include "e2e_support.h"
#include "proxy_commands.h"
#include "x11_session.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using e2e::dieWithParent;
using e2e::lastLines;
using e2e::waitUntil;

const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
const QColor disconnectedColor(0x3B, 0x3B, 0x3B);
constexpr int innerDiscDiameter = 120;

constexpr int startTimeoutMs = 45'000;
constexpr int stepTimeoutMs = 15'000;
// Longer than leaving waits for the proxy commands (10 s), and than the whole test step.
constexpr int lingeringSwitchOnMs = 120'000;

struct Call {
    QString event;
    QStringList args;
    qint64 pid = 0;
};

/// Whether the process no longer runs (ended, or only waiting to be reaped).
bool processIsGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    const qsizetype afterName = text.lastIndexOf(')');
    return afterName < 0 || text.mid(afterName + 2, 1) == "Z";
}

}  // namespace

class E2eLeavingTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void closingWhileTheSwitchOnHangsEndsItAndSwitchesOff_data();
    void closingWhileTheSwitchOnHangsEndsItAndSwitchesOff();
    void cleanup();
    void cleanupTestCase();

private:
    [[nodiscard]] QList<Call> powershellCalls() const;
    void saveEvidence(const QString& step);

    QTemporaryDir m_work;
    QString m_display;
    QProcess m_xvfb;
    e2e::DevBackend m_backend;
    QProcess m_client;
    QByteArray m_clientLog;
    X11Session m_x11;
    QProcessEnvironment m_environment;
    QString m_home;
};

void E2eLeavingTest::initTestCase() {
    QVERIFY(m_work.isValid());
    QVERIFY2(e2e::portIsFree(10823), "port 10823, where the core listens, is taken: is a demo or another run going?");
    QVERIFY2(e2e::portIsFree(KEVRA_E2E_BACKEND_PORT),
             qPrintable(QStringLiteral("port %1 of the test backend is taken").arg(KEVRA_E2E_BACKEND_PORT)));
    e2e::startXvfb(m_xvfb, m_x11, m_display);
    if (QTest::currentTestFailed()) return;
    m_backend.start(QStringLiteral(KEVRA_E2E_BACKEND), KEVRA_E2E_BACKEND_PORT);
    if (QTest::currentTestFailed()) return;

    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment = system;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // The feature-flag request fails at once against a closed port.
    const quint16 closedPort = e2e::closedLocalPort();
    QVERIFY(closedPort != 0);
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    environment.insert(QStringLiteral("https_proxy"), closed);
    environment.insert(QStringLiteral("HTTPS_PROXY"), closed);
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral(KEVRA_FAKE_POWERSHELL_DIR) + QLatin1Char(':') +
                                                   system.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"), m_work.filePath(QStringLiteral("powershell.jsonl")));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MATCH"), QStringLiteral("ProxyServer"));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MS"), QString::number(lingeringSwitchOnMs));
    QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(m_work.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.filePath(QStringLiteral("runtime")));
    m_environment = environment;
}

void E2eLeavingTest::closingWhileTheSwitchOnHangsEndsItAndSwitchesOff_data() {
    QTest::addColumn<bool>("switchOffFails");
    QTest::newRow("switch-off succeeds") << false;
    QTest::newRow("switch-off fails") << true;
}

void E2eLeavingTest::closingWhileTheSwitchOnHangsEndsItAndSwitchesOff() {
    QFETCH(bool, switchOffFails);
    // A fresh home for each case: the support directory (and its marker) starts empty.
    m_home = m_work.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-')));
    for (const char* dir : {".local/share", ".config", ".cache"}) {
        QVERIFY(QDir(m_home).mkpath(QString::fromLatin1(dir)));
    }
    QFile::remove(m_work.filePath(QStringLiteral("powershell.jsonl")));
    QProcessEnvironment environment = m_environment;
    environment.insert(QStringLiteral("HOME"), m_home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_home + QStringLiteral("/.cache"));
    if (switchOffFails) {
        environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_FAIL_MATCH"), QStringLiteral("ProxyEnable -Value 0"));
    }
    const QString marker = m_home + QStringLiteral("/.local/share/Kevra/KevraVPN/system-proxy-on");

    m_clientLog.clear();
    m_client.setProcessEnvironment(environment);
    m_client.setChildProcessModifier(dieWithParent);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    disconnect(&m_client, nullptr, this, nullptr);
    connect(&m_client, &QProcess::readyReadStandardOutput, this,
            [this] { m_clientLog.append(m_client.readAllStandardOutput()); });
    m_client.start(QStringLiteral(KEVRA_E2E_CLIENT), {});
    QVERIFY2(m_client.waitForStarted(10'000), "the client did not start");

    std::optional<QPoint> button;
    QVERIFY2(waitUntil(
                 [&] {
                     button = e2e::stableDisc(m_x11, disconnectedColor, innerDiscDiameter);
                     return button.has_value() || m_client.state() != QProcess::Running;
                 },
                 startTimeoutMs),
             qPrintable(QStringLiteral("the power button never showed; the client's last lines:\n") +
                        lastLines(m_clientLog, 5)));
    QVERIFY(button);
    QVERIFY(e2e::click(m_display, *button));

    // The connect runs the core and starts the switch-on, which hangs.
    const auto started = [this](const QStringList& command) {
        for (const Call& call : powershellCalls()) {
            if (call.event == QLatin1String("start") && call.args == command) return call.pid;
        }
        return qint64(0);
    };
    QVERIFY2(waitUntil([&] { return started(proxy_commands::setServer(proxyAddress)) != 0; }, stepTimeoutMs),
             qPrintable(lastLines(m_clientLog, 8)));
    const qint64 switchOn = started(proxy_commands::setServer(proxyAddress));
    QVERIFY(QFile::exists(marker));

    const unsigned long window = m_x11.windowOfProcess(m_client.processId());
    QVERIFY2(window != 0, "the client's window was not found");
    QVERIFY2(m_x11.requestClose(window), "the window does not take close requests");
    QVERIFY2(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, stepTimeoutMs),
             "the client did not end after the close request");
    m_clientLog += m_client.readAll();
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);

    // The hanging switch-on is gone with the client: it can never complete after it.
    QVERIFY2(processIsGone(switchOn), "the switch-on's PowerShell outlived the client");
    // It never ended on its own, and nothing of the switch-on ran after it; the switch-off ran
    // (started and ended) after it, while the client was still there to confirm it.
    QList<QStringList> startedCommands;
    QList<QStringList> endedCommands;
    for (const Call& call : powershellCalls()) {
        (call.event == QLatin1String("start") ? startedCommands : endedCommands) << call.args;
    }
    QCOMPARE(startedCommands, (QList<QStringList>{proxy_commands::setServer(proxyAddress), proxy_commands::disable()}));
    QCOMPARE(endedCommands, QList<QStringList>{proxy_commands::disable()});
    QVERIFY2(m_clientLog.contains("Setting system proxy was cancelled"), qPrintable(lastLines(m_clientLog, 8)));
    QVERIFY2(!m_clientLog.contains("did not finish within"), qPrintable(lastLines(m_clientLog, 8)));
    QVERIFY2(m_clientLog.contains(switchOffFails ? "Error stopping system proxy" : "System proxy has been stopped"),
             qPrintable(lastLines(m_clientLog, 8)));
    // The marker is gone only when the switch-off was confirmed: else the next start tries again.
    QCOMPARE(QFile::exists(marker), switchOffFails);
}

void E2eLeavingTest::cleanup() {
    if (QTest::currentTestFailed()) saveEvidence(QString::fromLatin1(QTest::currentDataTag()));
    if (m_client.state() != QProcess::NotRunning) {
        m_client.kill();
        m_client.waitForFinished(5'000);
    }
}

void E2eLeavingTest::cleanupTestCase() {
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

QList<Call> E2eLeavingTest::powershellCalls() const {
    QList<Call> calls;
    for (const QJsonObject& record : e2e::jsonLines(m_work.filePath(QStringLiteral("powershell.jsonl")))) {
        Call call;
        call.event = record.value(QStringLiteral("event")).toString();
        for (const auto& arg : record.value(QStringLiteral("args")).toArray()) call.args << arg.toString();
        call.pid = record.value(QStringLiteral("pid")).toInteger();
        calls << call;
    }
    return calls;
}

void E2eLeavingTest::saveEvidence(const QString& step) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    const QString prefix = QStringLiteral("leaving-") + QString(step).replace(QLatin1Char(' '), QLatin1Char('-'));
    m_x11.grabScreen().save(output.filePath(prefix + QStringLiteral(".png")));
    e2e::writeFile(output.filePath(prefix + QStringLiteral("-client.log")), m_clientLog);
    e2e::writeFile(output.filePath(prefix + QStringLiteral("-backend.log")), m_backend.log());
    QFile powershell(m_work.filePath(QStringLiteral("powershell.jsonl")));
    if (powershell.open(QIODevice::ReadOnly)) {
        e2e::writeFile(output.filePath(prefix + QStringLiteral("-powershell.jsonl")), powershell.readAll());
    }
    qWarning("Screenshot and logs of the failed step are in %s", qPrintable(output.absolutePath()));
}

QTEST_GUILESS_MAIN(E2eLeavingTest)
#include "tst_e2e_leaving.moc"
