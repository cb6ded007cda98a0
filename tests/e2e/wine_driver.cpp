/*
 * Boots a Wine prefix below the test's work folder, fills it with programs from a Windows build,
 * and runs commands and the client there. startWineSession comes first: it checks the build's
 * files, starts the session and the backend, then boots the prefix; installTestClient and
 * startWineClient build on what it leaves. One-off commands and the client both take their
 * environment from wineEnvironment, so they share one prefix and its registry. QtTest's checks
 * return only from the function they stand in, so a caller must look at QTest::currentTestFailed()
 * after each step before it goes on.
 */
#include "wine_driver.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <tuple>

namespace e2e {

namespace {

// Below drive_c: the system's PowerShell, which the client runs by its full path, and the
// folder the stand-ins write their records to.
const QString standInDir = QStringLiteral("windows/system32/WindowsPowerShell/v1.0");
const QString recordsDir = QStringLiteral("kevra-e2e");

// Copies files only: folders arise as parents of files, so an empty folder is not carried over.
// QFile::copy does not overwrite, so a target that already exists ends the copy with false, and
// the files copied before it stay.
bool copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // With `from` /b/deploy and `to` /w/app, the file /b/deploy/plugins/a.dll goes to
        // /w/app/plugins/a.dll.
        const QString target = to + QLatin1Char('/') + QDir(from).relativeFilePath(source);
        if (!QDir().mkpath(QFileInfo(target).path()) || !QFile::copy(source, target)) return false;
    }
    return true;
}

}  // namespace

// An empty answer means that the tests can run. Only the variable is looked at here; whether the
// folder holds the needed files is checked in startWineSession.
QString WineDriver::missingPrerequisite() {
    if (qEnvironmentVariableIsEmpty("KEVRA_WINDOWS_BUILD_DIR")) {
        return QStringLiteral(
            "KEVRA_WINDOWS_BUILD_DIR names no build of the windows preset: run scripts/test-windows-client, "
            "or build and install the windows preset and run the windows-client test preset");
    }
    return {};
}

WineDriver::WineDriver(Settings settings, WineSettings wine)
    : Driver(std::move(settings)), wineCommandTimeoutMs(wine.commandTimeoutMs), m_wine(wine) {}

// With the variable unset, a path below the build would start at the root of the file system,
// which is why startWineSession checks the bare folder before it looks for files.
QString WineDriver::windowsBuild(const QString& below) {
    const QString build = qEnvironmentVariable("KEVRA_WINDOWS_BUILD_DIR");
    return below.isEmpty() ? build : build + QLatin1Char('/') + below;
}

void WineDriver::startWineSession(const QStringList& moreFiles) {
    QVERIFY2(!windowsBuild().isEmpty(), "KEVRA_WINDOWS_BUILD_DIR names no build of the windows preset");
    // `moreFiles` are what one test needs beyond the common three. Checking them all before
    // anything starts makes an incomplete build fail at once, with the file's name, and not after
    // the slow boot.
    for (const QString& file :
         QStringList{windowsBuild(QStringLiteral("tests/e2e/client/kevra-vpn.exe")),
                     windowsBuild(QStringLiteral("bin/libfake_core.dll")),
                     windowsBuild(QStringLiteral("tests/support/fake_powershell/bin/powershell.exe"))} +
             moreFiles) {
        QVERIFY2(QFile::exists(file), qPrintable(file + QStringLiteral(" is missing: build and install the "
                                                                       "windows preset first")));
    }
    // The client's copy starts the backend on the port the windows build chose.
    QFile portFile(windowsBuild(QStringLiteral("tests/e2e/client/backend-port.txt")));
    QVERIFY(portFile.open(QIODevice::ReadOnly));
    // toUInt gives 0 for text that is not a number, so the check below catches an empty or garbled
    // file as well.
    m_backendPort = static_cast<quint16>(portFile.readAll().trimmed().toUInt());
    QVERIFY(m_backendPort != 0);
    requireFreePort(m_backendPort, QStringLiteral("the test backend's"));
    if (QTest::currentTestFailed()) return;
    // Made before the boot, because the first Wine process already gets this folder as its HOME.
    if (m_wine.ownHome) QVERIFY(QDir().mkpath(m_work.filePath(QStringLiteral("home"))));

    startSession();
    if (QTest::currentTestFailed()) return;
    startBackend(m_backendPort);
    if (QTest::currentTestFailed()) return;
    bootPrefix();
    if (QTest::currentTestFailed()) return;

    // Wine brings a stub of its own where the system's PowerShell lies, which does nothing.
    placeStandInPowershell(windowsBuild(QStringLiteral("tests/support/fake_powershell/bin/powershell.exe")));
    if (QTest::currentTestFailed()) return;
    QVERIFY(QDir().mkpath(driveC(recordsDir)));
}

