// End-to-end test of the Windows setup program under Wine, as a user and an administrator use
// it: in a throwaway Wine prefix on an Xvfb of its own, the setup program of the windows build's
// package (scripts/package-windows) installs silently; the program folder, the shortcuts, the
// uninstall entry and the executable's version are checked; the installed client runs (the
// test's copy pointed at the development backend, with the fake core and the recording
// powershell, so that it can connect); the setup program runs again over the connected client,
// which must end by its own close path; the uninstaller puts back a proxy a killed client left
// on and removes everything, and with /KEEPDATA leaves the user's settings and log. The
// uninstall entry's command, run as it is stored, waits for the whole removal and tells its
// result. An install into a folder of the user's choice (/D=) is found by the next update and
// never clears the Qt folders of a folder that is not the client's; an uninstall whose restore
// program fails keeps the client's marker and record and says so in its exit code.
//
// Without the windows build (KEVRA_WINDOWS_BUILD_DIR, set by the windows-installer test preset)
// the test has nothing to run and tells ctest so (skipped, exit code 77).

#include "wine_driver.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QTest>
#include <QVariant>
#include <QtEndian>

namespace {

using e2e::waitUntil;

const QString product = QStringLiteral("Кевра VPN");
const QString version = QStringLiteral(KEVRA_VERSION);
const QString uninstallKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KevraVPN");
const QString internetSettingsKey =
    QStringLiteral("HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings");
const QString proxyAddress = QStringLiteral("127.0.0.1:10823");
const QString markerName = QStringLiteral("system-proxy-on");
const QString recordName = QStringLiteral("system-proxy-previous");
/// The setup program's and the uninstaller's exit code when a client's restore program could not
/// put the user's proxy settings back (installer/kevra-vpn.nsi).
constexpr int proxyNotRestoredCode = 3;
/// The setup program's exit code when it could not write a file (a program held it open).
constexpr int filesNotWrittenCode = 5;
/// The list of installed files that the setup program leaves in the program folder.
const QString installedList = QStringLiteral("kevra-installed-files.txt");

/// The setup programs a package holds: the names carry the project's version, and "-nocore"
/// when no core library was packaged.
QStringList setupsIn(const QDir& package) {
    return package.entryList({QStringLiteral("kevra-vpn-%1-setup.exe").arg(version),
                              QStringLiteral("kevra-vpn-%1-nocore-setup.exe").arg(version)},
                             QDir::Files);
}

QByteArray fileContent(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Writes `content` into `path`, its folders made first.
void writeNewFile(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).path());
    e2e::writeFile(path, content);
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
    const auto word = [&](qsizetype offset) {
        return qFromLittleEndian<quint32>(executable.constData() + at + offset);
    };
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
            value.replace(QLatin1String("\\\""), QLatin1String("\""))
                .replace(QLatin1String("\\\\"), QLatin1String("\\"));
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

class E2eWindowsInstallerTest : public e2e::WineDriver {
    Q_OBJECT

public:
    // The setup program waits for a running client up to 20 s itself; it runs even when the
    // interactive one did not show.
    E2eWindowsInstallerTest()
        : WineDriver(
              {.outputFolder = QStringLiteral("output-windows"),
               .evidencePrefix = QStringLiteral("installer-"),
               .startTimeoutMs = 60'000,
               .stepTimeoutMs = 30'000,
               .standAloneSteps =
                   {"silentSetupInstallsForTheUser", "keepDataLeavesTheSupportDirectory",
                    "updateFindsTheChosenFolder", "chosenFolderKeepsItsOwnQtFolders",
                    "failedRestoreKeepsTheUsersSettings", "setupWaitsForAClientWithoutAWindowYet",
                    "setupClosesAnEarlierClientWithoutItsNamedObject", "aFileThatStaysLockedFailsTheSetup",
                    "uninstallStartedInTheProgramFolderRemovesIt", "aFailedRestoreIsFinishedByTheNextClient"},
               .keepRecordsOfTheRun = true},
              {.commandTimeoutMs = 90'000, .ownHome = true}) {}

    /// Nothing to test without the package of a windows build (scripts/package-windows).
    static QString missingPrerequisite() {
        if (windowsBuild().isEmpty() || !QDir(windowsBuild(QStringLiteral("package"))).exists()) {
            return QStringLiteral(
                "no Windows package to install (run scripts/package-windows, then the "
                "windows-installer test preset, which names the build in KEVRA_WINDOWS_BUILD_DIR)");
        }
        return {};
    }

private slots:
    void initTestCase();
    void interactiveSetupShowsItsFirstPage();
    void silentSetupInstallsForTheUser();
    void installedClientConnects();
    void setupOverARunningClientClosesItAndReplacesTheFiles();
    void uninstallerPutsTheProxyBackAndRemovesEverything();
    void keepDataLeavesTheSupportDirectory();
    void updateFindsTheChosenFolder();
    void chosenFolderKeepsItsOwnQtFolders();
    void failedRestoreKeepsTheUsersSettings();
    void setupWaitsForAClientWithoutAWindowYet();
    void setupClosesAnEarlierClientWithoutItsNamedObject();
    void aFileThatStaysLockedFailsTheSetup();
    void uninstallStartedInTheProgramFolderRemovesIt();
    void aFailedRestoreIsFinishedByTheNextClient();

private:
    /// An install whose program folder holds a file of an earlier version (Qt6Core.dll).
    void installAnEarlierVersion();
    /// The test's copy of the client in place of the installed one (the same build, pointed at
    /// the development backend), and the fake core where the real one goes.
    void useTestClient();
    /// Starts the stand-in for an earlier client (tests/e2e/earlier_client.cpp) from
    /// `programBelowDriveC`, holding `heldBelowDriveC` open, with its window or without, and
    /// waits until it holds the file.
    void startFileHolder(QProcess& holder, const QString& programBelowDriveC, const QString& heldBelowDriveC,
                         bool window);
    /// The user's temporary folder (%TEMP%), as this machine names it.
    [[nodiscard]] QString temporaryDir();
    /// The files below `root` that differ from the package's.
    [[nodiscard]] QStringList filesNotFromThePackage(const QString& root) const;
    /// Runs `commandLine` the way a line of a batch file runs (cmd.exe hands the line over as
    /// it is and waits for the program, a windowed one too), and returns its exit code, -1 when
    /// it did not end. The output goes to m_output.
    int runCommandLine(const QString& commandLine);
    /// The same in two halves: starts it in `wine` (false: not plain ASCII, not started), then
    /// waits for its end.
    bool startCommandLine(QProcess& wine, const QString& commandLine);
    int finishCommandLine(QProcess& wine);
    /// The command line of the setup program, silent, with `options`.
    QString setupCommandLine(const QString& options = {});
    /// Runs the setup program silently, `options` after /S (e.g. "/D=<folder>"), with the time
    /// it took; returns its exit code.
    int runSetup(const QString& options = {});
    void installSilently(const QString& options = {});
    /// Runs the uninstall entry's QuietUninstallString exactly as it is stored, `options` after
    /// it, with the time it took; returns its exit code.
    int runQuietUninstall(const QString& options = {});
    /// A machine without the client: none runs, no uninstall entry, none of the folders the
    /// steps install into.
    void startWithoutTheClient();
    [[nodiscard]] QMap<QString, QVariant> exportedKey(const QString& key);
    /// Sets a value of the Internet Settings, as `reg add` takes its type and data.
    void setInternetSetting(const QString& name, const QString& type, const QString& data);
    /// The program folder, below drive C:, as this machine names it and as Windows does.
    [[nodiscard]] QString installBelowDriveC() const {
        return QStringLiteral("users/%1/AppData/Local/Programs/Kevra VPN").arg(wineUser());
    }
    [[nodiscard]] QString installDir() const { return driveC(installBelowDriveC()); }
    [[nodiscard]] QString windowsInstallDir() const { return windowsPath(installBelowDriveC()); }
    [[nodiscard]] QString roamingDir() const {
        return userDir(QStringLiteral("AppData/Roaming/Kevra/KevraVPN"));
    }
    [[nodiscard]] QString localDir() const { return userDir(QStringLiteral("AppData/Local/Kevra/KevraVPN")); }
    /// Folders a user chose with /D=, below drive C: (with spaces, as users' folders have).
    [[nodiscard]] static QString chosenBelowDriveC() { return QStringLiteral("Kevra Chosen/VPN"); }
    [[nodiscard]] static QString ownBelowDriveC() { return QStringLiteral("Kevra Own"); }
    /// The files the setup program installs, relative to the program folder.
    [[nodiscard]] QStringList installedFiles() const;
    [[nodiscard]] QStringList shortcuts() const;
    [[nodiscard]] int endedProxyCalls() const { return int(endedCommands().size()); }

    QString m_setup;
    QString m_stage;
    QString m_signedUninstaller;
    QByteArray m_output;
};

void E2eWindowsInstallerTest::initTestCase() {
    const QDir package(windowsBuild(QStringLiteral("package")));
    const QStringList setups = setupsIn(package);
    QVERIFY2(setups.size() == 1,
             qPrintable(QStringLiteral("no single setup program of version %1 in %2: %3")
                            .arg(version, package.path(), setups.join(QLatin1Char(' ')))));
    m_setup = package.filePath(setups.first());
    const QString base = setups.first().chopped(QStringLiteral("-setup.exe").size());
    QVERIFY2(package.exists(base + QStringLiteral("-win64.zip")), "the portable archive is missing");
    m_stage = package.filePath(QStringLiteral("stage/") + base + QStringLiteral("-win64"));
    m_signedUninstaller = package.filePath(QStringLiteral("uninstall.exe"));
    startWineSession({m_stage + QStringLiteral("/kevra-vpn.exe")});
}

void E2eWindowsInstallerTest::interactiveSetupShowsItsFirstPage() {
    // Started as a user starts it, its welcome page is kept as a picture; then it is ended.
    QProcess setup;
    setup.setProcessEnvironment(wineEnvironment());
    setup.setChildProcessModifier(e2e::dieWithParent);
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
    if (shown) saveScreenshot(QStringLiteral("windows_setup_first_page"), m_x11.windowGeometry(window));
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
    QCOMPARE(filesBelow(installDir()), installedFiles());
    const QByteArray installedExe = fileContent(installDir() + QStringLiteral("/kevra-vpn.exe"));
    QVERIFY(installedExe == fileContent(m_stage + QStringLiteral("/kevra-vpn.exe")));
    QCOMPARE(fileVersion(installedExe), version + QStringLiteral(".0"));
    // A signed package keeps a copy of its signed uninstaller: the installed one is that one.
    if (QFile::exists(m_signedUninstaller)) {
        QVERIFY(fileContent(installDir() + QStringLiteral("/uninstall.exe")) ==
                fileContent(m_signedUninstaller));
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
    // The entry's commands run the program that waits for the uninstaller (and the folder's end).
    const QString uninstaller =
        QLatin1Char('"') + windowsInstallDir() + QStringLiteral("\\kevra-uninstall.exe\"");
    QCOMPARE(entry.value(QStringLiteral("DisplayName")).toString(), product);
    QCOMPARE(entry.value(QStringLiteral("DisplayVersion")).toString(), version);
    QCOMPARE(entry.value(QStringLiteral("Publisher")).toString(), QStringLiteral("Kevra"));
    QCOMPARE(entry.value(QStringLiteral("InstallLocation")).toString(), windowsInstallDir());
    QCOMPARE(entry.value(QStringLiteral("DisplayIcon")).toString(),
             QLatin1Char('"') + windowsInstallDir() + QStringLiteral("\\kevra-vpn.exe\",0"));
    QCOMPARE(entry.value(QStringLiteral("UninstallString")).toString(), uninstaller);
    QCOMPARE(entry.value(QStringLiteral("QuietUninstallString")).toString(),
             uninstaller + QStringLiteral(" /S"));
    // The estimated size is the installed folder's, in KiB (the uninstaller aside).
    qint64 bytes = 0;
    for (const QString& file : filesBelow(m_stage))
        bytes += QFileInfo(m_stage + QLatin1Char('/') + file).size();
    QCOMPARE(entry.value(QStringLiteral("EstimatedSize")).toLongLong(), (bytes + 1023) / 1024);
    qInfo("installed size: %.1f MiB; setup program: %.1f MiB", bytes / 1048576.0,
          QFileInfo(m_setup).size() / 1048576.0);
}

void E2eWindowsInstallerTest::useTestClient() {
    const QString install = installDir();
    QVERIFY(QFile::remove(install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("tests/e2e/client/kevra-vpn.exe")),
                        install + QStringLiteral("/kevra-vpn.exe")));
    QFile::remove(install + QStringLiteral("/libcore.dll"));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("bin/libfake_core.dll")),
                        install + QStringLiteral("/libcore.dll")));
}

