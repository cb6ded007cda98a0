#include "service/feature_flags/feature_flag_logger.h"

#include "common/app_log.h"

namespace {

QtMsgType messageType(FeatureFlagLogLevel level) {
    switch (level) {
        case FeatureFlagLogLevel::Debug:
            return QtDebugMsg;
        case FeatureFlagLogLevel::Info:
            return QtInfoMsg;
        case FeatureFlagLogLevel::Warning:
            return QtWarningMsg;
        case FeatureFlagLogLevel::Error:
            return QtCriticalMsg;
    }
    return QtCriticalMsg;
}

/// The event code and the message: what the line says, without its level and time.
QString body(int code, const QString& message) {
    return QStringLiteral("[%1] %2").arg(QString::number(code), message);
}

/// The line goes to the client's log in its own category, at the matching Qt level; the
/// handler puts the level tag and the time in front, so that the level lives in one place
/// and logging rules ("kevra.flags.info=false") act on these lines like on any other.
void writeToClientLog(FeatureFlagLogLevel level, const QString& text) {
    switch (level) {
        case FeatureFlagLogLevel::Debug:
            qCDebug(lcFeatureFlags).noquote() << text;
            return;
        case FeatureFlagLogLevel::Info:
            qCInfo(lcFeatureFlags).noquote() << text;
            return;
        case FeatureFlagLogLevel::Warning:
            qCWarning(lcFeatureFlags).noquote() << text;
            return;
        case FeatureFlagLogLevel::Error:
            qCCritical(lcFeatureFlags).noquote() << text;
            return;
    }
}

}  // namespace

FeatureFlagLogger::FeatureFlagLogger(FeatureFlagLogLevel level, FeatureFlagLogSink sink)
    : m_level(level), m_sink(std::move(sink)) {}

void FeatureFlagLogger::log(FeatureFlagLogLevel level, int code, const QString& message) const {
    if (!enabled(level)) return;
    if (m_sink) {
        m_sink(formatLine(level, QDateTime::currentDateTime(), code, message));
    } else {
        writeToClientLog(level, body(code, message));
    }
}

QString FeatureFlagLogger::formatLine(FeatureFlagLogLevel level, const QDateTime& time, int code,
                                      const QString& message) {
    return levelTaggedLine(messageType(level), time, body(code, message));
}
