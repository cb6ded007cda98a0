#pragma once

#include "app_log.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>

/// Collects the client's log lines while it lives. Each line is still echoed to standard
/// output so that the test's own log shows what happened.
class LogCapture {
public:
    LogCapture() : m_lines(std::make_shared<QStringList>()) {
        m_previous = setLogSink([lines = m_lines](const QString& line) {
            lines->append(line);
            const QByteArray bytes = line.toUtf8() + '\n';
            std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), stdout);
        });
    }
    ~LogCapture() { setLogSink(std::move(m_previous)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// The lines logged so far, in order.
    [[nodiscard]] QStringList lines() const { return *m_lines; }

private:
    std::shared_ptr<QStringList> m_lines;
    LogSink m_previous;
};
