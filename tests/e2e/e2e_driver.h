#pragma once

#include "e2e_support.h"
#include "x11_session.h"

#include <QByteArray>
#include <QColor>
#include <QGuiApplication>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>
#include <vector>

// The base of every end-to-end test: one test function a step, run by QTest in the order they
// are declared. It owns what a run needs (a work folder, its own X server, the development
// backend, the copies of the client), skips the steps after a failed one when each step builds
// on the one before, keeps a screenshot and the records of a failed step, and knows how to
// find and press the client's power button, in the colours the client itself draws it with,
// within the test's bounds of time.
namespace e2e {

/// What ctest takes for a skipped test (each end-to-end test's SKIP_RETURN_CODE).
constexpr int skipExitCode = 77;
/// The power button's inner disc, in pixels.
constexpr int innerDiscDiameter = 120;
/// Where the client's core listens.
constexpr quint16 corePort = 10823;

/// Checks a step helper that answers with what went wrong (empty when nothing did).
#define E2E_VERIFY(stepHelper)                              \
    do {                                                    \
        const QString failure_ = (stepHelper);              \
        QVERIFY2(failure_.isEmpty(), qPrintable(failure_)); \
    } while (false)

class Driver : public QObject {
    Q_OBJECT

public:
    /// How the steps of a test relate.
    enum class Steps {
        /// Each builds on the ones before: after a failure the rest are skipped.
        Chained,
        /// Each stands alone and starts its own client, which ends with it.
        Independent,
    };

    struct Settings {
        /// The folder below the build's tests/e2e that the screenshots and records go to.
        QString outputFolder{};
        /// Put before the names of the files kept there: tests share the folder.
        QString evidencePrefix{};
        /// The longest wait for the client's home tab after a start, and for what one action
        /// of a step brings about.
        int startTimeoutMs = 45'000;
        int stepTimeoutMs = 15'000;
        Steps steps = Steps::Chained;
        /// Chained steps that need nothing of the ones before and run even after a failure.
        QList<QByteArray> standAloneSteps{};
        /// Whether the records of the whole run are kept, whatever its outcome ("last-run").
        bool keepRecordsOfTheRun = false;
    };

    /// What the test lacks to run at all, or empty: it is then reported skipped. The tests that
    /// need more than this build hide it with their own.
    static QString missingPrerequisite() { return {}; }

protected:
    explicit Driver(Settings settings);
    ~Driver() override;

    // The start of a run, for initTestCase. Each checks as it goes; the caller returns as soon
    // as QTest::currentTestFailed() says one of them failed.

    /// The work folder, a closed local port for the feature-flag service (its request fails at
    /// once and the client falls back to its built-in backend address) and the X server.
    void startSession();
    /// Replaces the X server by a new one whose screen is `size`, for a look at the client on
    /// another screen. Whatever shows on the old one must have ended.
    void restartXServer(QSize size);
    /// Fails the test when something listens on `port` already; `what` says whose port it is.
    void requireFreePort(quint16 port, const QString& what);
    /// Starts the development backend on `port` with the further `arguments`.
    void startBackend(quint16 port, const QStringList& arguments = {});

    // The Linux client: a copy of kevra-vpn whose built-in backend address is this build's
    // backend, the development core beside it, the stand-in PowerShell first on PATH.

    /// The core's port and the backend's free, startSession(), the backend started with
    /// `backendArguments`, the runtime folder made.
    void startLinuxSession(const QStringList& backendArguments = {});
    /// Makes a fresh home below the work folder (its data, configuration and cache folders)
    /// and returns its path.
    QString makeHome(const QString& name);
    /// The Linux client's environment with the home `home`, on this test's X server.
    [[nodiscard]] QProcessEnvironment linuxClientEnvironment(const QString& home) const;
    /// Starts a copy of the Linux client as `client` with `environment`.
    void startLinuxClient(ClientProcess& client, const QProcessEnvironment& environment);
    /// The Linux client's support directory in the home `home`.
    [[nodiscard]] static QString supportDirectoryIn(const QString& home);

    // What the stand-in PowerShell recorded.

    /// Where the stand-in PowerShell writes its records; the Linux client's by default.
    [[nodiscard]] virtual QString powershellRecords() const;
    [[nodiscard]] QList<PowershellCall> powershellCalls() const;
    /// The arguments of every command that ended, in order.
    [[nodiscard]] QList<QStringList> endedCommands() const;
    /// Whether a record of `event` ("start" or "end") with exactly `args` is there.
    [[nodiscard]] bool callRecorded(const QString& event, const QStringList& args) const;

