/*
 * Collects Qt log messages by installing a global message handler for the lifetime of a
 * LogCapture. Captures nest: each remembers the one it replaces in m_outer, and handle records
 * into the innermost, so they must be destroyed in reverse order of construction. currentLock
 * guards that chain, while m_mutex guards one capture's lines.
 */
#include "log_capture.h"

#include "common/app_log.h"

#include <QMutexLocker>

namespace {

/// The innermost capture; guarded by its own lock, since messages arrive from any thread.
QMutex& currentLock() {
    static QMutex lock;
    return lock;
}

LogCapture*& current() {
    static LogCapture* capture = nullptr;
    return capture;
}

}  // namespace

LogCapture::LogCapture(Scope scope, Echo echo) : LogCapture(scope, echo, {}) {}

LogCapture::LogCapture(std::function<void(const QString& line)> onLine)
    : LogCapture(Scope::ClientLines, Echo::No, std::move(onLine)) {}

LogCapture::LogCapture(Scope scope, Echo echo, std::function<void(const QString& line)> onLine)
    : m_scope(scope), m_echo(echo), m_onLine(std::move(onLine)) {
    QMutexLocker lock(&currentLock());
    m_outer = current();
    current() = this;
    m_previous = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
    QMutexLocker lock(&currentLock());
    qInstallMessageHandler(m_previous);
    current() = m_outer;
}

QStringList LogCapture::lines() const {
    QMutexLocker lock(&m_mutex);
    return m_lines;
}

void LogCapture::clear() {
    QMutexLocker lock(&m_mutex);
    m_lines.clear();
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    LogCapture* capture = nullptr;
    {
        QMutexLocker lock(&currentLock());
        capture = current();
    }
    if (!capture) return;
    const bool wanted = capture->m_scope == Scope::AllMessages || isClientLogCategory(context.category);
    if (wanted) {
        // The lock covers the append alone, so the callback below can call lines() or clear()
        // without deadlocking; lines() then already holds this message.
        QMutexLocker lock(&capture->m_mutex);
        capture->m_lines.append(message);
    }
    if (wanted && capture->m_onLine) capture->m_onLine(message);
    // Echo matters for wanted messages only: an unwanted one is handed to m_previous even with
    // Echo::No.
    if ((!wanted || capture->m_echo == Echo::Yes) && capture->m_previous) {
        capture->m_previous(type, context, message);
    }
}
