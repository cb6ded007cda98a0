#include "powershell.h"

#include "app_error.h"

#include <QCoroSignal>
#include <QProcess>
#include <QStandardPaths>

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

Q_SIGNALS:
    void reached();

private:
    void reach(bool failedToStart) {
        m_ended = true;
        m_failedToStart = failedToStart;
        Q_EMIT reached();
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

}  // namespace

QCoro::Task<> run(QStringList arguments, std::chrono::milliseconds timeout) {
    // Resolved on the search path only (with the executable extensions on Windows), never
    // from the working directory.
    const QString executable = QStandardPaths::findExecutable(kProgram);
    if (executable.isEmpty()) throw AppError(kProgram + QStringLiteral(" was not found on the search path"));

    QProcess process;
    process.setProgram(executable);
    process.setArguments(arguments);
    // The output is not used; nothing is read from it and nothing is written to the child.
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
#ifdef Q_OS_WIN
    // A console program started from a windowed application would flash a console
    // window; CREATE_NO_WINDOW keeps it hidden.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* createArguments) { createArguments->flags |= 0x08000000; });
#endif
    ProcessEnd end(&process);
    process.start();

    if (!co_await waitForEnd(&end, timeout)) {
        process.kill();
        co_await waitForEnd(&end, kKillGrace);
        throw AppError(QStringLiteral("%1 did not finish within %2 ms")
                           .arg(kProgram)
                           .arg(static_cast<qint64>(timeout.count())));
    }
    if (end.failedToStart()) {
        throw AppError(QStringLiteral("%1 could not be started: %2").arg(kProgram, process.errorString()));
    }
    if (process.exitStatus() == QProcess::CrashExit) throw AppError(kProgram + QStringLiteral(" crashed"));
    if (process.exitCode() != 0) {
        throw AppError(QStringLiteral("%1 exited with code %2").arg(kProgram).arg(process.exitCode()));
    }
}

}  // namespace powershell

#include "powershell.moc"
