// End-to-end test of the Windows setup program under Wine, as a user and an administrator use
// it: in a throwaway Wine prefix on an Xvfb of its own, the setup program of the windows build's
// package (scripts/package-windows) installs silently; the program folder, the shortcuts, the
// uninstall entry and the executable's version are checked; the installed client runs (the
// test's copy pointed at the development backend, with the fake core and the recording
// powershell, so that it can connect); the setup program runs again over the connected client,
// which must end by its own close path; the uninstaller puts back a proxy a killed client left
// on and removes everything, and with /KEEPDATA leaves the user's settings and log.
//
// Without the windows build (KEVRA_WINDOWS_BUILD_DIR, set by the windows-installer test preset)
// the test has nothing to run and tells ctest so (skipped, exit code 77).

#include "e2e_support.h"
#include "x11_session.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>
#include <QVariant>
#include <QtEndian>

#include <cstdio>
#include <optional>
#include <tuple>

namespace {

using e2e::dieWithParent;
using e2e::lastLines;
using e2e::waitUntil;

constexpr int skipExitCode = 77;

const QString product = QStringLiteral("Кевра VPN");
const QString version = QStringLiteral(KEVRA_VERSION);
const QString uninstallKey = QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KevraVPN");
const QString internetSettingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
const QColor disconnectedColor(0x3B, 0x3B, 0x3B);
const QColor connectedColor(0x28, 0x9D, 0xF1);
constexpr int innerDiscDiameter = 120;

// Below drive_c: the stand-in PowerShell, where the client runs PowerShell from (the system
// folder, never a search), and the records of the stand-ins.
const QString standInDir = QStringLiteral("windows/system32/WindowsPowerShell/v1.0");
const QString recordsDir = QStringLiteral("kevra-e2e");

// Bounds of every wait. The setup program waits for a running client up to 20 s itself.
constexpr int wineCommandTimeoutMs = 90'000;
constexpr int startTimeoutMs = 60'000;
constexpr int stepTimeoutMs = 30'000;

QString windowsPath(const QString& belowDriveC) {
    return QStringLiteral("C:\\") + QString(belowDriveC).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// The files below `root`, relative to it, sorted.
QStringList filesBelow(const QString& root) {
    QStringList files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) files << QDir(root).relativeFilePath(it.next());
    files.sort();
    return files;
}

/// The file version of a Windows executable's version resource (VS_FIXEDFILEINFO), "a.b.c.d".
QString fileVersion(const QByteArray& executable) {
    static const QByteArray signature("\xBD\x04\xEF\xFE", 4);
    const qsizetype at = executable.indexOf(signature);
    if (at < 0 || at + 16 > executable.size()) return {};
    const auto word = [&](qsizetype offset) { return qFromLittleEndian<quint32>(executable.constData() + at + offset); };
    const quint32 high = word(8);
    const quint32 low = word(12);
    return QStringLiteral("%1.%2.%3.%4").arg(high >> 16).arg(high & 0xFFFF).arg(low >> 16).arg(low & 0xFFFF);
}

/// The values of one key of a `reg export` file (UTF-16): strings unescaped, DWORDs as numbers.
QMap<QString, QVariant> registryValues(const QByteArray& exported) {
    auto decode = QStringDecoder(QStringDecoder::Utf16LE);
    QString text = decode(exported);
    if (text.startsWith(QChar(0xFEFF))) text.remove(0, 1);
    QMap<QString, QVariant> values;
    static const QRegularExpression line(QStringLiteral(R"re(^"((?:[^"\\]|\\.)*)"=(.*)$)re"));
    for (const QString& entry : text.split(QRegularExpression(QStringLiteral("\r?\n")))) {
        const auto match = line.match(entry);
        if (!match.hasMatch()) continue;
        const QString data = match.captured(2);
        if (data.startsWith(QLatin1String("dword:"))) {
            values.insert(match.captured(1), data.mid(6).toUInt(nullptr, 16));
        } else if (data.startsWith(QLatin1Char('"')) && data.endsWith(QLatin1Char('"'))) {
            QString value = data.mid(1, data.size() - 2);
            value.replace(QLatin1String("\\\""), QLatin1String("\"")).replace(QLatin1String("\\\\"), QLatin1String("\\"));
            values.insert(match.captured(1), value);
        }
    }
    return values;
}

/// Whether a shortcut's bytes name `target` (as Unicode or as ANSI text).
bool shortcutNames(const QByteArray& link, const QString& target) {
    const QByteArray utf16(reinterpret_cast<const char*>(target.utf16()), target.size() * 2);
    return link.contains(utf16) || link.contains(target.toLatin1());
}

}  // namespace

class E2eWindowsInstallerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void interactiveSetupShowsItsFirstPage();
    void silentSetupInstallsForTheUser();
    void installedClientConnects();
    void setupOverARunningClientClosesItAndReplacesTheFiles();
    void uninstallerPutsTheProxyBackAndRemovesEverything();
    void keepDataLeavesTheSupportDirectory();
    void cleanup();
    void cleanupTestCase();

private:
    [[nodiscard]] QProcessEnvironment wineEnvironment() const;
    [[nodiscard]] QProcessEnvironment clientEnvironment() const;
    bool runWine(const QStringList& arguments, QByteArray* output = nullptr);
    bool stopWineServer();
    /// Runs the setup program silently, with the time it took.
    void installSilently();
    /// Starts the uninstaller silently and waits until the program folder has gone (it runs
    /// from a copy of itself in the temporary folder, so its own process ends at once).
    void uninstallSilently(const QStringList& options);
    [[nodiscard]] QMap<QString, QVariant> exportedKey(const QString& key);
    void startClient();
    [[nodiscard]] QString driveC(const QString& belowDriveC = {}) const;
    [[nodiscard]] QString userDir(const QString& below) const;
    [[nodiscard]] QString installDir() const { return userDir(QStringLiteral("AppData/Local/Programs/Kevra VPN")); }
    [[nodiscard]] QString windowsInstallDir() const;
    [[nodiscard]] QString roamingDir() const { return userDir(QStringLiteral("AppData/Roaming/Kevra/KevraVPN")); }
    [[nodiscard]] QString localDir() const { return userDir(QStringLiteral("AppData/Local/Kevra/KevraVPN")); }
    [[nodiscard]] QStringList shortcuts() const;
    [[nodiscard]] int endedProxyCalls() const;
    void saveScreenshot(const QString& name, unsigned long window);
    void saveRecords(const QString& prefix);
    [[nodiscard]] bool earlierStepFailed() const { return m_failed; }

    QTemporaryDir m_work;
    QString m_windowsBuild;
    QString m_setup;
    QString m_stage;
    QString m_signedUninstaller;
    quint16 m_backendPort = 0;
    quint16 m_closedPort = 0;
    QString m_display;
    QString m_wineUser;
    QProcess m_xvfb;
    e2e::DevBackend m_backend;
    QProcess m_client;
    QByteArray m_clientLog;
    X11Session m_x11;
    bool m_failed = false;
};

QProcessEnvironment E2eWindowsInstallerTest::wineEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "WAYLAND_DISPLAY", "WINEPATH", "WINELOADER"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("WINEPREFIX"), m_work.filePath(QStringLiteral("wine")));
    environment.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                       QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"));
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    // Wine links the user's Desktop (and Documents, ...) to folders of the Unix home: a home of
    // the test's own keeps the desktop shortcut out of the real one.
    environment.insert(QStringLiteral("HOME"), m_work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

QProcessEnvironment E2eWindowsInstallerTest::clientEnvironment() const {
    QProcessEnvironment environment = wineEnvironment();
    // The feature-flag request fails at once (a closed local port), so the client takes its
    // built-in backend address. Qt Quick draws under Wine only through OpenGL, basic loop.
    environment.insert(QStringLiteral("https_proxy"), QStringLiteral("http://127.0.0.1:%1").arg(m_closedPort));
    environment.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"),
                       windowsPath(recordsDir + QStringLiteral("/powershell.jsonl")));
    environment.insert(QStringLiteral("KEVRA_FAKE_CORE_LOG"), windowsPath(recordsDir + QStringLiteral("/core.log")));
    return environment;
}

bool E2eWindowsInstallerTest::runWine(const QStringList& arguments, QByteArray* output) {
    QProcess wine;
    wine.setProcessEnvironment(wineEnvironment());
    wine.setChildProcessModifier(dieWithParent);
    wine.setProcessChannelMode(QProcess::MergedChannels);
    wine.start(QStringLiteral("wine"), arguments);
    if (!wine.waitForFinished(wineCommandTimeoutMs)) {
        wine.kill();
        wine.waitForFinished(5'000);
        if (output) *output = "timed out: " + arguments.join(QLatin1Char(' ')).toUtf8();
        return false;
    }
    if (output) *output = wine.readAll();
    return wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0;
}

bool E2eWindowsInstallerTest::stopWineServer() {
    for (const char* option : {"-k", "-w"}) {
        QProcess wineserver;
        wineserver.setProcessEnvironment(wineEnvironment());
        wineserver.setChildProcessModifier(dieWithParent);
        wineserver.start(QStringLiteral("wineserver"), {QString::fromLatin1(option)});
        if (!wineserver.waitForFinished(30'000)) return false;
    }
    return true;
}

void E2eWindowsInstallerTest::initTestCase() {
    QVERIFY(m_work.isValid());
    m_windowsBuild = qEnvironmentVariable("KEVRA_WINDOWS_BUILD_DIR");
    const QDir package(m_windowsBuild + QStringLiteral("/package"));
    // The names carry the project's version, and "-nocore" when no core library was packaged.
    const QStringList setups = package.entryList(
        {QStringLiteral("kevra-vpn-%1-setup.exe").arg(version), QStringLiteral("kevra-vpn-%1-nocore-setup.exe").arg(version)},
        QDir::Files);
    QVERIFY2(setups.size() == 1, qPrintable(QStringLiteral("no single setup program of version %1 in %2: %3")
                                                .arg(version, package.path(), setups.join(QLatin1Char(' ')))));
    m_setup = package.filePath(setups.first());
    const QString base = setups.first().chopped(QStringLiteral("-setup.exe").size());
    QVERIFY2(package.exists(base + QStringLiteral("-win64.zip")), "the portable archive is missing");
    m_stage = package.filePath(QStringLiteral("stage/") + base + QStringLiteral("-win64"));
    m_signedUninstaller = package.filePath(QStringLiteral("uninstall.exe"));
    const QString e2eClient = m_windowsBuild + QStringLiteral("/tests/e2e/client/kevra-vpn.exe");
    for (const QString& file : {m_stage + QStringLiteral("/kevra-vpn.exe"), e2eClient,
                                m_windowsBuild + QStringLiteral("/bin/libfake_core.dll"),
                                m_windowsBuild + QStringLiteral("/tests/support/fake_powershell/bin/powershell.exe")}) {
        QVERIFY2(QFile::exists(file), qPrintable(file + QStringLiteral(" is missing")));
    }
    QFile portFile(m_windowsBuild + QStringLiteral("/tests/e2e/client/backend-port.txt"));
    QVERIFY(portFile.open(QIODevice::ReadOnly));
    m_backendPort = static_cast<quint16>(portFile.readAll().trimmed().toUInt());
    QVERIFY2(m_backendPort != 0 && e2e::portIsFree(m_backendPort),
             qPrintable(QStringLiteral("port %1 of the test backend is taken").arg(m_backendPort)));
    m_closedPort = e2e::closedLocalPort();
    QVERIFY(m_closedPort != 0);
    QVERIFY(QDir().mkpath(m_work.filePath(QStringLiteral("home"))));

    e2e::startXvfb(m_xvfb, m_x11, m_display);
    if (QTest::currentTestFailed()) return;
    m_backend.start(QStringLiteral(KEVRA_E2E_BACKEND), m_backendPort);
    if (QTest::currentTestFailed()) return;

    // A fresh prefix, set up without a display, reporting Windows 10 with the machine values
    // the client reads; its processes end before anything shows on the screen.
    {
        QProcess boot;
        QProcessEnvironment environment = wineEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        boot.setProcessEnvironment(environment);
        boot.setChildProcessModifier(dieWithParent);
        boot.setProcessChannelMode(QProcess::MergedChannels);
        boot.start(QStringLiteral("wine"), {QStringLiteral("wineboot"), QStringLiteral("--init")});
        QVERIFY2(boot.waitForFinished(wineCommandTimeoutMs) && boot.exitCode() == 0, boot.readAll().constData());
    }
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("winecfg"), QStringLiteral("/v"), QStringLiteral("win10")}, &output),
             output.constData());
    const QString currentVersion = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    for (const auto& [key, name, value] :
         {std::tuple{QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\SQMClient"), QStringLiteral("MachineId"),
                     QStringLiteral("{A1B2C3D4-E5F6-4789-ABCD-0123456789AB}")},
          std::tuple{currentVersion, QStringLiteral("ProductName"), QStringLiteral("Windows 10 Pro")},
          std::tuple{currentVersion, QStringLiteral("ReleaseId"), QStringLiteral("22H2")}}) {
        QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), key, QStringLiteral("/v"), name,
                          QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), value,
                          QStringLiteral("/f")},
                         &output),
                 output.constData());
    }
    QVERIFY(stopWineServer());
    const QStringList users =
        QDir(driveC(QStringLiteral("users"))).entryList(QDir::Dirs | QDir::NoDotAndDotDot).filter(
            QRegularExpression(QStringLiteral("^(?!Public$)")));
    QCOMPARE(users.size(), 1);
    m_wineUser = users.first();

    QVERIFY(QDir().mkpath(driveC(standInDir)));
    // Wine brings a stub of its own there, which does nothing.
    QFile::remove(driveC(standInDir) + QStringLiteral("/powershell.exe"));
    QVERIFY(QFile::copy(m_windowsBuild + QStringLiteral("/tests/support/fake_powershell/bin/powershell.exe"),
                        driveC(standInDir) + QStringLiteral("/powershell.exe")));
    QVERIFY(QDir().mkpath(driveC(recordsDir)));

    m_client.setChildProcessModifier(dieWithParent);
    m_client.setProcessChannelMode(QProcess::MergedChannels);
    connect(&m_client, &QProcess::readyReadStandardOutput, this,
            [this] { m_clientLog.append(m_client.readAllStandardOutput()); });
}

