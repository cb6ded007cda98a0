/*
 * Runs the shared steps of an end-to-end test: it sets up a private X server, a backend and a
 * prepared environment, drives the client by looking at pixels and sending clicks, and collects
 * evidence afterwards. Set-up helpers use QTest checks, which mark the running step as failed,
 * while most on-screen helpers return a text that is empty on success. What PowerShell was asked
 * is read back from a record file whose path also goes into the client's environment. A failure
 * noted in cleanup() is what init() consults before the next step, and cleanupTestCase() saves
 * records before it stops anything.
 */
#include "e2e_driver.h"

#include "app/theme/theme.h"
#include "kevra_e2e_driver_locations.h"
#include "kevra_fake_powershell_dir_locations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace e2e {

namespace {

/// The colours the tests look for, as the client's theme gives them to its screens.
struct ThemeColours {
    QColor disconnected;
    QColor connected;
    QColor accent;
};

// Built on the first call, not at static initialisation, because a Theme needs the GUI application
// that runTest() creates before the test object. Later calls return the same colours.
const ThemeColours& themeColours() {
    static const ThemeColours colours = [] {
        const Theme theme;
        return ThemeColours{theme.discDisconnected(), theme.discConnected(), theme.accent()};
    }();
    return colours;
}

}  // namespace

// The timeouts are read from `settings` before it is moved from: members are initialised in the
// order the class declares them, and m_settings comes after these.
Driver::Driver(Settings settings)
    : startTimeoutMs(settings.startTimeoutMs),
      stepTimeoutMs(settings.stepTimeoutMs),
      disconnectedColor(themeColours().disconnected),
      connectedColor(themeColours().connected),
      accentColor(themeColours().accent),
      m_settings(std::move(settings)) {}

Driver::~Driver() = default;

void Driver::startSession() {
    QVERIFY(m_work.isValid());
    m_closedPort = closedLocalPort();
    QVERIFY(m_closedPort != 0);
    // A real X server on a free display.
    startXvfb(m_xvfb, m_x11, m_display);
}

// Our own connection closes first, so it is not left open to a server that has gone. An
// environment built earlier holds a copy of the old display name, so build it again before
// starting a client on the new server.
void Driver::restartXServer(QSize size) {
    m_x11.close();
    stop(m_xvfb);
    startXvfb(m_xvfb, m_x11, m_display, size);
}

void Driver::requireFreePort(quint16 port, const QString& what) {
    QVERIFY2(portIsFree(port), qPrintable(QStringLiteral("port %1, %2, is taken").arg(port).arg(what)));
}

void Driver::startBackend(quint16 port, const QStringList& arguments) {
    m_backend.start(QString::fromUtf8(kevraE2eBackend), port, arguments);
}