void E2eWindowsInstallerTest::installedClientConnects() {
    useTestClient();
    if (QTest::currentTestFailed()) return;
    startWineClient(installBelowDriveC());
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    saveScreenshot(QStringLiteral("windows_installed_client"), windowOf(m_client));

    E2E_VERIFY(press(disconnectedColor, connectedColor));
    QVERIFY(waitUntil([&] { return endedProxyCalls() >= 2; }, stepTimeoutMs));
    QVERIFY(QFile::exists(roamingDir() + QStringLiteral("/config.json")));
}

void E2eWindowsInstallerTest::setupOverARunningClientClosesItAndReplacesTheFiles() {
    QVERIFY(m_client.isRunning());
    installSilently();
    if (QTest::currentTestFailed()) return;

    // The setup program waited for the client to end, which it did by its close path: the
    // tunnel down, the proxy switched off, exit code 0.
    QVERIFY2(waitUntil([&] { return m_client.hasEnded(); }, 5'000),
             "the client still runs after the setup program ended");
    QCOMPARE(m_client.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.process().exitCode(), 0);
    QVERIFY2(m_client.log().contains("Closing: the core is stopped and the system proxy is off"),
             qPrintable(m_client.lastLines(5)));
    QCOMPARE(endedProxyCalls(), 3);

    // The new files are in place; the user's settings were left alone.
    QVERIFY(fileContent(installDir() + QStringLiteral("/kevra-vpn.exe")) ==
            fileContent(m_stage + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::exists(roamingDir() + QStringLiteral("/config.json")));
}

void E2eWindowsInstallerTest::uninstallerPutsTheProxyBackAndRemovesEverything() {
    // The installed client runs again.
    startWineClient(installBelowDriveC());
    if (QTest::currentTestFailed()) return;
    QVERIFY2(
        waitUntil([&] { return !windowOf(m_client).isEmpty() || !m_client.isRunning(); }, startTimeoutMs),
        qPrintable(QStringLiteral("the client's window never showed; its last lines:\n") +
                   m_client.lastLines(5)));
    QVERIFY2(m_client.isRunning(), m_client.log().constData());

    // A client killed while connected leaves its marker and the proxy pointing at its port.
    QVERIFY(QDir().mkpath(localDir()));
    e2e::writeFile(localDir() + QStringLiteral("/system-proxy-on"), QByteArray());
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), internetSettingsKey, QStringLiteral("/v"),
                      QStringLiteral("ProxyServer"), QStringLiteral("/t"), QStringLiteral("REG_SZ"),
                      QStringLiteral("/d"), proxyAddress, QStringLiteral("/f")},
                     &output),
             output.constData());
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), internetSettingsKey, QStringLiteral("/v"),
                      QStringLiteral("ProxyEnable"), QStringLiteral("/t"), QStringLiteral("REG_DWORD"),
                      QStringLiteral("/d"), QStringLiteral("1"), QStringLiteral("/f")},
                     &output),
             output.constData());

    // Run as the entry stores it, the command ends only once everything is done.
    QCOMPARE(runQuietUninstall(), 0);
    QVERIFY2(!QDir(installDir()).exists(), qPrintable(QStringLiteral("the program folder is still there: ") +
                                                      filesBelow(installDir()).join(u' ')));
    QVERIFY2(waitUntil([&] { return m_client.hasEnded(); }, 5'000),
             "the client still runs after the uninstaller");
    QCOMPARE(m_client.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.process().exitCode(), 0);

    QCOMPARE(exportedKey(internetSettingsKey).value(QStringLiteral("ProxyEnable")).toUInt(), 0u);
    QCOMPARE(shortcuts(), QStringList());
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
    QVERIFY2(!QDir(roamingDir()).exists(), "the roaming support directory is left");
    QVERIFY2(!QDir(localDir()).exists(), "the local support directory is left");
}