    /// What the first connect left: the backend had the start-up's three requests and then the
    /// connect for the first location, and the core's configuration in `configPath` holds the
    /// local listener and that location's server and user. `config` receives the configuration
    /// for checks of its own.
    void verifyFirstConnect(const QString& configPath, CoreConfig& config);

    // On the screen.

    /// The power button's inner disc in `color`, standing still between two looks (the shell
    /// slides in and pages move), or nullopt.
    [[nodiscard]] std::optional<QPoint> stableDisc(QColor color);
    /// A left click at `point`.
    [[nodiscard]] bool click(QPoint point);
    /// Waits until `client` shows its home tab (the grey power button). What went wrong, naming
    /// the client's last lines, or empty.
    [[nodiscard]] QString waitForHomeTab(ClientProcess& client);
    /// Presses the power button where it shows in `color`, waiting for it to settle there. What
    /// went wrong, or empty.
    [[nodiscard]] QString pressButton(QColor color);
    /// Presses the power button where it shows in `from` (a client slowed down by sanitizers or
    /// a loaded machine may still be settling: it waits for it) and waits until it shows in
    /// `to`, for up to `moreMs` beyond a step's time. What went wrong, or empty.
    [[nodiscard]] QString press(QColor from, QColor to, int moreMs = 0);
    /// Asks the client's window to close, the request a window manager's close button sends.
    [[nodiscard]] QString requestClose(ClientProcess& client);
    enum class Exit { Clean, Any };
    /// requestClose() and waits for the process to end normally, with exit code 0 for Exit::Clean.
    [[nodiscard]] QString closeWindow(ClientProcess& client, Exit exit = Exit::Clean);
    /// Where the client's window lies on the screen, or an empty rectangle.
    [[nodiscard]] QRect windowOf(const ClientProcess& client) const;
    /// Keeps what `area` of the screen shows (the whole screen when it is empty) as `name`.png
    /// in the output folder.
    void saveScreenshot(const QString& name, const QRect& area);

    // Evidence.

    /// The files kept with the logs of a failed step.
    [[nodiscard]] virtual QStringList recordFiles() const;
    /// Writes the client's and the backend's logs and the record files, their names prefixed.
    void saveRecords(const QString& prefix);
    /// The end of a run, after the clients and the backend and before the X server: what else
    /// the test started ends here.
    virtual void endSession() {}
    [[nodiscard]] QString outputDirectory() const;

    /// The step's bounds of time.
    const int startTimeoutMs;
    const int stepTimeoutMs;
    /// The power button's inner disc, connected or not, and the accent (the main button of a
    /// page), from the client's theme.
    const QColor disconnectedColor;
    const QColor connectedColor;
    const QColor accentColor;

    QTemporaryDir m_work;
    QString m_display;
    QProcess m_xvfb;
    X11Session m_x11;
    quint16 m_closedPort = 0;
    DevBackend m_backend;
    /// The copy of the client a step drives, and a second one started while it runs.
    ClientProcess m_client;
    ClientProcess m_secondCopy;
    /// The Linux client's environment made by the test's set-up.
    QProcessEnvironment m_environment;

protected slots:
    /// Skips a step that builds on a failed one.
    void init();
    /// Keeps a screenshot and the records of a failed step.
    void cleanup();
    /// Ends everything the test started.
    void cleanupTestCase();

private:
    [[nodiscard]] QString stepName() const;

    const Settings m_settings;
    bool m_failed = false;
};

/// Runs `Test`: skipped, saying why, when it lacks what it needs; otherwise in a GUI application
/// of its own on the offscreen platform (it shows nothing; the theme the colours come from
/// wants one).
template <typename Test>
int runTest(int argc, char** argv) {
    if (const QString missing = Test::missingPrerequisite(); !missing.isEmpty()) {
        std::printf("SKIP: %s\n", qPrintable(missing));
        return skipExitCode;
    }
    std::vector<char*> arguments(argv, argv + argc);
    char platformOption[] = "-platform";
    char offscreen[] = "offscreen";
    arguments.insert(arguments.begin() + 1, {platformOption, offscreen});
    arguments.push_back(nullptr);
    int count = argc + 2;
    QGuiApplication application(count, arguments.data());
    Test test;
    return QTest::qExec(&test, count, arguments.data());
}

}  // namespace e2e

#define KEVRA_E2E_MAIN(TestClass)                   \
    int main(int argc, char** argv) {               \
        QTEST_SET_MAIN_SOURCE_PATH                  \
        return e2e::runTest<TestClass>(argc, argv); \
    }
