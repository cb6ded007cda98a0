#pragma once

#include <QDateTime>
#include <QString>

#include <functional>

/// Severity of a feature-flag client log line, lowest first.
enum class FeatureFlagLogLevel { Debug, Info, Warning, Error };

/// Receives each finished log line (without a line break).
using FeatureFlagLogSink = std::function<void(const QString& line)>;

/// Writes the feature-flag client's own lines: a level tag, the local time, the event
/// code and a message, e.g. "[ERROR] 2026-12-15T17:40:45.123+01:00: [1000] ...".
/// Lines below the configured level are dropped; by default lines go to the client's log
/// (category "kevra.flags", at the matching Qt level, from debug to critical), whose
/// handler writes the level tag and the time; a sink given instead receives whole lines
/// (the tests' own).
class FeatureFlagLogger {
public:
    explicit FeatureFlagLogger(FeatureFlagLogLevel level = FeatureFlagLogLevel::Info,
                               FeatureFlagLogSink sink = {});

    void log(FeatureFlagLogLevel level, int code, const QString& message) const;
    void debug(int code, const QString& message) const { log(FeatureFlagLogLevel::Debug, code, message); }
    void info(int code, const QString& message) const { log(FeatureFlagLogLevel::Info, code, message); }
    void warning(int code, const QString& message) const { log(FeatureFlagLogLevel::Warning, code, message); }
    void error(int code, const QString& message) const { log(FeatureFlagLogLevel::Error, code, message); }

    [[nodiscard]] bool enabled(FeatureFlagLogLevel level) const { return level >= m_level; }

    /// One line as written, for the given moment (its offset from UTC is kept).
    [[nodiscard]] static QString formatLine(FeatureFlagLogLevel level, const QDateTime& time, int code,
                                            const QString& message);

private:
    FeatureFlagLogLevel m_level;
    FeatureFlagLogSink m_sink;
};