void E2eWindowsInstallerTest::keepDataLeavesTheSupportDirectory() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    installSilently();
    if (QTest::currentTestFailed()) return;
    QVERIFY(QDir().mkpath(roamingDir()) && QDir().mkpath(localDir()));
    e2e::writeFile(roamingDir() + QStringLiteral("/config.json"), "{}");
    e2e::writeFile(roamingDir() + QStringLiteral("/kevra-vpn.log"), "a line\n");
    e2e::writeFile(localDir() + QStringLiteral("/instance.lock"), QByteArray());

    // The entry's command with an option after it: it too ends only once the folder has gone.
    QCOMPARE(runQuietUninstall(QStringLiteral("/KEEPDATA")), 0);
    QVERIFY(!QDir(installDir()).exists());
    QCOMPARE(shortcuts(), QStringList());
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
    QCOMPARE(fileContent(roamingDir() + QStringLiteral("/config.json")), QByteArray("{}"));
    QVERIFY(QFile::exists(roamingDir() + QStringLiteral("/kevra-vpn.log")));
    QVERIFY(QFile::exists(localDir() + QStringLiteral("/instance.lock")));
}

void E2eWindowsInstallerTest::updateFindsTheChosenFolder() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    const QString chosen = driveC(chosenBelowDriveC());
    installSilently(QStringLiteral("/D=") + windowsPath(chosenBelowDriveC()));
    if (QTest::currentTestFailed()) return;
    QCOMPARE(filesBelow(chosen), installedFiles());
    QVERIFY(!QDir(installDir()).exists());
    // Modules and plugins an older version installed (its list names them) go with the update;
    // the user's own files in the same folders stay.
    writeNewFile(chosen + QStringLiteral("/qml/LeftOver/qmldir"), "module LeftOver\n");
    writeNewFile(chosen + QStringLiteral("/plugins/platforms/left-over.dll"), "old");
    QFile list(chosen + u'/' + installedList);
    QVERIFY(list.open(QIODevice::Append));
    list.write(
        "F qml\\LeftOver\\qmldir\r\nD qml\\LeftOver\r\nF plugins\\platforms\\left-over.dll\r\n"
        // A list is never taken outside the program folder.
        "F ..\\outside.txt\r\n");
    list.close();
    writeNewFile(chosen + QStringLiteral("/qml/mine.qml"), "the user's");
    writeNewFile(chosen + QStringLiteral("/plugins/mine.txt"), "the user's");
    writeNewFile(driveC(QStringLiteral("Kevra Chosen/outside.txt")), "the user's");

    // The next update, without /D=, goes where the client is: still one copy, and the entry
    // names its folder.
    installSilently();
    if (QTest::currentTestFailed()) return;
    QStringList expected = installedFiles()
                           << QStringLiteral("plugins/mine.txt") << QStringLiteral("qml/mine.qml");
    expected.sort();
    QCOMPARE(filesBelow(chosen), expected);
    QCOMPARE(filesNotFromThePackage(chosen), QStringList());
    QVERIFY(QFile::exists(driveC(QStringLiteral("Kevra Chosen/outside.txt"))));
    // The client runs from it: its first frame is drawn.
    startWineClient(chosenBelowDriveC());
    if (QTest::currentTestFailed()) return;
    QVERIFY2(waitUntil([&] { return m_client.log().contains("Drawing with"); }, startTimeoutMs),
             qPrintable(m_client.lastLines()));
    m_client.kill();
    QVERIFY(waitUntil([&] { return m_client.hasEnded(); }, stepTimeoutMs));
    QVERIFY2(!QDir(installDir()).exists(),
             qPrintable(QStringLiteral("a second copy in the default folder: ") +
                        filesBelow(installDir()).join(u' ')));
    const QMap<QString, QVariant> entry = exportedKey(uninstallKey);
    QCOMPARE(entry.value(QStringLiteral("InstallLocation")).toString(), windowsPath(chosenBelowDriveC()));
    QCOMPARE(
        entry.value(QStringLiteral("QuietUninstallString")).toString(),
        QLatin1Char('"') + windowsPath(chosenBelowDriveC()) + QStringLiteral("\\kevra-uninstall.exe\" /S"));

    QCOMPARE(runQuietUninstall(), 0);
    // Only the user's files are left of it.
    QCOMPARE(filesBelow(chosen),
             (QStringList{QStringLiteral("plugins/mine.txt"), QStringLiteral("qml/mine.qml")}));
    QVERIFY(QDir(chosen).removeRecursively());
    QVERIFY(QFile::remove(driveC(QStringLiteral("Kevra Chosen/outside.txt"))));
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
}

