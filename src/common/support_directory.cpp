/*
 * Both folders come from Qt's standard paths, which depend on the application's name.
 */
#include "common/support_directory.h"

#include "common/app_error.h"

#include <QDir>
#include <QStandardPaths>

QString supportDirectoryPath() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty()) throw AppError(QStringLiteral("No application support directory is available"));
    // Qt answers with forward slashes; on Windows they become backslashes.
    return QDir::toNativeSeparators(path);
}

QString localStateDirectoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}
