#pragma once

#include <QString>

/// The per-user application support directory (`config.json`, the log file), with the
/// platform's native separators. Raises an error when the platform reports none.
[[nodiscard]] QString supportDirectoryPath();

/// The per-user folder for what describes this machine rather than the user (the
/// single-instance lock, the system-proxy marker and the record of the user's own proxy
/// settings), as Qt writes paths. On Windows the support directory roams with the profile
/// to other machines and this one does not (`%LOCALAPPDATA%`); elsewhere the two are one
/// folder. Empty when the platform reports none.
[[nodiscard]] QString localStateDirectoryPath();