void E2eWindowsInstallerTest::chosenFolderKeepsItsOwnQtFolders() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    // An existing folder of the user's, which happens to have folders named like Qt's.
    const QString own = driveC(ownBelowDriveC());
    const QStringList usersFiles{QStringLiteral("notes.txt"), QStringLiteral("plugins/mine.txt"),
                                 QStringLiteral("qml/mine.qml")};
    for (const QString& file : usersFiles) writeNewFile(own + u'/' + file, "the user's");
    installSilently(QStringLiteral("/D=") + windowsPath(ownBelowDriveC()));
    if (QTest::currentTestFailed()) return;
    QStringList expected = installedFiles() + usersFiles;
    expected.sort();
    QCOMPARE(filesBelow(own), expected);

    // The uninstaller removes exactly what it installed.
    QCOMPARE(runQuietUninstall(), 0);
    QCOMPARE(filesBelow(own), usersFiles);
}

void E2eWindowsInstallerTest::failedRestoreKeepsTheUsersSettings() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    installSilently();
    if (QTest::currentTestFailed()) return;
    // A client killed while connected: its marker, its record of the user's own settings, and
    // the proxy on at its port, switched on where no ProxyEnable existed before (PowerShell
    // then writes a text). The restore program is damaged and does not run at all.
    QVERIFY(QDir().mkpath(localDir()) && QDir().mkpath(roamingDir()));
    const QByteArray record("the user's own proxy settings\n");
    writeNewFile(localDir() + u'/' + markerName, QByteArray());
    writeNewFile(localDir() + u'/' + recordName, record);
    writeNewFile(localDir() + QStringLiteral("/instance.lock"), QByteArray());
    writeNewFile(roamingDir() + QStringLiteral("/config.json"), "{}");
    writeNewFile(installDir() + QStringLiteral("/kevra-proxy-restore.exe"), "not a program");
    setInternetSetting(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), proxyAddress);
    setInternetSetting(QStringLiteral("ProxyEnable"), QStringLiteral("REG_SZ"), QStringLiteral("1"));
    if (QTest::currentTestFailed()) return;

    QCOMPARE(runQuietUninstall(), proxyNotRestoredCode);
    // The proxy no longer points at a port nobody listens on.
    QCOMPARE(exportedKey(internetSettingsKey).value(QStringLiteral("ProxyEnable")), QVariant(0u));
    // Only the client can put the user's settings back: its marker and record stay together,
    // and everything else is gone.
    QCOMPARE(filesBelow(localDir()), (QStringList{markerName, recordName}));
    QCOMPARE(fileContent(localDir() + u'/' + recordName), record);
    QVERIFY2(!QDir(roamingDir()).exists(), "the roaming support directory is left");
    QVERIFY(!QDir(installDir()).exists());
    QCOMPARE(shortcuts(), QStringList());
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
}

