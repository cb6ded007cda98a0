#pragma once

#include <QLoggingCategory>
#include <QString>

#include <memory>

// The client's log goes through Qt's logging, one category per part of the client. Its
// lines are plain English without levels of the client's own: the message handler
// writes each one exactly as given, on standard output and in the log file. Access
// tokens, connection parameters and passwords never go here.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)       // start-up, shutdown, the single instance
Q_DECLARE_LOGGING_CATEGORY(lcController)    // the controller and its flows
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)        // the core and its configuration file
Q_DECLARE_LOGGING_CATEGORY(lcSystemProxy)   // the Windows proxy setting and its marker
Q_DECLARE_LOGGING_CATEGORY(lcFeatureFlags)  // the feature-flag client (its lines carry level tags)
Q_DECLARE_LOGGING_CATEGORY(lcDevice)        // the machine's identity
Q_DECLARE_LOGGING_CATEGORY(lcTheme)         // fonts and colours
Q_DECLARE_LOGGING_CATEGORY(lcSettings)      // the settings tab

/// A category as the Qt logging macros take it.
using LogCategory = const QLoggingCategory& (*)();

/// Writes one line of the client's log in `category`, exactly as given: no quotes, no
/// spaces added or trimmed.
void logLine(LogCategory category, const QString& line);

/// Whether a message belongs to the client's own log (by its category's name).
[[nodiscard]] bool isClientLogCategory(const char* categoryName);

class LogFile;

/// Makes the client's categories write their lines to standard output, flushed per line,
/// and to the log file once there is one; messages of other categories (Qt's own, QML's)
/// go on to the handler that was in place, and from warnings up also to the log file, so
/// that a log sent to support shows them. Safe from any thread. Called once, at start.
void installClientLogHandler();

/// From now on, lines are also written to `file` (none: standard output only).
void setClientLogFile(std::shared_ptr<LogFile> file);
