#pragma once

#include "platform/ffi_xray_service.h"
#include "service/api/model/api_model.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

/// The core's configuration for `location`: one fixed template in which only the five values
/// of the location vary, and, when only the listed `socialDomains` go through the tunnel
/// (null: everything does), the routing rules of that mode. Members are in file order; `Json`
/// keeps that order. Raises an error when the location's port is not a port number, so that
/// a malformed answer fails before anything is written.
[[nodiscard]] Json buildCoreConfiguration(const ConfigLocation& location, const QStringList* socialDomains);

/// Replaces the whole content of the file at `path` in one step, creating its directory if
/// needed; the file is readable by its owner only. Raises an error naming the path when the
/// directory or the file cannot be written; the previous file then stays as it was.
void writeFileAtomically(const QString& path, const QByteArray& content);

/// Writes the core's configuration for `location` to "config.json" in the support directory
/// `directory`, replacing the file atomically; with `socialOnly` only the social networks go
/// through the tunnel. A malformed location raises before anything is touched, so an earlier
/// file stays as it was; a file that cannot be written raises with its path.
void writeCoreConfigFile(const QString& directory, const ConfigLocation& location, bool socialOnly);

/// The request that runs the core on the configuration file `writeCoreConfigFile` wrote in
/// `directory`, with its data folder beside it.
[[nodiscard]] RunXrayRequest coreRunRequest(const QString& directory);
