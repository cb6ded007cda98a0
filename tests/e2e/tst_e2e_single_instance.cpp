// End-to-end test of the single-instance lock with the real client executable under a real X
// server, the development backend and core, and the recording powershell: a damaged lock does
// not stop the client, and a start while the running copy is still closing (its switch-off
// takes seconds) ends with a running client.

#include "e2e_support.h"
#include "proxy_commands.h"
#include "x11_session.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

using e2e::dieWithParent;
using e2e::lastLines;
using e2e::portIsFree;
using e2e::waitUntil;

constexpr quint16 corePort = 10823;
const QColor disconnectedColor(0x3B, 0x3B, 0x3B);
const QColor connectedColor(0x28, 0x9D, 0xF1);
constexpr int innerDiscDiameter = 120;

constexpr int startTimeoutMs = 45'000;
constexpr int stepTimeoutMs = 15'000;
/// How long the stand-in PowerShell takes over the switch-off: the closing copy is still there
/// well after the second start.
constexpr int slowSwitchOffMs = 5'000;

const QStringList enableCommand = proxy_commands::enable();
const QStringList disableCommand = proxy_commands::disable();

/// A copy of the client, its output collected as it comes.
struct Client {
    QProcess process;
    QByteArray log;
};

}  // namespace

class E2eSingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void aDamagedLockDoesNotStopTheStart();
    void aStartWhileTheFirstCopyClosesEndsWithARunningClient();
    void cleanup();
    void cleanupTestCase();

private:
    void start(Client& client);
    [[nodiscard]] QString waitForShell(Client& client);
    [[nodiscard]] QString stateDirectory() const {
        return m_work.filePath(QStringLiteral("home/.local/share/Kevra/KevraVPN"));
    }
    [[nodiscard]] QList<QPair<QString, QStringList>> powershellCalls() const;
    [[nodiscard]] bool callRecorded(const QString& event, const QStringList& command) const {
        return powershellCalls().contains(qMakePair(event, command));
    }

    QTemporaryDir m_work;
    QString m_display;
    QProcess m_xvfb;
    X11Session m_x11;
    e2e::DevBackend m_backend;
    QProcessEnvironment m_environment;
    Client m_first;
    Client m_second;
    bool m_failed = false;
};

