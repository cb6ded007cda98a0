#pragma once

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <chrono>
#include <memory>

namespace powershell {

/// The program's name, as it appears in the errors.
inline constexpr char kProgramName[] = "powershell";

/// The options every run starts with, before the caller's arguments: no profile scripts of the
/// user (they slow every start and may ask questions) and no prompts (nobody could answer one).
[[nodiscard]] QStringList standardOptions();

/// Lets whoever asked for runs end them early. Cancelling kills the child of a run in progress
/// at once, and a run started later with the same cancellation does not start.
class Cancellation : public QObject {
    Q_OBJECT

public:
    void cancel() {
        if (m_cancelled) return;
        m_cancelled = true;
        emit cancelled();
    }
    [[nodiscard]] bool isCancelled() const { return m_cancelled; }

signals:
    void cancelled();

private:
    bool m_cancelled = false;
};

/// Runs PowerShell once as a child process with the client's own environment, the standard
/// options and then `arguments`, and completes when it has exited. On Windows the program is the
/// system's own, by its full path; elsewhere (the tests' and the demo's stand-in) it is looked
/// for on the search path. The child ends with the client, however the client ends. A program
/// that cannot be found, a failed start, a crash, a non-zero exit code, a run that outlives
/// `timeout` (the child is then killed) or a cancelled run throws AppError.
QCoro::Task<> run(QStringList arguments, std::chrono::milliseconds timeout,
                  std::shared_ptr<Cancellation> cancellation = {});

}  // namespace powershell
