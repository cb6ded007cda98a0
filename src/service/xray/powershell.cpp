#include "service/xray/powershell.h"

#include "common/app_error.h"
#include "platform/child_process.h"
#include "platform/platform_error.h"
#include "platform/qt/child_process_setup.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

#include <cstdint>
#include <string>

namespace powershell {

namespace {

/// Reports the end of a child process: it exited (normally or not) or it never started.
class ProcessEnd : public QObject {
    Q_OBJECT

public:
    explicit ProcessEnd(QProcess* process) {
        connect(process, &QProcess::finished, this, [this] { reach(false); });
        connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart) reach(true);
        });
    }

    [[nodiscard]] bool hasEnded() const { return m_ended; }
    [[nodiscard]] bool failedToStart() const { return m_failedToStart; }

signals:
    void reached();

private:
    void reach(bool failedToStart) {
        m_ended = true;
        m_failedToStart = failedToStart;
        emit reached();
    }

    bool m_ended = false;
    bool m_failedToStart = false;
};

const QString kProgram = QString::fromLatin1(kProgramName);
constexpr std::chrono::seconds kKillGrace{5};

/// Waits until `end` is reached or `timeout` passes; true when it was reached.
QCoro::Task<bool> waitForEnd(ProcessEnd* end, std::chrono::milliseconds timeout) {
    if (end->hasEnded()) co_return true;
    co_await qCoro(end, &ProcessEnd::reached, timeout);
    co_return end->hasEnded();
}

/// Where the program is: on Windows the system's own, never searched for (PATH may hold relative
/// or writable folders); elsewhere, on the search path only, never the working directory.
QString programPath() {
    const std::string system = platform::systemPowershellPath();
    if (!system.empty()) {
        const QString path = QString::fromStdString(system);
        if (!QFileInfo(path).isFile()) {
            throw AppError(kProgram + QStringLiteral(" was not found at ") + QDir::toNativeSeparators(path));
        }
        return path;
    }
    const QString found = QStandardPaths::findExecutable(kProgram);
    if (found.isEmpty()) throw AppError(kProgram + QStringLiteral(" was not found on the search path"));
    return found;
}

}  // namespace

QStringList standardOptions() {
    return {QStringLiteral("-NoProfile"), QStringLiteral("-NonInteractive")};
}

QCoro::Task<> run(QStringList arguments, std::chrono::milliseconds timeout,
                  std::shared_ptr<Cancellation> cancellation) {
    const QString cancelledMessage = kProgram + QStringLiteral(" was stopped: its command was cancelled");
    if (cancellation && cancellation->isCancelled()) throw AppError(cancelledMessage);
    const QString executable = programPath();

    QProcess process;
    process.setProgram(executable);
    process.setArguments(standardOptions() + arguments);
    // The output is not used; nothing is read from it and nothing is written to the child.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // No console window, and never outliving the client (on Windows it is tied below).
    platform::prepareChildProcess(process);
    ProcessEnd end(&process);
    if (cancellation) {
        QObject::connect(cancellation.get(), &Cancellation::cancelled, &process,
                         [&process] { process.kill(); });
    }
    process.start();

    if (platform::childrenStartSuspended() && process.state() == QProcess::Running) {
        QString untied;
        try {
            platform::adoptSuspendedChild(static_cast<std::uint32_t>(process.processId()));
        } catch (const platform::PlatformError& error) {
            untied = QString::fromUtf8(error.what());
        }
        if (!untied.isNull()) {
            // Never left running untied: it could complete a switch-on after the client is gone.
            process.kill();
            co_await waitForEnd(&end, kKillGrace);
            throw AppError(QStringLiteral("%1 could not be tied to the client: %2").arg(kProgram, untied));
        }
    }

    if (!co_await waitForEnd(&end, timeout)) {
        process.kill();
        co_await waitForEnd(&end, kKillGrace);
        if (cancellation && cancellation->isCancelled()) throw AppError(cancelledMessage);
        throw AppError(QStringLiteral("%1 did not finish within %2 ms")
                           .arg(kProgram)
                           .arg(static_cast<qint64>(timeout.count())));
    }
    if (end.failedToStart()) {
        throw AppError(QStringLiteral("%1 could not be started: %2").arg(kProgram, process.errorString()));
    }
    if (cancellation && cancellation->isCancelled()) throw AppError(cancelledMessage);
    if (process.exitStatus() == QProcess::CrashExit) throw AppError(kProgram + QStringLiteral(" crashed"));
    if (process.exitCode() != 0) {
        throw AppError(QStringLiteral("%1 exited with code %2").arg(kProgram).arg(process.exitCode()));
    }
}

}  // namespace powershell

#include "powershell.moc"