void E2eWindowsInstallerTest::setupWaitsForAClientWithoutAWindowYet() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    installSilently();
    if (QTest::currentTestFailed()) return;
    const QString install = installDir();
    QVERIFY(QFile::remove(install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("tests/e2e/client/kevra-vpn.exe")),
                        install + QStringLiteral("/kevra-vpn.exe")));

    // A copy of the client with no window yet: it waits for the single-instance lock, which a
    // live process holds without answering (a first copy still closing looks the same). The
    // holder runs from a folder of its own, with the Qt and runtime libraries it needs.
    const QString holderBelowDriveC = recordsBelowDriveC() + QStringLiteral("/lock-holder");
    QVERIFY(QDir().mkpath(driveC(holderBelowDriveC)) && QDir().mkpath(localDir()));
    for (const QString& library : QDir(m_stage).entryList({QStringLiteral("*.dll")}, QDir::Files)) {
        if (library.startsWith(QLatin1String("lib")) || library == QLatin1String("Qt6Core.dll")) {
            QFile::copy(m_stage + u'/' + library, driveC(holderBelowDriveC + u'/' + library));
        }
    }
    QFile::copy(windowsBuild(QStringLiteral("tests/e2e/client/kevra-lock-holder.exe")),
                driveC(holderBelowDriveC + QStringLiteral("/kevra-lock-holder.exe")));
    QProcess holder;
    holder.setProcessEnvironment(wineEnvironment());
    holder.setChildProcessModifier(e2e::dieWithParent);
    holder.start(
        QStringLiteral("wine"),
        {windowsPath(holderBelowDriveC + QStringLiteral("/kevra-lock-holder.exe")),
         windowsPath(QStringLiteral("users/%1/AppData/Local/Kevra/KevraVPN/instance.lock").arg(wineUser()))});
    QVERIFY2(waitUntil([&] { return holder.readAllStandardOutput().contains("holding"); }, stepTimeoutMs),
             holder.readAllStandardError().constData());
    startWineClient(installBelowDriveC());
    if (QTest::currentTestFailed()) return;
    const bool waiting = waitUntil(
        [&] { return m_client.log().contains("does not answer; waiting for it") || m_client.hasEnded(); },
        startTimeoutMs);
    QVERIFY2(waiting && m_client.isRunning(), qPrintable(m_client.lastLines()));

    // The setup program starts while that copy has no window; then the lock comes free and the
    // copy goes on to show its window. The setup program must wait for it and close it before it
    // touches a file, rather than replace the files under a starting client.
    QProcess setup;
    QVERIFY(startCommandLine(setup, setupCommandLine()));
    holder.kill();
    holder.waitForFinished(10'000);
    const int code = finishCommandLine(setup);
    QVERIFY2(code == 0, qPrintable(QStringLiteral("exit code %1: ").arg(code) + QString::fromUtf8(m_output)));
    QVERIFY2(waitUntil([&] { return m_client.hasEnded(); }, 5'000),
             qPrintable(QStringLiteral("the client still runs after the setup program ended:\n") +
                        m_client.lastLines()));
    QCOMPARE(m_client.process().exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_client.process().exitCode(), 0);
    QVERIFY(fileContent(install + QStringLiteral("/kevra-vpn.exe")) ==
            fileContent(m_stage + QStringLiteral("/kevra-vpn.exe")));

    QCOMPARE(runQuietUninstall(), 0);
    QVERIFY(!QDir(install).exists());
}

void E2eWindowsInstallerTest::installAnEarlierVersion() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    installSilently();
    if (QTest::currentTestFailed()) return;
    writeNewFile(installDir() + QStringLiteral("/Qt6Core.dll"), "the earlier version's");
}

