#include "service/feature_flags/feature_flag_logger.h"

#include "common/app_log.h"

#include <cstdlib>

namespace {

QString levelTag(FeatureFlagLogLevel level) {
    switch (level) {
        case FeatureFlagLogLevel::Debug:
            return QStringLiteral("[DEBUG]");
        case FeatureFlagLogLevel::Info:
            return QStringLiteral("[INFO]");
        case FeatureFlagLogLevel::Warning:
            return QStringLiteral("[WARN]");
        case FeatureFlagLogLevel::Error:
            return QStringLiteral("[ERROR]");
    }
    return QStringLiteral("[ERROR]");
}

/// ISO 8601 with milliseconds and the numeric offset ("+01:00", also "+00:00" for UTC),
/// so that lines from machines in different zones can be lined up.
QString isoTime(const QDateTime& time) {
    const int offsetSeconds = time.offsetFromUtc();
    const int offsetMinutes = std::abs(offsetSeconds) / 60;
    return time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + (offsetSeconds < 0 ? u'-' : u'+') +
           QStringLiteral("%1:%2")
               .arg(offsetMinutes / 60, 2, 10, QLatin1Char('0'))
               .arg(offsetMinutes % 60, 2, 10, QLatin1Char('0'));
}

/// The line goes to the client's log in its own category, at the matching Qt level; its
/// text keeps the level tag, so the line reads the same wherever it ends up.
void writeToClientLog(FeatureFlagLogLevel level, const QString& line) {
    switch (level) {
        case FeatureFlagLogLevel::Debug:
            qCDebug(lcFeatureFlags).noquote().nospace() << line;
            return;
        case FeatureFlagLogLevel::Info:
            qCInfo(lcFeatureFlags).noquote().nospace() << line;
            return;
        case FeatureFlagLogLevel::Warning:
        case FeatureFlagLogLevel::Error:
            qCWarning(lcFeatureFlags).noquote().nospace() << line;
            return;
    }
}

}  // namespace

FeatureFlagLogger::FeatureFlagLogger(FeatureFlagLogLevel level, FeatureFlagLogSink sink)
    : m_level(level), m_sink(std::move(sink)) {}

void FeatureFlagLogger::log(FeatureFlagLogLevel level, int code, const QString& message) const {
    if (!enabled(level)) return;
    const QString line = formatLine(level, QDateTime::currentDateTime(), code, message);
    if (m_sink) {
        m_sink(line);
    } else {
        writeToClientLog(level, line);
    }
}

QString FeatureFlagLogger::formatLine(FeatureFlagLogLevel level, const QDateTime& time, int code,
                                      const QString& message) {
    return QStringLiteral("%1 %2: [%3] %4")
        .arg(levelTag(level), isoTime(time), QString::number(code), message);
}