void WineDriver::placeStandInPowershell(const QString& program) {
    QVERIFY(QDir().mkpath(driveC(standInDir)));
    // The result is ignored because the file may not be there; if it is, it has to go, since
    // QFile::copy would refuse to replace it.
    QFile::remove(driveC(standInDir) + QStringLiteral("/powershell.exe"));
    QVERIFY(QFile::copy(program, driveC(standInDir) + QStringLiteral("/powershell.exe")));
}

// Needs the prefix from startWineSession, and works once per prefix, as copyTree fails on files
// already in place. The whole deployed folder is copied first, then the program is exchanged for
// the test's copy and the fake core is added under the name libcore.dll.
void WineDriver::installTestClient() {
    const QString deployDir = windowsBuild(QStringLiteral("deploy"));
    const QString install = driveC(clientInstallDir());
    QVERIFY(copyTree(deployDir, install));
    QVERIFY(QFile::remove(install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("tests/e2e/client/kevra-vpn.exe")),
                        install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("bin/libfake_core.dll")),
                        install + QStringLiteral("/libcore.dll")));
}

// A key that does not exist makes `reg query` fail and so reads as an empty map, which lets
// callers check for absent values without a special case.
QMap<QString, QString> WineDriver::queryRegistry(const QString& key) {
    QByteArray output;
    QMap<QString, QString> values;
    if (!runWine({QStringLiteral("reg"), QStringLiteral("query"), key}, &output)) return values;
    // "    <name>    <type>    <data>"; the key's own line and its subkeys' are not indented.
    static const QRegularExpression line(QStringLiteral("^ {4}(.+?) {4}(REG_[A-Z_]+)(?: {4}(.*))?$"));
    // The split takes the carriage return off too, or it would end up in the data. "
    // ProxyEnable    REG_DWORD    0x1" is stored as ProxyEnable with "REG_DWORD 0x1"; a value
    // without data keeps its type and a trailing space.
    for (const QString& entry :
         QString::fromUtf8(output).split(QRegularExpression(QStringLiteral("\r?\n")))) {
        const QRegularExpressionMatch match = line.match(entry);
        if (match.hasMatch())
            values.insert(match.captured(1), match.captured(2) + QLatin1Char(' ') + match.captured(3));
    }
    return values;
}

void WineDriver::bootPrefix() {
    // Set before the first Wine process, so that endSession stops the server even when the boot
    // fails halfway.
    m_prefixMade = true;
    {
        QProcess boot;
        QProcessEnvironment environment = wineEnvironment();
        environment.remove(QStringLiteral("DISPLAY"));
        boot.setProcessEnvironment(environment);
        boot.setChildProcessModifier(dieWithParent);
        boot.setProcessChannelMode(QProcess::MergedChannels);
        boot.start(QStringLiteral("wine"), {QStringLiteral("wineboot"), QStringLiteral("--init")});
        // waitForFinished is also false when wine could not be started, and the exit code counts
        // only once the process has finished.
        QVERIFY2(boot.waitForFinished(wineCommandTimeoutMs) && boot.exitCode() == 0,
                 boot.readAll().constData());
    }
    // Windows 10 (Wine 8 knows no Windows 11 build), with the machine values: a fresh prefix has
    // no SQMClient key (left so) and no ReleaseId, and a random installation GUID.
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("winecfg"), QStringLiteral("/v"), QStringLiteral("win10")}, &output),
             output.constData());
    const QString currentVersion = QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion");
    // Fixed values take the place of those a fresh prefix lacks or draws at random, so the client
    // reads the same machine on every run.
    for (const auto& [key, name, value] :
         {std::tuple{QStringLiteral("HKLM\\SOFTWARE\\Microsoft\\Cryptography"), QStringLiteral("MachineGuid"),
                     wine_machine::machineGuid},
          std::tuple{currentVersion, QStringLiteral("ProductName"), wine_machine::productName},
          std::tuple{currentVersion, QStringLiteral("ReleaseId"), wine_machine::releaseId}}) {
        QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), key, QStringLiteral("/v"), name,
                          QStringLiteral("/t"), QStringLiteral("REG_SZ"), QStringLiteral("/d"), value,
                          QStringLiteral("/f")},
                         &output),
                 output.constData());
    }
    // The prefix's processes (its desktop among them) were started without a display and would
    // keep the client's windows off the screen: they end before the client starts.
    QVERIFY(stopWineServer());
    // One folder must remain besides Public: with Public and tester, the filter leaves tester. Its
    // name is kept because userDir builds its paths from it.
    const QStringList users = QDir(driveC(QStringLiteral("users")))
                                  .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                  .filter(QRegularExpression(QStringLiteral("^(?!Public$)")));
    QCOMPARE(users.size(), 1);
    m_wineUser = users.first();
}

