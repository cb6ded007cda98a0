/*
 * Asks Qt for the per-user data folders; callers of the plain functions must handle an empty path
 * themselves.
 */
#include "support_directory.h"

#include "app_error.h"

#include <QDir>
#include <QStandardPaths>

QString supportDirectoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString localStateDirectoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

QCoro::Task<QString> applicationSupportDirectory() {
    const QString path = supportDirectoryPath();
    // Thrown inside a coroutine, so the caller sees it on awaiting the task.
    if (path.isEmpty()) throw AppError(QStringLiteral("No application support directory is available"));
    co_return QDir::toNativeSeparators(path);
}
