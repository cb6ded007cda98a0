#pragma once

#include "e2e_driver.h"

#include <QByteArray>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The base of the tests that drive the Windows client (and its setup program) under Wine from
// here: a throwaway Wine prefix on the test's own X server, booted without a display, reporting
// Windows 10 with the machine values below, the stand-in PowerShell where the system's own lies
// (the client runs it by that full path, never by a search), and the parts of a build of the
// windows preset named by KEVRA_WINDOWS_BUILD_DIR (scripts/test-windows-client).
//
// Wine renders Qt Quick only through OpenGL with the basic render loop (Direct3D 11 shows the
// background alone, and the threaded loop keeps the process alive after it quits). It does not
// pass QT_* variables to Windows programs, but QSG_* ones, so the client's environment sets those.
namespace e2e {

/// The machine values seeded into the prefix's registry. Like many Windows installations (usage
/// telemetry switched off, some images), the prefix has no telemetry machine id (SQMClient): the
/// client knows the machine by its installation GUID, which every Windows has.
namespace wine_machine {
inline const QString machineGuid = QStringLiteral("a1b2c3d4-e5f6-4789-abcd-0123456789ab");
inline const QString productName = QStringLiteral("Windows 10 Pro");
inline const QString releaseId = QStringLiteral("22H2");
}  // namespace wine_machine

class WineDriver : public Driver {
    Q_OBJECT

public:
    struct WineSettings {
        /// The longest a Wine command (wineboot, reg, a setup program) may take.
        int commandTimeoutMs = 120'000;
        /// Whether Wine gets a Unix home of the test's own: Wine links the user's Desktop (and
        /// Documents, ...) to folders of the Unix home, so that a desktop shortcut stays out of
        /// the real one.
        bool ownHome = false;
    };

    /// Without a build of the windows preset named by KEVRA_WINDOWS_BUILD_DIR there is nothing
    /// to run: what to do about it.
    static QString missingPrerequisite();

protected:
    WineDriver(Settings settings, WineSettings wine);

    /// The build of the windows preset (KEVRA_WINDOWS_BUILD_DIR), and a file of it.
    [[nodiscard]] static QString windowsBuild(const QString& below = {});
    /// The start of a run: the parts of the windows build the test needs (the client's copy
    /// pointed at the development backend, the fake core, the stand-in PowerShell, and
    /// `moreFiles`), startSession(), the backend on the windows build's port, and a fresh prefix
    /// with the stand-in PowerShell in place. Checks as it goes.
    void startWineSession(const QStringList& moreFiles);

    /// Below the prefix's drive C:, as this machine names it and as Windows does.
    [[nodiscard]] QString driveC(const QString& belowDriveC = {}) const;
    [[nodiscard]] static QString windowsPath(const QString& belowDriveC);
    /// Below the Wine user's folder (C:\users\<user>), as this machine names it.
    [[nodiscard]] QString userDir(const QString& below) const;
    [[nodiscard]] QString wineUser() const { return m_wineUser; }

    [[nodiscard]] QProcessEnvironment wineEnvironment() const;
    /// The client's environment: the feature-flag request fails at once (a closed local port),
    /// Qt Quick draws as it can under Wine, the stand-ins write their records to the records
    /// folder.
    [[nodiscard]] QProcessEnvironment clientEnvironment() const;
    /// Runs `wine` with `arguments` to its end; whether it succeeded, with its output. Tried a
    /// second time when Wine could not start the program (wineCouldNotStart).
    bool runWine(const QStringList& arguments, QByteArray* output = nullptr);
    /// Whether a failed command's `output` is Wine reporting that it could not start a program
    /// at all ("Internal error", e.g. from cmd's "ShellExecuteEx failed"). It happens now and
    /// then under load, nothing of the program ran, and a second try starts it.
    [[nodiscard]] static bool wineCouldNotStart(const QByteArray& output);
    /// Ends the prefix's wineserver and whatever still runs in it, and waits for that.
    bool stopWineServer();
    /// Starts the client installed in `installBelowDriveC` as `m_client`, from its folder.
    void startWineClient(const QString& installBelowDriveC);
    /// Starts the client installed in `installBelowDriveC` as `copy`, from its folder.
    void startWineCopy(ClientProcess& copy, const QString& installBelowDriveC);
    /// Sets how many pixels an inch Windows reports (96 is 100 %, 120 is 125 %, 144 is 150 %)
    /// and lets Wine draw the windows' frames itself, so that a frame lies inside the X window
    /// and can be measured. Takes effect for programs started after the prefix's next start.
    void setScreenScale(int dotsPerInch);

    /// The folder the stand-ins write their records to, below drive C:; tests may keep files of
    /// their own there.
    [[nodiscard]] static QString recordsBelowDriveC();
    /// The path of the stand-in PowerShell, as Windows names it.
    [[nodiscard]] static QString standInPowershell();
    /// Puts `program` (a file of this machine) where the system's PowerShell lies, in place of
    /// the recording stand-in.
    void placeStandInPowershell(const QString& program);
    /// Where the client tests install the client, below drive C: (the setup program's folder).
    [[nodiscard]] static QString clientInstallDir() { return QStringLiteral("Program Files/Kevra VPN"); }
    /// Lays the windows build's deployed folder out at clientInstallDir() as the setup program
    /// would, with the test's copy of the client in place of the executable and the fake core
    /// where the real one goes. Checks as it goes.
    void installTestClient();
    /// The values of the registry key `key` (as `reg` names it), by name, each "type data" as
    /// `reg query` shows it (a DWORD as 0x..., binary data as hex digits); nothing when the key
    /// does not exist.
    [[nodiscard]] QMap<QString, QString> queryRegistry(const QString& key);
    /// What the fake core was asked, one call a line.
    [[nodiscard]] QStringList coreCalls() const;

    [[nodiscard]] QString powershellRecords() const override;
    [[nodiscard]] QStringList recordFiles() const override;
    void endSession() override;

    const int wineCommandTimeoutMs;

private:
    /// A fresh prefix (set up without a display: nothing of it may show on the screen) with the
    /// machine values; its processes end before the client starts.
    void bootPrefix();

    const WineSettings m_wine;
    quint16 m_backendPort = 0;
    QString m_wineUser;
    bool m_prefixMade = false;
};

}  // namespace e2e
