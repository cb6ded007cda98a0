#pragma once

#include <QCoroTask>
#include <QStringList>

#include <chrono>

namespace powershell {

/// The program's name, as it appears in the errors.
inline constexpr char kProgramName[] = "powershell";

/// Runs PowerShell once as a child process with the client's own environment and `arguments`,
/// and completes when it has exited. A program that cannot be found, a failed start, a crash,
/// a non-zero exit code or a run that outlives `timeout` (the child is then killed) throws
/// AppError.
QCoro::Task<> run(QStringList arguments, std::chrono::milliseconds timeout);

}  // namespace powershell
