#pragma once

#include <QString>

/// The backend base URL to use, given the remote setting's value and the built-in default.
///
/// The remote value is used only when it is an absolute http or https URL with a host and
/// without user credentials; anything else (empty, relative, another scheme, "user:pass@")
/// would fail every request, so the default is used instead and one log line says why. The
/// line never shows the value's credentials.
[[nodiscard]] QString chooseBackendBaseUrl(const QString& remoteValue, const QString& builtInDefault);