void E2eWindowsInstallerTest::interactiveSetupShowsItsFirstPage() {
    // Started as a user starts it, its welcome page is kept as a picture; then it is ended.
    QProcess setup;
    setup.setProcessEnvironment(wineEnvironment());
    setup.setChildProcessModifier(dieWithParent);
    setup.setProcessChannelMode(QProcess::MergedChannels);
    setup.start(QStringLiteral("wine"), {m_setup});
    QVERIFY2(setup.waitForStarted(10'000), "the setup program did not start");
    unsigned long window = 0;
    QImage previous;
    int still = 0;
    const bool shown = waitUntil(
        [&] {
            window = m_x11.windowOfProcess(setup.processId());
            if (window == 0 || m_x11.windowGeometry(window).width() < 300) return false;
            QTest::qWait(300);
            const QImage next = m_x11.grabScreen().copy(m_x11.windowGeometry(window));
            still = next == previous ? still + 1 : 0;
            previous = next;
            return still >= 2;
        },
        startTimeoutMs);
    if (shown) saveScreenshot(QStringLiteral("windows_setup_first_page"), window);
    setup.kill();
    setup.waitForFinished(5'000);
    QVERIFY(stopWineServer());
    QVERIFY2(shown, "the setup program's window did not show (or kept changing)");
    QVERIFY(!QDir(installDir()).exists());
}

void E2eWindowsInstallerTest::silentSetupInstallsForTheUser() {
    installSilently();
    if (QTest::currentTestFailed()) return;

    // The program folder holds exactly the staged folder, byte for byte, and the uninstaller.
    QStringList expected = filesBelow(m_stage);
    expected << QStringLiteral("uninstall.exe");
    expected.sort();
    QCOMPARE(filesBelow(installDir()), expected);
    const QByteArray installedExe = fileContent(installDir() + QStringLiteral("/kevra-vpn.exe"));
    QVERIFY(installedExe == fileContent(m_stage + QStringLiteral("/kevra-vpn.exe")));
    QCOMPARE(fileVersion(installedExe), version + QStringLiteral(".0"));
    // A signed package keeps a copy of its signed uninstaller: the installed one is that one.
    if (QFile::exists(m_signedUninstaller)) {
        QVERIFY(fileContent(installDir() + QStringLiteral("/uninstall.exe")) == fileContent(m_signedUninstaller));
    }

    // The Start-menu and desktop shortcuts start the installed executable.
    QCOMPARE(shortcuts().size(), 2);
    for (const QString& link : shortcuts()) {
        QVERIFY2(shortcutNames(fileContent(link), windowsInstallDir() + QStringLiteral("\\kevra-vpn.exe")),
                 qPrintable(link));
    }

    // The entry in the user's list of programs.
    const QMap<QString, QVariant> entry = exportedKey(uninstallKey);
    if (QTest::currentTestFailed()) return;
    const QString uninstaller = QLatin1Char('"') + windowsInstallDir() + QStringLiteral("\\uninstall.exe\"");
    QCOMPARE(entry.value(QStringLiteral("DisplayName")).toString(), product);
    QCOMPARE(entry.value(QStringLiteral("DisplayVersion")).toString(), version);
    QCOMPARE(entry.value(QStringLiteral("Publisher")).toString(), QStringLiteral("Kevra"));
    QCOMPARE(entry.value(QStringLiteral("DisplayIcon")).toString(),
             QLatin1Char('"') + windowsInstallDir() + QStringLiteral("\\kevra-vpn.exe\",0"));
    QCOMPARE(entry.value(QStringLiteral("UninstallString")).toString(), uninstaller);
    QCOMPARE(entry.value(QStringLiteral("QuietUninstallString")).toString(), uninstaller + QStringLiteral(" /S"));
    // The estimated size is the installed folder's, in KiB (the uninstaller aside).
    qint64 bytes = 0;
    for (const QString& file : filesBelow(m_stage)) bytes += QFileInfo(m_stage + QLatin1Char('/') + file).size();
    QCOMPARE(entry.value(QStringLiteral("EstimatedSize")).toLongLong(), (bytes + 1023) / 1024);
    qInfo("installed size: %.1f MiB; setup program: %.1f MiB", bytes / 1048576.0,
          QFileInfo(m_setup).size() / 1048576.0);
}

void E2eWindowsInstallerTest::installedClientConnects() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    // The test's copy of the client in place of the installed one (the same build, pointed at
    // the development backend), and the fake core where the real one goes.
    const QString install = installDir();
    QVERIFY(QFile::remove(install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(m_windowsBuild + QStringLiteral("/tests/e2e/client/kevra-vpn.exe"),
                        install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(m_windowsBuild + QStringLiteral("/bin/libfake_core.dll"), install + QStringLiteral("/libcore.dll")));
    startClient();
    QVERIFY2(waitUntil([&] { return e2e::stableDisc(m_x11, disconnectedColor, innerDiscDiameter).has_value() ||
                                    m_client.state() != QProcess::Running; },
                       startTimeoutMs),
             qPrintable(QStringLiteral("the home tab never showed; the client's last lines:\n") + lastLines(m_clientLog, 5)));
    QVERIFY2(m_client.state() == QProcess::Running, m_clientLog.constData());
    saveScreenshot(QStringLiteral("windows_installed_client"), m_x11.windowOfProcess(m_client.processId()));

    QVERIFY(e2e::click(m_display, *e2e::stableDisc(m_x11, disconnectedColor, innerDiscDiameter)));
    QVERIFY2(waitUntil([&] { return e2e::stableDisc(m_x11, connectedColor, innerDiscDiameter).has_value(); },
                       stepTimeoutMs),
             "the button never turned blue");
    QVERIFY(waitUntil([&] { return endedProxyCalls() >= 2; }, stepTimeoutMs));
    QVERIFY(QFile::exists(roamingDir() + QStringLiteral("/config.json")));
}

void E2eWindowsInstallerTest::setupOverARunningClientClosesItAndReplacesTheFiles() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    QVERIFY(m_client.state() == QProcess::Running);
    installSilently();
    if (QTest::currentTestFailed()) return;

    // The setup program waited for the client to end, which it did by its close path: the
    // tunnel down, the proxy switched off, exit code 0.
    QVERIFY2(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, 5'000),
             "the client still runs after the setup program ended");
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);
    QVERIFY2(m_clientLog.contains("Closing: the core is stopped and the system proxy is off"),
             qPrintable(lastLines(m_clientLog, 5)));
    QCOMPARE(endedProxyCalls(), 3);

    // The new files are in place; the user's settings were left alone.
    QVERIFY(fileContent(installDir() + QStringLiteral("/kevra-vpn.exe")) ==
            fileContent(m_stage + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::exists(roamingDir() + QStringLiteral("/config.json")));
}

void E2eWindowsInstallerTest::uninstallerPutsTheProxyBackAndRemovesEverything() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    // The installed client runs again.
    startClient();
    QVERIFY2(waitUntil([&] { return m_x11.windowOfProcess(m_client.processId()) != 0 ||
                                    m_client.state() != QProcess::Running; },
                       startTimeoutMs),
             qPrintable(QStringLiteral("the client's window never showed; its last lines:\n") + lastLines(m_clientLog, 5)));
    QVERIFY2(m_client.state() == QProcess::Running, m_clientLog.constData());

    // A client killed while connected leaves its marker and the proxy pointing at its port.
    QVERIFY(QDir().mkpath(localDir()));
    e2e::writeFile(localDir() + QStringLiteral("/system-proxy-on"), QByteArray());
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), internetSettingsKey, QStringLiteral("/v"),
                      QStringLiteral("ProxyServer"), QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"),
                      proxyAddress, QStringLiteral("/f")},
                     &output),
             output.constData());
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), internetSettingsKey, QStringLiteral("/v"),
                      QStringLiteral("ProxyEnable"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"), QStringLiteral("/d"),
                      QStringLiteral("1"), QStringLiteral("/f")},
                     &output),
             output.constData());

    uninstallSilently({});
    if (QTest::currentTestFailed()) return;
    QVERIFY2(waitUntil([&] { return m_client.state() == QProcess::NotRunning; }, 5'000),
             "the client still runs after the uninstaller");
    QCOMPARE(m_client.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.exitCode(), 0);

    QCOMPARE(exportedKey(internetSettingsKey).value(QStringLiteral("ProxyEnable")).toUInt(), 0u);
    QVERIFY(!QDir(installDir()).exists());
    QCOMPARE(shortcuts(), QStringList());
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
    QVERIFY2(!QDir(roamingDir()).exists(), "the roaming support directory is left");
    QVERIFY2(!QDir(localDir()).exists(), "the local support directory is left");
}