void E2eWindowsInstallerTest::setupClosesAnEarlierClientWithoutItsNamedObject() {
    // An earlier version in the folder: files of its own, and its client running, connected,
    // holding one of them open, but with no named object (it did not make one yet).
    installAnEarlierVersion();
    if (QTest::currentTestFailed()) return;
    const QString install = installDir();
    QVERIFY(QFile::remove(install + QStringLiteral("/kevra-vpn.exe")));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("tests/e2e/client/kevra-earlier-client.exe")),
                        install + QStringLiteral("/kevra-vpn.exe")));
    QProcess earlier;
    startFileHolder(earlier, installBelowDriveC() + QStringLiteral("/kevra-vpn.exe"),
                    installBelowDriveC() + QStringLiteral("/Qt6Core.dll"), true);
    if (QTest::currentTestFailed()) return;

    // The setup program finds it by its window, closes it before touching a file, and every file
    // is the new one.
    const int code = runSetup();
    QVERIFY2(code == 0, qPrintable(QStringLiteral("exit code %1: ").arg(code) + QString::fromUtf8(m_output)));
    QVERIFY2(waitUntil([&] { return earlier.state() == QProcess::NotRunning; }, 5'000),
             "the earlier client still runs");
    QCOMPARE(filesNotFromThePackage(install), QStringList());
    QCOMPARE(runQuietUninstall(), 0);
}

void E2eWindowsInstallerTest::aFileThatStaysLockedFailsTheSetup() {
    installAnEarlierVersion();
    if (QTest::currentTestFailed()) return;
    const QString install = installDir();
    // Another program (no client, no window) holds it open and does not let go.
    const QString holderBelowDriveC = recordsBelowDriveC() + QStringLiteral("/kevra-file-holder.exe");
    QFile::remove(driveC(holderBelowDriveC));
    QVERIFY(QFile::copy(windowsBuild(QStringLiteral("tests/e2e/client/kevra-earlier-client.exe")),
                        driveC(holderBelowDriveC)));
    QProcess holder;
    startFileHolder(holder, holderBelowDriveC, installBelowDriveC() + QStringLiteral("/Qt6Core.dll"), false);
    if (QTest::currentTestFailed()) return;

    // A silent setup cannot write it: it says so in its exit code and names the file in its log,
    // rather than report success over a mix of two versions.
    const int code = runSetup();
    holder.kill();
    holder.waitForFinished(10'000);
    QCOMPARE(code, filesNotWrittenCode);
    QCOMPARE(filesNotFromThePackage(install), QStringList{QStringLiteral("Qt6Core.dll")});
    auto decode = QStringDecoder(QStringDecoder::Utf16);
    const QString log = decode(fileContent(temporaryDir() + QStringLiteral("/kevra-vpn-setup.log")));
    QVERIFY2(log.contains(QStringLiteral("Could not write ") + windowsInstallDir() +
                          QStringLiteral("\\Qt6Core.dll")),
             qPrintable(log));

    // With the file free, the next setup completes it.
    installSilently();
    if (QTest::currentTestFailed()) return;
    QCOMPARE(filesNotFromThePackage(install), QStringList());
    QCOMPARE(runQuietUninstall(), 0);
}

void E2eWindowsInstallerTest::uninstallStartedInTheProgramFolderRemovesIt() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    installSilently();
    if (QTest::currentTestFailed()) return;
    // As a double-click in Explorer starts it: with the program folder as its working folder
    // (and nothing else holding that folder, as a command interpreter started there would).
    QProcess launcher;
    launcher.setProcessEnvironment(wineEnvironment());
    launcher.setChildProcessModifier(e2e::dieWithParent);
    launcher.setWorkingDirectory(installDir());
    launcher.start(
        QStringLiteral("wine"),
        {windowsPath(installBelowDriveC() + QStringLiteral("/kevra-uninstall.exe")), QStringLiteral("/S")});
    QVERIFY2(launcher.waitForFinished(wineCommandTimeoutMs), "the uninstall did not end");
    QCOMPARE(launcher.exitCode(), 0);
    QVERIFY2(!QDir(installDir()).exists(), qPrintable(filesBelow(installDir()).join(u' ')));
    QVERIFY(!runWine({QStringLiteral("reg"), QStringLiteral("query"), uninstallKey}));
}

