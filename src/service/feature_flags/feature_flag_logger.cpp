#include "feature_flag_logger.h"

#include <cstdio>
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

void writeToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

}  // namespace

FeatureFlagLogger::FeatureFlagLogger(FeatureFlagLogLevel level, FeatureFlagLogSink sink)
    : m_level(level), m_sink(sink ? std::move(sink) : FeatureFlagLogSink(writeToStandardOutput)) {}

void FeatureFlagLogger::log(FeatureFlagLogLevel level, int code, const QString& message) const {
    if (!enabled(level)) return;
    m_sink(formatLine(level, QDateTime::currentDateTime(), code, message));
}

QString FeatureFlagLogger::formatLine(FeatureFlagLogLevel level, const QDateTime& time, int code,
                                      const QString& message) {
    return QStringLiteral("%1 %2: [%3] %4")
        .arg(levelTag(level), isoTime(time), QString::number(code), message);
}