// Gives the path as the host sees it, for Qt's file functions; windowsPath gives the same place as
// programs inside Wine see it. For windows/system32 these are wine/drive_c/windows/system32 below
// the work folder and C:\windows\system32.
QString WineDriver::driveC(const QString& belowDriveC) const {
    const QString root = m_work.filePath(QStringLiteral("wine/drive_c"));
    return belowDriveC.isEmpty() ? root : root + QLatin1Char('/') + belowDriveC;
}

QString WineDriver::windowsPath(const QString& belowDriveC) {
    return QStringLiteral("C:\\") + QString(belowDriveC).replace(QLatin1Char('/'), QLatin1Char('\\'));
}

// Valid only after bootPrefix has found the user's name.
QString WineDriver::userDir(const QString& below) const {
    return driveC(QStringLiteral("users/%1/%2").arg(m_wineUser, below));
}

// Starts from the host's environment and takes out what would leak into the test: the host's
// proxies, its Wayland display and its own choices for Wine.
QProcessEnvironment WineDriver::wineEnvironment() const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy",
          "NO_PROXY", "WAYLAND_DISPLAY", "WINEPATH", "WINELOADER"}) {
        environment.remove(QString::fromLatin1(name));
    }
    // Must stay the folder that driveC looks into, or files would be placed in one prefix and
    // programs run in another.
    environment.insert(QStringLiteral("WINEPREFIX"), m_work.filePath(QStringLiteral("wine")));
    environment.insert(QStringLiteral("WINEARCH"), QStringLiteral("win64"));
    // Silences Wine's own debug messages, which would otherwise mix with the command output that
    // runWine collects from both channels.
    environment.insert(QStringLiteral("WINEDEBUG"), QStringLiteral("-all"));
    // No Mono/Gecko install prompts, no menu entries, and no debugger: a crash must end the run.
    environment.insert(QStringLiteral("WINEDLLOVERRIDES"),
                       QStringLiteral("mscoree,mshtml=;winemenubuilder.exe=d;winedbg.exe=d"));
    // Wine maps Windows file names to Unix ones through the locale's character set.
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    if (m_wine.ownHome) environment.insert(QStringLiteral("HOME"), m_work.filePath(QStringLiteral("home")));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    return environment;
}

// Adds to wineEnvironment what only the client and its children need. The proxy variable removed
// there is set again here, aimed at m_closedPort on this machine, so requests that honour it do
// not go out to the network.
QProcessEnvironment WineDriver::clientEnvironment() const {
    QProcessEnvironment environment = wineEnvironment();
    environment.insert(QStringLiteral("https_proxy"),
                       QStringLiteral("http://127.0.0.1:%1").arg(m_closedPort));
    // Qt Quick draws through Direct3D on Windows unless told otherwise; this picks OpenGL, and the
    // basic loop renders on the GUI thread.
    environment.insert(QStringLiteral("QSG_RHI_BACKEND"), QStringLiteral("opengl"));
    environment.insert(QStringLiteral("QSG_RENDER_LOOP"), QStringLiteral("basic"));
    // A Windows path, because its reader runs inside Wine; powershellRecords names the same file
    // for the host.
    environment.insert(QStringLiteral("KEVRA_FAKE_POWERSHELL_LOG"),
                       windowsPath(recordsDir + QStringLiteral("/powershell.jsonl")));
    environment.insert(QStringLiteral("KEVRA_FAKE_CORE_LOG"),
                       windowsPath(recordsDir + QStringLiteral("/core.log")));
    return environment;
}