void E2eWindowsInstallerTest::aFailedRestoreIsFinishedByTheNextClient() {
    startWithoutTheClient();
    if (QTest::currentTestFailed()) return;
    installSilently();
    if (QTest::currentTestFailed()) return;
    useTestClient();
    if (QTest::currentTestFailed()) return;
    // The user's own proxy, switched on.
    setInternetSetting(QStringLiteral("ProxyEnable"), QStringLiteral("REG_DWORD"), QStringLiteral("1"));
    setInternetSetting(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"),
                       QStringLiteral("corp.example:8080"));
    if (QTest::currentTestFailed()) return;

    // Connected (the test's PowerShell only records, so the values its commands write are put in
    // place as they would be), then killed.
    startWineClient(installBelowDriveC());
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    const int callsBefore = endedProxyCalls();
    E2E_VERIFY(press(disconnectedColor, connectedColor));
    QVERIFY(waitUntil([&] { return endedProxyCalls() >= callsBefore + 2; }, stepTimeoutMs));
    setInternetSetting(QStringLiteral("ProxyServer"), QStringLiteral("REG_SZ"), proxyAddress);
    setInternetSetting(QStringLiteral("ProxyEnable"), QStringLiteral("REG_SZ"), QStringLiteral("1"));
    m_client.kill();
    QVERIFY(waitUntil([&] { return m_client.hasEnded(); }, stepTimeoutMs));

    // The restore program fails: the uninstaller switches the proxy off itself and keeps the
    // marker and the record, saying so.
    writeNewFile(installDir() + QStringLiteral("/kevra-proxy-restore.exe"), "not a program");
    QCOMPARE(runQuietUninstall(), proxyNotRestoredCode);
    QCOMPARE(exportedKey(internetSettingsKey).value(QStringLiteral("ProxyEnable")), QVariant(0u));

    // Installed again and started: the user's proxy is back, switched on, as it was.
    installSilently();
    if (QTest::currentTestFailed()) return;
    useTestClient();
    if (QTest::currentTestFailed()) return;
    startWineClient(installBelowDriveC());
    if (QTest::currentTestFailed()) return;
    E2E_VERIFY(waitForHomeTab(m_client));
    const auto usersProxyBack = [&] {
        const QMap<QString, QVariant> settings = exportedKey(internetSettingsKey);
        return settings.value(QStringLiteral("ProxyEnable")) == QVariant(1u) &&
               settings.value(QStringLiteral("ProxyServer")) == QVariant(QStringLiteral("corp.example:8080"));
    };
    QVERIFY2(waitUntil(usersProxyBack, stepTimeoutMs), qPrintable(m_client.lastLines()));
    E2E_VERIFY(closeWindow(m_client));
    QCOMPARE(runQuietUninstall(), 0);
}

void E2eWindowsInstallerTest::startFileHolder(QProcess& holder, const QString& programBelowDriveC,
                                              const QString& heldBelowDriveC, bool window) {
    holder.setProcessEnvironment(wineEnvironment());
    holder.setChildProcessModifier(e2e::dieWithParent);
    QStringList arguments{windowsPath(programBelowDriveC), windowsPath(heldBelowDriveC)};
    if (!window) arguments << QStringLiteral("--no-window");
    holder.start(QStringLiteral("wine"), arguments);
    QVERIFY2(waitUntil([&] { return holder.readAllStandardOutput().contains("holding"); }, stepTimeoutMs),
             holder.readAllStandardError().constData());
}

QString E2eWindowsInstallerTest::temporaryDir() {
    QByteArray output;
    if (!runWine({QStringLiteral("cmd"), QStringLiteral("/c"), QStringLiteral("echo %TEMP%")}, &output))
        return {};
    QString path = QString::fromLocal8Bit(output).trimmed();
    // "C:\users\<user>\AppData\Local\Temp"
    if (!path.startsWith(QLatin1String("C:\\"), Qt::CaseInsensitive)) return {};
    return driveC(path.mid(3).replace(u'\\', u'/'));
}

QStringList E2eWindowsInstallerTest::filesNotFromThePackage(const QString& root) const {
    QStringList differing;
    for (const QString& file : filesBelow(m_stage)) {
        if (fileContent(root + u'/' + file) != fileContent(m_stage + u'/' + file)) differing << file;
    }
    return differing;
}

