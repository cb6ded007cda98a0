#include "support_directory.h"

#include "app_error.h"

#include <QDir>
#include <QStandardPaths>

QString supportDirectoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QCoro::Task<QString> applicationSupportDirectory() {
    const QString path = supportDirectoryPath();
    if (path.isEmpty()) throw AppError(QStringLiteral("No application support directory is available"));
    co_return QDir::toNativeSeparators(path);
}