void Driver::startLinuxSession(const QStringList& backendArguments) {
    requireFreePort(corePort, QStringLiteral("where the core listens (is a demo or another run going?)"));
    requireFreePort(KEVRA_E2E_BACKEND_PORT,
                    QStringLiteral("the test backend's (pick another with -DKEVRA_E2E_BACKEND_PORT=...)"));
    // A failed QVERIFY returns only from the helper it stands in, so the failure has to be asked
    // for after each one. Without this the set-up would go on to start a backend on a taken port.
    if (QTest::currentTestFailed()) return;
    startSession();
    if (QTest::currentTestFailed()) return;
    startBackend(KEVRA_E2E_BACKEND_PORT, backendArguments);
    if (QTest::currentTestFailed()) return;
    // The client's runtime folder, as the session's would be: its own user's alone.
    QVERIFY(QDir(m_work.path()).mkpath(QStringLiteral("runtime")));
    QFile::setPermissions(m_work.filePath(QStringLiteral("runtime")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QString Driver::makeHome(const QString& name) {
    const QString home = m_work.filePath(name);
    for (const char* dir : {".local/share", ".config", ".cache"}) {
        // QVERIFY expands to a plain return, which a function returning QString cannot contain,
        // hence the lambda. A failure therefore marks the test but the loop goes on and the path
        // is still returned; the caller has to check currentTestFailed().
        [&] { QVERIFY(QDir(home).mkpath(QString::fromLatin1(dir))); }();
    }
    return home;
}

QProcessEnvironment Driver::linuxClientEnvironment(const QString& home) const {
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    QProcessEnvironment environment = system;
    // Settings of the session the tests are run from must not leak into the client: an inherited
    // no_proxy could exempt hosts from the proxy set below, and the Qt variables could choose
    // another platform or renderer.
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY", "QT_QPA_PLATFORM",
          "WAYLAND_DISPLAY", "QSG_RHI_BACKEND", "QT_QUICK_BACKEND", "QMLSCENE_DEVICE"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // Needs startSession() to have run, since the port is 0 until then. Only https gets this dead
    // proxy; plain http has lost its proxy variables above and goes direct. Both spellings are set
    // because programs differ in which one they read.
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(m_closedPort);
    environment.insert(QStringLiteral("https_proxy"), closed);
    environment.insert(QStringLiteral("HTTPS_PROXY"), closed);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_work.filePath(QStringLiteral("runtime")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.insert(QStringLiteral("PATH"), QString::fromUtf8(kevraFakePowershellDir) + QLatin1Char(':') +
                                                   system.value(QStringLiteral("PATH")));
    // The same virtual path is used for writing here and for reading in powershellCalls(), so an
    // override moves both together.
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"), powershellRecords());
    return environment;
}

void Driver::startLinuxClient(ClientProcess& client, const QProcessEnvironment& environment) {
    client.start(QString::fromUtf8(kevraE2eClient), {}, environment);
    // This proves only that the process was launched; waitForHomeTab() is what tells that its
    // window is ready.
    QVERIFY2(client.process().waitForStarted(10'000), "the client did not start");
}

QString Driver::supportDirectoryIn(const QString& home) {
    return home + QStringLiteral("/.local/share/Kevra/KevraVPN");
}

QString Driver::powershellRecords() const {
    return m_work.filePath(QStringLiteral("powershell.jsonl"));
}

QList<PowershellCall> Driver::powershellCalls() const {
    // The namespace is needed: unqualified, the name would find this member instead of the free
    // function that takes a path.
    return e2e::powershellCalls(powershellRecords());
}

QList<QStringList> Driver::endedCommands() const {
    QList<QStringList> ended;
    for (const PowershellCall& call : powershellCalls()) {
        // The order is that of ending, not starting: for start A, start B, end B, end A the result
        // is B, A. A command still running is left out.
        if (call.event == QLatin1String("end")) ended.append(call.args);
    }
    return ended;
}

bool Driver::callRecorded(const QString& event, const QStringList& args) const {
    for (const PowershellCall& call : powershellCalls()) {
        if (call.event == event && call.args == args) return true;
    }
    return false;
}

// Call it before anything else makes the client ask the backend, since a fifth request fails the
// count. The checks return at the first failure, so `config` stays as the caller passed it if the
// requests or the file are wrong.
void Driver::verifyFirstConnect(const QString& configPath, CoreConfig& config) {
    const QString country = m_backend.firstLocation().value(QStringLiteral("country")).toString();
    const QStringList requests = m_backend.requests();
    QCOMPARE(requests.size(), 4);
    QCOMPARE(requests.last(), QStringLiteral("POST /config/connect location=%1 -> 200").arg(country));

    QFile file(configPath);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    config = coreConfig(file.readAll());
    QCOMPARE(config.inbound.value(QStringLiteral("listen")).toString(), QStringLiteral("127.0.0.1"));
    QCOMPARE(config.inbound.value(QStringLiteral("port")).toInt(), int(corePort));
    QCOMPARE(config.server.value(QStringLiteral("address")).toString(),
             m_backend.firstConnection().value(QStringLiteral("server")).toString());
    QCOMPARE(config.server[QStringLiteral("users")][0][QStringLiteral("id")].toString(),
             m_backend.firstConnection().value(QStringLiteral("uuid")).toString());
}

std::optional<QPoint> Driver::stableDisc(QColor color) {
    return e2e::stableDisc(m_x11, color, innerDiscDiameter);
}

bool Driver::click(QPoint point) {
    return e2e::click(m_display, point);
}

QString Driver::waitForHomeTab(ClientProcess& client) {
    // The client's death also ends the wait, so a crash after two seconds is reported then and not
    // after the full 45. That is why both conditions are looked at again below.
    const bool shown = waitUntil(
        [&] { return stableDisc(disconnectedColor).has_value() || !client.isRunning(); }, startTimeoutMs);
    if (shown && client.isRunning()) return {};
    return QStringLiteral("the home tab's power button never showed; the client's last lines:\n") +
           client.lastLines();
}

QString Driver::pressButton(QColor color) {
    std::optional<QPoint> button;
    // Each look overwrites `button`, so after a timeout it is empty and the test below needs no
    // separate result from the wait.
    waitUntil([&] { return (button = stableDisc(color)).has_value(); }, stepTimeoutMs);
    if (!button)
        return color == connectedColor ? QStringLiteral("no blue power button to press")
                                       : QStringLiteral("no power button to press");
    if (!click(*button)) return QStringLiteral("the click did not go through");
    return {};
}

QString Driver::press(QColor from, QColor to, int moreMs) {
    if (QString failure = pressButton(from); !failure.isEmpty()) return failure;
    // The two waits add up: with the default 15 s step and `moreMs` of 5000, finding the button
    // may take 15 s and the change another 20 s.
    if (!waitUntil([&] { return stableDisc(to).has_value(); }, stepTimeoutMs + moreMs)) {
        return (to == connectedColor ? QStringLiteral("the button never turned blue")
                                     : QStringLiteral("the button never turned grey")) +
               QStringLiteral("; the client's last lines:\n") + m_client.lastLines();
    }
    return {};
}

QString Driver::requestClose(ClientProcess& client) {
    const unsigned long window = m_x11.windowOfProcess(client.process().processId());
    if (window == 0) return QStringLiteral("the client's window was not found");
    if (!m_x11.requestClose(window)) return QStringLiteral("the window does not take close requests");
    return {};
}

QString Driver::closeWindow(ClientProcess& client, Exit exit) {
    if (QString failure = requestClose(client); !failure.isEmpty()) return failure;
    if (!waitUntil([&] { return client.hasEnded(); }, stepTimeoutMs))
        return QStringLiteral("the client did not end after the close request");
    // Checked before the exit code, which means something only after a normal exit. Exit::Any
    // accepts any code but still not a crash.
    if (client.process().exitStatus() != QProcess::NormalExit)
        return QStringLiteral("the client crashed; its last lines:\n") + client.lastLines();
    if (exit == Exit::Clean && client.process().exitCode() != 0)
        return QStringLiteral("the client ended with code %1").arg(client.process().exitCode());
    return {};
}

QRect Driver::windowOf(const ClientProcess& client) const {
    return m_x11.windowGeometry(m_x11.windowOfProcess(client.process().processId()));
}

void Driver::saveScreenshot(const QString& name, const QRect& area) {
    const QDir output(outputDirectory());
    output.mkpath(QStringLiteral("."));
    const QImage screen = m_x11.grabScreen();
    (area.isEmpty() ? screen : screen.copy(area)).save(output.filePath(name + QStringLiteral(".png")));
}

QStringList Driver::recordFiles() const {
    return {powershellRecords()};
}

void Driver::saveRecords(const QString& prefix) {
    const QDir output(outputDirectory());
    output.mkpath(QStringLiteral("."));
    const auto write = [&](const QString& name, const QByteArray& content) {
        writeFile(output.filePath(prefix + QLatin1Char('-') + name), content);
    };
    write(QStringLiteral("client.log"), m_client.log());
    if (!m_secondCopy.log().isEmpty()) write(QStringLiteral("second-copy.log"), m_secondCopy.log());
    write(QStringLiteral("backend.log"), m_backend.log());
    // Each record keeps its own file name behind the prefix, so two records of the same name in
    // different folders would overwrite each other. One that cannot be opened, such as a file
    // never written, is left out.
    for (const QString& path : recordFiles()) {
        QFile record(path);
        if (record.open(QIODevice::ReadOnly)) write(QFileInfo(path).fileName(), record.readAll());
    }
}

QString Driver::outputDirectory() const {
    return QString::fromUtf8(kevraE2eBinaryDir) + QLatin1Char('/') + m_settings.outputFolder;
}

void Driver::init() {
    // Only the function's name is compared, so listing a data-driven step exempts all its rows.
    const bool standsAlone = m_settings.steps == Steps::Independent ||
                             m_settings.standAloneSteps.contains(QByteArray(QTest::currentTestFunction()));
    if (m_failed && !standsAlone) QSKIP("an earlier step failed");
}

void Driver::cleanup() {
    if (QTest::currentTestFailed()) {
        m_failed = true;
        const QDir output(outputDirectory());
        output.mkpath(QStringLiteral("."));
        const QString name = m_settings.evidencePrefix + stepName();
        // Taken while the client is still up; an independent step's client is killed only at the
        // end of this function, and a chained one is left running for the next step.
        m_x11.grabScreen().save(output.filePath(name + QStringLiteral(".png")));
        saveRecords(name);
        qWarning("Screenshot and logs of the failed step are in %s", qPrintable(output.absolutePath()));
    }
    if (m_settings.steps == Steps::Independent) m_client.kill();
}

void Driver::cleanupTestCase() {
    // What the run recorded, kept whatever its outcome: the screenshots show the client, these
    // the command lines PowerShell received and what the core was asked.
    if (m_settings.keepRecordsOfTheRun) saveRecords(m_settings.evidencePrefix + QStringLiteral("last-run"));
    m_x11.close();
    m_client.stop();
    m_secondCopy.stop();
    stop(m_backend.process());
    endSession();
    stop(m_xvfb);
}

QString Driver::stepName() const {
    QString name = QString::fromLatin1(QTest::currentTestFunction());
    const QString tag = QString::fromLatin1(QTest::currentDataTag());
    // A step `connects` with the row "slow backend" becomes `connects-slow-backend`. Only spaces
    // are replaced, so row names must otherwise be fit for a file name.
    if (!tag.isEmpty()) name += QLatin1Char('-') + QString(tag).replace(QLatin1Char(' '), QLatin1Char('-'));
    return name;
}

}  // namespace e2e
