#pragma once

#include "wait_until.h"
#include "x11_session.h"

#include <QByteArray>
#include <QColor>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QPoint>
#include <QProcess>
#include <QSize>
#include <QString>
#include <QStringList>

#include <optional>

// The pieces the end-to-end tests (the Linux client, and the Windows client and its setup
// program under Wine) are built of: children on a short leash, waits without fixed sleeps, the
// X server, the development backend, a copy of the client with its output, the stand-in
// PowerShell's records, and the power button found and pressed where it shows on the screen.
// e2e_driver.h puts them together into the tests' base class.
//
// The helpers that check as they go (QVERIFY) return nothing; the caller returns as soon as
// QTest::currentTestFailed() says one of them failed.
namespace e2e {

/// For QProcess::setChildProcessModifier: children die with the test, also when ctest kills it
/// on a timeout.
void dieWithParent();

/// Shared with the other tests (tests/support).
using testing_support::waitUntil;

/// The end of a log, for failure messages that say why without opening the saved files.
[[nodiscard]] QString lastLines(const QByteArray& log, int count);

/// A disc of `color` that stands still between two looks 100 ms apart (the shell slides in and
/// pages move), or nullopt.
[[nodiscard]] std::optional<QPoint> stableDisc(const X11Session& x11, QColor color, int diameter);

/// A left click at `point` of the X server `display`, through xdotool.
[[nodiscard]] bool click(const QString& display, QPoint point);

/// Starts Xvfb on a free display (it reports the number it took) with a screen of `size` and
/// connects `x11` to it; `display` receives ":N".
void startXvfb(QProcess& xvfb, X11Session& x11, QString& display, QSize size = QSize(1024, 768));

/// Whether nothing listens on the loopback `port` yet.
[[nodiscard]] bool portIsFree(quint16 port);

/// A loopback port that was free a moment ago and has nobody listening on it, or 0.
[[nodiscard]] quint16 closedLocalPort();

/// The records the stand-in PowerShell appended to `path`, one JSON object a line; none when
/// it has not run yet.
[[nodiscard]] QList<QJsonObject> jsonLines(const QString& path);

/// One record of the stand-in PowerShell: a command's start or end, its arguments as the program
/// received them, its process id, and (on Windows) its whole command line and whether it had a
/// console window.
struct PowershellCall {
    QString event;
    QStringList args;
    qint64 pid = 0;
    QString commandLine;
    bool consoleWindow = false;
};
/// The records of the stand-in PowerShell in `path`, in order; none when it has not run yet.
[[nodiscard]] QList<PowershellCall> powershellCalls(const QString& path);

/// What the tests compare of the core's configuration with what the backend answered: the first
/// inbound, the first outbound's first server and its reality settings (empty when missing).
struct CoreConfig {
    QJsonObject inbound;
    QJsonObject server;
    QJsonObject reality;
};
[[nodiscard]] CoreConfig coreConfig(const QByteArray& json);

/// Writes `content` to `path`, for the evidence of a failed step; a failure to write is ignored.
void writeFile(const QString& path, const QByteArray& content);

/// A copy of the client under test: its process, which dies with the test, and everything it
/// printed (standard output and error together).
class ClientProcess {
public:
    ClientProcess();
    ClientProcess(const ClientProcess&) = delete;
    ClientProcess& operator=(const ClientProcess&) = delete;

    /// Starts `program` afresh: the log starts empty.
    void start(const QString& program, const QStringList& arguments, const QProcessEnvironment& environment,
               const QString& workingDirectory = {});
    /// Ends it if it still runs, and waits for its end: at once, or first asked to terminate.
    void kill();
    void stop();

    [[nodiscard]] bool isRunning() const { return m_process.state() == QProcess::Running; }
    [[nodiscard]] bool hasEnded() const { return m_process.state() == QProcess::NotRunning; }
    QProcess& process() { return m_process; }
    [[nodiscard]] const QProcess& process() const { return m_process; }
    /// Everything it printed so far, what was still unread included.
    const QByteArray& log();
    /// The end of its log, for failure messages.
    [[nodiscard]] QString lastLines(int count = 8) { return e2e::lastLines(log(), count); }

private:
    // Before the process, which may still hand over output while it is destroyed.
    QByteArray m_log;
    QProcess m_process;
};

/// Ends `process` if it still runs: asked to terminate, killed when it does not within 5 s.
void stop(QProcess& process);

/// The development backend on a loopback port, with its log and a client of its own that asks
/// what it answers anybody, for comparison with what the client under test wrote.
class DevBackend {
public:
    DevBackend();

    /// Starts `program` on `port` with the further `arguments` and waits for it to listen.
    void start(const QString& program, quint16 port, const QStringList& arguments = {});
    /// Signs a reference user in and fetches the first location and its connection; then waits
    /// for the three requests (and the listening line) to show in the log.
    void fetchFirstConnection();

    /// The JSON answer of a POST, or an empty object on any failure.
    [[nodiscard]] QJsonObject post(const QString& pathAndQuery, const QByteArray& body = {},
                                   const QByteArray& hash = {});
    /// The non-empty lines of its log.
    [[nodiscard]] QStringList lines() const;
    /// Its lines without what follows the answer, "POST /path -> 200", for comparison; the
    /// connection checks that came through the client's own listener are not among them.
    [[nodiscard]] QStringList requests() const;
    /// The connection checks it answered, "GET /generate_204 -> 204".
    [[nodiscard]] QStringList checks() const;

    QProcess& process() { return m_process; }
    QByteArray& log() { return m_log; }
    [[nodiscard]] const QByteArray& log() const { return m_log; }
    [[nodiscard]] const QJsonObject& firstLocation() const { return m_firstLocation; }
    [[nodiscard]] const QJsonObject& firstConnection() const { return m_firstConnection; }

private:
    quint16 m_port = 0;
    // Before the process, which may still hand over output while it is destroyed.
    QByteArray m_log;
    QProcess m_process;
    QNetworkAccessManager m_network;
    QJsonObject m_firstLocation;
    QJsonObject m_firstConnection;
};

}  // namespace e2e