void E2eWindowsInstallerTest::keepDataLeavesTheSupportDirectory() {
    if (earlierStepFailed()) QSKIP("an earlier step failed");
    installSilently();
    if (QTest::currentTestFailed()) return;
    QVERIFY(QDir().mkpath(roamingDir()) && QDir().mkpath(localDir()));
    e2e::writeFile(roamingDir() + QStringLiteral("/config.json"), "{}");
    e2e::writeFile(roamingDir() + QStringLiteral("/kevra-vpn.log"), "a line\n");
    e2e::writeFile(localDir() + QStringLiteral("/instance.lock"), QByteArray());

    uninstallSilently({QStringLiteral("/KEEPDATA")});
    if (QTest::currentTestFailed()) return;
    QVERIFY(!QDir(installDir()).exists());
    QCOMPARE(shortcuts(), QStringList());
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
    QCOMPARE(fileContent(roamingDir() + QStringLiteral("/config.json")), QByteArray("{}"));
    QVERIFY(QFile::exists(roamingDir() + QStringLiteral("/kevra-vpn.log")));
    QVERIFY(QFile::exists(localDir() + QStringLiteral("/instance.lock")));
}

void E2eWindowsInstallerTest::installSilently() {
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    QVERIFY2(runWine({m_setup, QStringLiteral("/S")}, &output),
             qPrintable(QStringLiteral("the silent setup failed: ") + QString::fromUtf8(output)));
    qInfo("silent install: %.1f s", timer.elapsed() / 1000.0);
    QVERIFY(QFile::exists(installDir() + QStringLiteral("/uninstall.exe")));
}

