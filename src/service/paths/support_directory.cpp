#include "support_directory.h"

#include "app_error.h"

#include <QDir>
#include <QStandardPaths>

QCoro::Task<QString> applicationSupportDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (path.isEmpty()) throw AppError(QStringLiteral("No application support directory is available"));
    co_return QDir::toNativeSeparators(path);
}
