#pragma once

#include <QDateTime>
#include <QLoggingCategory>
#include <QString>
#include <QStringList>

#include <memory>

// The client's log goes through Qt's logging, one category per part of the client. Its
// lines are plain English, written at the level they deserve: what failed at warning,
// `qCWarning(category).noquote() << text`, and what went as it should at info,
// `qCInfo(category).noquote() << text`, so that QT_LOGGING_RULES="kevra.*.info=false"
// still shows every failure. The message handler writes each line exactly as given, on
// standard output and in the log file; only the feature-flag client's lines get their
// level tag and time put in front by the handler (see levelTaggedLine). Access tokens,
// connection parameters and passwords never go here.
Q_DECLARE_LOGGING_CATEGORY(lcStartup)       // start-up, shutdown, the single instance
Q_DECLARE_LOGGING_CATEGORY(lcController)    // the controller and its flows
Q_DECLARE_LOGGING_CATEGORY(lcTunnel)        // the core and its configuration file
Q_DECLARE_LOGGING_CATEGORY(lcSystemProxy)   // the Windows proxy setting and its marker
Q_DECLARE_LOGGING_CATEGORY(lcFeatureFlags)  // the feature-flag client (written with level tag and time)
Q_DECLARE_LOGGING_CATEGORY(lcDevice)        // the machine's identity
Q_DECLARE_LOGGING_CATEGORY(lcTheme)         // fonts and colours
Q_DECLARE_LOGGING_CATEGORY(lcSettings)      // the settings tab

/// A feature-flag client's line as the handler writes it: the level tag of `type`
/// ("[DEBUG]", "[INFO]", "[WARN]", "[ERROR]" from critical up), `time` with milliseconds
/// and its offset from UTC, then `message`, e.g.
/// "[ERROR] 2026-12-15T17:40:45.123+01:00: [1000] message".
[[nodiscard]] QString levelTaggedLine(QtMsgType type, const QDateTime& time, const QString& message);

/// Whether a message belongs to the client's own log (by its category's name).
[[nodiscard]] bool isClientLogCategory(const char* categoryName);

class LogFile;

/// Makes the client's categories write their lines to standard output, flushed per line,
/// and to the log file once there is one (the feature-flag client's through
/// levelTaggedLine, at the moment they arrive); messages of other categories (Qt's own, QML's)
/// go on to the handler that was in place, and from warnings up also to the log file, so
/// that a log sent to support shows them. Safe from any thread. Called once, at start.
void installClientLogHandler();

/// From now on, lines are also written to `file` (none: standard output only). The first
/// file set also receives the client's lines written before it (up to 200).
void setClientLogFile(std::shared_ptr<LogFile> file);

/// The current connection's values that must never reach the log (its uuid, public key and
/// server): from now on every line the handler writes, to standard output and the file, of
/// the client's categories and Qt's own alike, has each of them replaced by a mask. Replaces
/// the list set before; empty strings are ignored; an empty list ends the masking of a
/// connection that is over. Safe from any thread.
void setLogSecrets(QStringList secrets);

/// Like setLogSecrets, but keeps the values set before masked too: for a connection that
/// begins while an earlier tunnel is still up, whose core may still quote its own values.
void addLogSecrets(const QStringList& secrets);

/// A value masked the same way for the rest of the run, whatever setLogSecrets is given
/// later (the machine id and the sign-in hash, which together would sign anyone in).
void addLastingLogSecret(const QString& secret);

/// `line` as the handler writes it: every secret replaced by the mask.
[[nodiscard]] QString redactLogLine(const QString& line);

/// `text` with every URL cut back to its scheme and host: paths and queries of Qt's own
/// messages (a link that failed to open quotes a whole payment session) stay out of the log.
[[nodiscard]] QString withoutUrlDetails(const QString& text);

/// `path` as a log line names it: below the support directory as "<support folder>\config.json",
/// below the local state folder as "<local folder>\instance.lock", elsewhere in the user's
/// home as "<home folder>\…", with the platform's separators; any other path as given. A full
/// path holds the account name, which a log sent to support has no need of.
[[nodiscard]] QString loggedPath(const QString& path);

/// A value shown in part, for a log line that must tell values apart without giving one
/// away: its first 4 characters and its length.
[[nodiscard]] QString maskedValue(const QString& value);
