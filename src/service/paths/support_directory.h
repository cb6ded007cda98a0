#pragma once

#include <QCoroTask>
#include <QString>

/// The per-user application support directory, with the platform's native separators.
/// Raises an error when the platform reports none.
QCoro::Task<QString> applicationSupportDirectory();

/// The same directory for code that cannot wait, as Qt writes paths ("/" separators);
/// empty when the platform reports none.
[[nodiscard]] QString supportDirectoryPath();