void E2eWindowsInstallerTest::uninstallSilently(const QStringList& options) {
    QElapsedTimer timer;
    timer.start();
    QByteArray output;
    QVERIFY2(runWine(QStringList{windowsInstallDir() + QStringLiteral("\\uninstall.exe"), QStringLiteral("/S")} + options,
                     &output),
             output.constData());
    QVERIFY2(waitUntil([&] { return !QDir(installDir()).exists(); }, stepTimeoutMs),
             qPrintable(QStringLiteral("the program folder is still there: ") + filesBelow(installDir()).join(QLatin1Char(' '))));
    qInfo("silent uninstall: %.1f s", timer.elapsed() / 1000.0);
}

QMap<QString, QVariant> E2eWindowsInstallerTest::exportedKey(const QString& key) {
    const QString file = recordsDir + QStringLiteral("/exported.reg");
    QFile::remove(driveC(file));
    QByteArray output;
    [&] {
        QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("export"), key, windowsPath(file), QStringLiteral("/y")},
                         &output),
                 output.constData());
    }();
    return registryValues(fileContent(driveC(file)));
}

void E2eWindowsInstallerTest::startClient() {
    m_clientLog.clear();
    m_client.setProcessEnvironment(clientEnvironment());
    m_client.setWorkingDirectory(installDir());
    m_client.start(QStringLiteral("wine"), {windowsInstallDir() + QStringLiteral("\\kevra-vpn.exe")});
    QVERIFY2(m_client.waitForStarted(10'000), "the client did not start");
}

QString E2eWindowsInstallerTest::driveC(const QString& belowDriveC) const {
    const QString root = m_work.filePath(QStringLiteral("wine/drive_c"));
    return belowDriveC.isEmpty() ? root : root + QLatin1Char('/') + belowDriveC;
}

QString E2eWindowsInstallerTest::userDir(const QString& below) const {
    return driveC(QStringLiteral("users/%1/%2").arg(m_wineUser, below));
}

QString E2eWindowsInstallerTest::windowsInstallDir() const {
    return windowsPath(QStringLiteral("users/%1/AppData/Local/Programs/Kevra VPN").arg(m_wineUser));
}

QStringList E2eWindowsInstallerTest::shortcuts() const {
    QStringList found;
    for (const QString& link : {userDir(QStringLiteral("AppData/Roaming/Microsoft/Windows/Start Menu/Programs/")),
                                userDir(QStringLiteral("Desktop/"))}) {
        if (QFile::exists(link + product + QStringLiteral(".lnk"))) found << link + product + QStringLiteral(".lnk");
    }
    return found;
}

int E2eWindowsInstallerTest::endedProxyCalls() const {
    int ended = 0;
    for (const QJsonObject& record : e2e::jsonLines(driveC(recordsDir + QStringLiteral("/powershell.jsonl")))) {
        if (record.value(QStringLiteral("event")).toString() == QLatin1String("end")) ++ended;
    }
    return ended;
}

void E2eWindowsInstallerTest::saveScreenshot(const QString& name, unsigned long window) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    const QRect geometry = m_x11.windowGeometry(window);
    const QImage screen = m_x11.grabScreen();
    (geometry.isEmpty() ? screen : screen.copy(geometry)).save(output.filePath(name + QStringLiteral(".png")));
}

void E2eWindowsInstallerTest::saveRecords(const QString& prefix) {
    const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
    output.mkpath(QStringLiteral("."));
    e2e::writeFile(output.filePath(prefix + QStringLiteral("-installed-client.log")), m_clientLog);
    e2e::writeFile(output.filePath(prefix + QStringLiteral("-installer-backend.log")), m_backend.log());
}

void E2eWindowsInstallerTest::cleanup() {
    if (QTest::currentTestFailed()) {
        m_failed = true;
        const QString step = QString::fromLatin1(QTest::currentTestFunction());
        const QDir output(QStringLiteral(KEVRA_E2E_OUTPUT_DIR));
        output.mkpath(QStringLiteral("."));
        m_x11.grabScreen().save(output.filePath(step + QStringLiteral(".png")));
        saveRecords(step);
        qWarning("Screenshot and logs of the failed step are in %s", qPrintable(output.absolutePath()));
    }
}

void E2eWindowsInstallerTest::cleanupTestCase() {
    saveRecords(QStringLiteral("installer-last-run"));
    m_x11.close();
    for (QProcess* process : {&m_client, &m_backend.process()}) {
        if (process->state() == QProcess::NotRunning) continue;
        process->kill();
        process->waitForFinished(5'000);
    }
    if (!m_display.isEmpty()) stopWineServer();
    if (m_xvfb.state() != QProcess::NotRunning) {
        m_xvfb.terminate();
        if (!m_xvfb.waitForFinished(5'000)) m_xvfb.kill();
        m_xvfb.waitForFinished(5'000);
    }
}

int main(int argc, char* argv[]) {
    // Nothing to test without the package of a windows build: ctest counts this as skipped.
    const QString build = qEnvironmentVariable("KEVRA_WINDOWS_BUILD_DIR");
    if (build.isEmpty() || !QDir(build + QStringLiteral("/package")).exists()) {
        std::printf("SKIP: no Windows package to install (run scripts/package-windows, then the windows-installer "
                    "test preset, which names the build in KEVRA_WINDOWS_BUILD_DIR)\n");
        return skipExitCode;
    }
    QCoreApplication app(argc, argv);
    E2eWindowsInstallerTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_e2e_windows_installer.moc"