void E2eSingleInstanceTest::initTestCase() {
    QVERIFY(m_work.isValid());
    QVERIFY2(portIsFree(corePort), "port 10823, where the core listens, is taken: is a demo or another run going?");
    QVERIFY2(portIsFree(KEVRA_E2E_BACKEND_PORT), "the test backend's port is taken");
    e2e::startXvfb(m_xvfb, m_x11, m_display);
    if (QTest::currentTestFailed()) return;
    m_backend.start(QStringLiteral(KEVRA_E2E_BACKEND), KEVRA_E2E_BACKEND_PORT);
    if (QTest::currentTestFailed()) return;

    for (const char* dir : {"home/.local/share", "home/.config", "home/.cache", "runtime"}) {
        QVERIFY(QDir(m_work.path()).mkpath(QString::fromLatin1(dir)));
    }
    QFile::setPermissions(m_work.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const quint16 closedPort = e2e::closedLocalPort();
    QVERIFY(closedPort != 0);
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment = system;
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY",
                             "QT_QPA_PLATFORM", "WAYLAND_DISPLAY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(closedPort);
    environment.insert(QStringLiteral("https_proxy"), closed);
    environment.insert(QStringLiteral("HTTPS_PROXY"), closed);
    environment.insert(QStringLiteral("HOME"), m_work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_work.filePath(QStringLiteral("home/.local/share")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_work.filePath(QStringLiteral("home/.config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_work.filePath(QStringLiteral("home/.cache")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral(KEVRA_FAKE_POWERSHELL_DIR) + QLatin1Char(':') +
                                                   system.value(QStringLiteral("PATH")));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"), m_work.filePath(QStringLiteral("powershell.jsonl")));
    // The switch-off lingers: a copy closing while connected takes seconds to end.
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MS"), QString::number(slowSwitchOffMs));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_DELAY_MATCH"), disableCommand.constLast());
    m_environment = environment;
}

void E2eSingleInstanceTest::aDamagedLockDoesNotStopTheStart() {
    // A lock that names nobody, as a crash during its write or a disk error leaves it.
    QVERIFY(QDir().mkpath(stateDirectory()));
    QFile lock(stateDirectory() + QStringLiteral("/instance.lock"));
    QVERIFY(lock.open(QIODevice::WriteOnly | QIODevice::Truncate));
    lock.write("\x7f\x00garbage", 9);
    lock.close();

    start(m_first);
    const QString failure = waitForShell(m_first);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY2(m_first.log.contains("is empty or damaged; no running copy answers, so this one starts"),
             m_first.log.constData());
    QVERIFY(!m_first.log.contains("already running"));
}

void E2eSingleInstanceTest::aStartWhileTheFirstCopyClosesEndsWithARunningClient() {
    if (m_failed) QSKIP("an earlier step failed");
    QVERIFY2(m_first.process.state() == QProcess::Running, "the first copy is not running");
    // Connected, so that closing has a switch-off to wait for.
    std::optional<QPoint> button;
    waitUntil([&] { return (button = e2e::stableDisc(m_x11, disconnectedColor, innerDiscDiameter)).has_value(); },
              stepTimeoutMs);
    QVERIFY2(button, "no power button to press");
    QVERIFY(e2e::click(m_display, *button));
    QVERIFY2(waitUntil([&] { return callRecorded(QStringLiteral("end"), enableCommand); }, stepTimeoutMs),
             qPrintable(lastLines(m_first.log, 8)));

    // The first copy is asked to close and begins its slow switch-off ...
    const unsigned long window = m_x11.windowOfProcess(m_first.process.processId());
    QVERIFY2(window != 0, "the first copy's window was not found");
    QVERIFY(m_x11.requestClose(window));
    QVERIFY2(waitUntil([&] { return callRecorded(QStringLiteral("start"), disableCommand); }, stepTimeoutMs),
             qPrintable(lastLines(m_first.log, 8)));
    QCOMPARE(m_first.process.state(), QProcess::Running);

    // ... while a second start comes: it waits for the first to leave instead of ending.
    start(m_second);
    QVERIFY2(waitUntil([&] { return m_second.log.contains("The client is closing; waiting for it to finish") ||
                                    m_second.process.state() != QProcess::Running; },
                       stepTimeoutMs),
             m_second.log.constData());
    QCOMPARE(m_second.process.state(), QProcess::Running);

    QVERIFY2(waitUntil([&] { return m_first.process.state() == QProcess::NotRunning; }, stepTimeoutMs + slowSwitchOffMs),
             "the first copy did not end");
    QCOMPARE(m_first.process.exitCode(), 0);
    QVERIFY(callRecorded(QStringLiteral("end"), disableCommand));

    // The second runs: it signed in and shows its home tab, with the proxy off.
    const QString failure = waitForShell(m_second);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QVERIFY(!m_second.log.contains("already running"));
    QVERIFY(!QFile::exists(stateDirectory() + QStringLiteral("/system-proxy-on")));
}

void E2eSingleInstanceTest::start(Client& client) {
    client.log.clear();
    client.process.setProcessEnvironment(m_environment);
    client.process.setChildProcessModifier(dieWithParent);
    client.process.setProcessChannelMode(QProcess::MergedChannels);
    connect(&client.process, &QProcess::readyReadStandardOutput, this,
            [&client] { client.log.append(client.process.readAllStandardOutput()); });
    client.process.start(QStringLiteral(KEVRA_E2E_CLIENT), {});
    QVERIFY2(client.process.waitForStarted(10'000), "the client did not start");
}

QString E2eSingleInstanceTest::waitForShell(Client& client) {
    const bool shown = waitUntil(
        [&] {
            return e2e::stableDisc(m_x11, disconnectedColor, innerDiscDiameter).has_value() ||
                   client.process.state() != QProcess::Running;
        },
        startTimeoutMs);
    if (shown && client.process.state() == QProcess::Running) return {};
    return QStringLiteral("the home tab's power button never showed; the client's last lines:\n") +
           lastLines(client.log, 8);
}

QList<QPair<QString, QStringList>> E2eSingleInstanceTest::powershellCalls() const {
    QList<QPair<QString, QStringList>> calls;
    for (const QJsonObject& record : e2e::jsonLines(m_work.filePath(QStringLiteral("powershell.jsonl")))) {
        QStringList args;
        for (const auto& arg : record.value(QStringLiteral("args")).toArray()) args << arg.toString();
        calls.append({record.value(QStringLiteral("event")).toString(), args});
    }
    return calls;
}

void E2eSingleInstanceTest::cleanup() {
    if (!QTest::currentTestFailed()) return;
    m_failed = true;
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    const QString step = QString::fromLatin1(QTest::currentTestFunction());
    m_x11.grabScreen().save(output.filePath(step + QStringLiteral("-single-instance.png")));
    e2e::writeFile(output.filePath(step + QStringLiteral("-first.log")), m_first.log);
    e2e::writeFile(output.filePath(step + QStringLiteral("-second.log")), m_second.log);
}

void E2eSingleInstanceTest::cleanupTestCase() {
    m_x11.close();
    for (QProcess* process : {&m_first.process, &m_second.process, &m_backend.process(), &m_xvfb}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->terminate();
        if (!process->waitForFinished(5'000)) {
            process->kill();
            process->waitForFinished(5'000);
        }
    }
}

QTEST_GUILESS_MAIN(E2eSingleInstanceTest)
#include "tst_e2e_single_instance.moc"