bool E2eWindowsInstallerTest::startCommandLine(QProcess& wine, const QString& commandLine) {
    m_output.clear();
    // The batch file is read in the console's code page: the lines here are plain ASCII.
    for (const QChar c : commandLine) {
        if (c.unicode() > 127) {
            m_output = "not ASCII: " + commandLine.toUtf8();
            return false;
        }
    }
    const QString batch = recordsBelowDriveC() + QStringLiteral("/command.cmd");
    e2e::writeFile(driveC(batch), "@" + commandLine.toLatin1() + "\r\n@exit /b %ERRORLEVEL%\r\n");
    wine.setProcessEnvironment(wineEnvironment());
    wine.setChildProcessModifier(e2e::dieWithParent);
    wine.setProcessChannelMode(QProcess::MergedChannels);
    wine.start(QStringLiteral("wine"), {QStringLiteral("cmd"), QStringLiteral("/c"), windowsPath(batch)});
    return true;
}

int E2eWindowsInstallerTest::finishCommandLine(QProcess& wine) {
    if (!wine.waitForFinished(wineCommandTimeoutMs)) {
        wine.kill();
        wine.waitForFinished(5'000);
        m_output = "timed out: " + wine.arguments().join(u' ').toUtf8();
        return -1;
    }
    m_output = wine.readAll();
    return wine.exitStatus() == QProcess::NormalExit ? wine.exitCode() : -1;
}

int E2eWindowsInstallerTest::runCommandLine(const QString& commandLine) {
    for (int attempt = 1;; ++attempt) {
        QProcess wine;
        const int code = startCommandLine(wine, commandLine) ? finishCommandLine(wine) : -1;
        if (code == 0 || attempt > 1 || !wineCouldNotStart(m_output)) return code;
        qInfo("wine could not start %s; trying once more", qPrintable(commandLine));
    }
}

QString E2eWindowsInstallerTest::setupCommandLine(const QString& options) {
    // Run from drive C, by its Windows name, as a user runs it.
    const QString setup = recordsBelowDriveC() + u'/' + QFileInfo(m_setup).fileName();
    if (!QFile::exists(driveC(setup))) QFile::copy(m_setup, driveC(setup));
    QString commandLine = QLatin1Char('"') + windowsPath(setup) + QStringLiteral("\" /S");
    if (!options.isEmpty()) commandLine += u' ' + options;
    return commandLine;
}

int E2eWindowsInstallerTest::runSetup(const QString& options) {
    QElapsedTimer timer;
    timer.start();
    const int code = runCommandLine(setupCommandLine(options));
    qInfo("silent install %s: %.1f s, exit code %d", qPrintable(options), timer.elapsed() / 1000.0, code);
    return code;
}

void E2eWindowsInstallerTest::installSilently(const QString& options) {
    const int code = runSetup(options);
    QVERIFY2(code == 0, qPrintable(QStringLiteral("the silent setup failed (exit code %1): ").arg(code) +
                                   QString::fromUtf8(m_output)));
}

int E2eWindowsInstallerTest::runQuietUninstall(const QString& options) {
    const QString stored = exportedKey(uninstallKey).value(QStringLiteral("QuietUninstallString")).toString();
    if (stored.isEmpty()) {
        qWarning("the uninstall entry has no QuietUninstallString");
        return -1;
    }
    QElapsedTimer timer;
    timer.start();
    const int code = runCommandLine(options.isEmpty() ? stored : stored + u' ' + options);
    qInfo("silent uninstall %s: %.1f s, exit code %d", qPrintable(options), timer.elapsed() / 1000.0, code);
    return code;
}

void E2eWindowsInstallerTest::startWithoutTheClient() {
    m_client.kill();
    runWine({QStringLiteral("reg"), QStringLiteral("delete"), uninstallKey, QStringLiteral("/f")});
    for (const QString& folder : {installDir(), driveC(chosenBelowDriveC()), driveC(ownBelowDriveC())}) {
        QVERIFY2(QDir(folder).removeRecursively(), qPrintable(folder));
    }
}

void E2eWindowsInstallerTest::setInternetSetting(const QString& name, const QString& type,
                                                 const QString& data) {
    QByteArray output;
    QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("add"), internetSettingsKey, QStringLiteral("/v"),
                      name, QStringLiteral("/t"), type, QStringLiteral("/d"), data, QStringLiteral("/f")},
                     &output),
             output.constData());
}

QMap<QString, QVariant> E2eWindowsInstallerTest::exportedKey(const QString& key) {
    const QString file = recordsBelowDriveC() + QStringLiteral("/exported.reg");
    QFile::remove(driveC(file));
    QByteArray output;
    [&] {
        QVERIFY2(runWine({QStringLiteral("reg"), QStringLiteral("export"), key, windowsPath(file),
                          QStringLiteral("/y")},
                         &output),
                 output.constData());
    }();
    return registryValues(fileContent(driveC(file)));
}

QStringList E2eWindowsInstallerTest::installedFiles() const {
    QStringList files = filesBelow(m_stage);
    files << QStringLiteral("uninstall.exe") << installedList;
    files.sort();
    return files;
}

QStringList E2eWindowsInstallerTest::shortcuts() const {
    QStringList found;
    for (const QString& link :
         {userDir(QStringLiteral("AppData/Roaming/Microsoft/Windows/Start Menu/Programs/")),
          userDir(QStringLiteral("Desktop/"))}) {
        if (QFile::exists(link + product + QStringLiteral(".lnk")))
            found << link + product + QStringLiteral(".lnk");
    }
    return found;
}

KEVRA_E2E_MAIN(E2eWindowsInstallerTest)
#include "tst_e2e_windows_installer.moc"