bool WineDriver::wineCouldNotStart(const QByteArray& output) {
    return output.contains("Internal error");
}

// True only for a normal exit with code 0. `output` may be null; otherwise it gets both channels'
// text, or a note with the arguments after a timeout.
bool WineDriver::runWine(const QStringList& arguments, QByteArray* output) {
    for (int attempt = 1;; ++attempt) {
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
        const QByteArray said = wine.readAll();
        const bool succeeded = wine.exitStatus() == QProcess::NormalExit && wine.exitCode() == 0;
        // Only a first failure that Wine itself caused is repeated, so the loop ends at the second
        // attempt at the latest. A command's own failure, such as a missing key, is returned at
        // once, and so is a timeout.
        if (!succeeded && attempt == 1 && wineCouldNotStart(said)) {
            qInfo("wine could not start %s; trying once more", qPrintable(arguments.join(QLatin1Char(' '))));
            continue;
        }
        if (output) *output = said;
        return succeeded;
    }
}

// The order matters: -k ends the server and the prefix's processes, then -w waits until the server
// is gone. Exit codes are not looked at, so it also passes when no server runs. The next Wine
// command starts a new server.
bool WineDriver::stopWineServer() {
    for (const char* option : {"-k", "-w"}) {
        QProcess wineserver;
        wineserver.setProcessEnvironment(wineEnvironment());
        wineserver.setChildProcessModifier(dieWithParent);
        wineserver.start(QStringLiteral("wineserver"), {QString::fromLatin1(option)});
        if (!wineserver.waitForFinished(30'000)) return false;
    }
    return true;
}

void WineDriver::startWineClient(const QString& installBelowDriveC) {
    startWineCopy(m_client, installBelowDriveC);
}

// The program is named by its Windows path, but the working folder by its host path, since wine
// itself is started by the host.
void WineDriver::startWineCopy(ClientProcess& copy, const QString& installBelowDriveC) {
    copy.start(QStringLiteral("wine"), {windowsPath(installBelowDriveC + QStringLiteral("/kevra-vpn.exe"))},
               clientEnvironment(), driveC(installBelowDriveC));
    // Shows only that the wine process started; callers wait for the window themselves.
    QVERIFY2(copy.process().waitForStarted(10'000), "the client did not start");
}

// 96 dots per inch is 100 %, so 144 is 150 %. Running programs keep the old scale, so the caller
// stops the Wine server afterwards.
void WineDriver::setScreenScale(int dotsPerInch) {
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"),
                      QStringLiteral("HKCU\\Control Panel\\Desktop"), QStringLiteral("/v"),
                      QStringLiteral("LogPixels"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                      QStringLiteral("/d"), QString::number(dotsPerInch), QStringLiteral("/f")},
                     &output),
             output.constData());
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"),
                      QStringLiteral("HKCU\\Software\\Wine\\X11 Driver"), QStringLiteral("/v"),
                      QStringLiteral("Decorated"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                      QStringLiteral("/d"), QStringLiteral("N"), QStringLiteral("/f")},
                     &output),
             output.constData());
}

QString WineDriver::recordsBelowDriveC() {
    return recordsDir;
}

QString WineDriver::standInPowershell() {
    return windowsPath(standInDir + QStringLiteral("/powershell.exe"));
}

// No file yet reads as no calls. Each line is one entry, and the empty piece after the last line
// end is dropped.
QStringList WineDriver::coreCalls() const {
    QFile file(driveC(recordsDir + QStringLiteral("/core.log")));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString WineDriver::powershellRecords() const {
    return driveC(recordsDir + QStringLiteral("/powershell.jsonl"));
}

QStringList WineDriver::recordFiles() const {
    return {powershellRecords(), driveC(recordsDir + QStringLiteral("/core.log"))};
}

// Does nothing when the test stopped before bootPrefix, as no server of this prefix can be running
// then.
void WineDriver::endSession() {
    if (m_prefixMade) stopWineServer();
}

}  // namespace e2e
