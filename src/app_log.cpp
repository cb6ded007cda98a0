#include "app_log.h"

#include "log_file.h"

#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstring>

Q_LOGGING_CATEGORY(lcStartup, "kevra.startup")
Q_LOGGING_CATEGORY(lcController, "kevra.controller")
Q_LOGGING_CATEGORY(lcTunnel, "kevra.tunnel")
Q_LOGGING_CATEGORY(lcSystemProxy, "kevra.proxy")
Q_LOGGING_CATEGORY(lcFeatureFlags, "kevra.flags")
Q_LOGGING_CATEGORY(lcDevice, "kevra.device")
Q_LOGGING_CATEGORY(lcTheme, "kevra.theme")
Q_LOGGING_CATEGORY(lcSettings, "kevra.settings")

namespace {

constexpr char kClientCategoryPrefix[] = "kevra.";

struct HandlerState {
    QMutex mutex;
    QtMessageHandler previous = nullptr;
    bool installed = false;
    std::shared_ptr<LogFile> file;
};

HandlerState& handlerState() {
    // Never destroyed: Qt may still log while static objects are torn down at exit.
    static auto* state = new HandlerState;
    return *state;
}

/// Set while this thread is inside the handler: a message raised by the writing itself
/// (a file that warns) goes to the previous handler instead of waiting on the lock.
thread_local bool insideHandler = false;

void writeToStandardOutput(const QString& line) {
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    // A reader on a pipe (the end-to-end tests, a user's redirect) sees each line as it
    // happens, and a crash loses none.
    std::fflush(stdout);
}

void passOn(QtMessageHandler previous, QtMsgType type, const QMessageLogContext& context,
            const QString& message) {
    if (previous) previous(type, context, message);
}

void clientMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    HandlerState& state = handlerState();
    if (insideHandler) {
        passOn(state.previous, type, context, message);
        return;
    }
    insideHandler = true;
    const bool ours = isClientLogCategory(context.category);
    QtMessageHandler previous = nullptr;
    {
        QMutexLocker lock(&state.mutex);
        previous = state.previous;
        if (ours) {
            // The file first: whoever reads a line on standard output finds it in the file.
            if (state.file) state.file->write(message);
            writeToStandardOutput(message);
        } else if (state.file && type != QtDebugMsg && type != QtInfoMsg) {
            state.file->write(qFormatLogMessage(type, context, message));
        }
    }
    if (!ours) passOn(previous, type, context, message);
    insideHandler = false;
}

}  // namespace

void logLine(LogCategory category, const QString& line) {
    // nospace(): QDebug would otherwise trim the space that ends a line such as
    // "Authentication successful: ".
    qCInfo(category).noquote().nospace() << line;
}

bool isClientLogCategory(const char* categoryName) {
    return categoryName &&
           std::strncmp(categoryName, kClientCategoryPrefix, sizeof kClientCategoryPrefix - 1) == 0;
}

void installClientLogHandler() {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    if (state.installed) return;
    state.installed = true;
    state.previous = qInstallMessageHandler(clientMessageHandler);
}

void setClientLogFile(std::shared_ptr<LogFile> file) {
    HandlerState& state = handlerState();
    QMutexLocker lock(&state.mutex);
    state.file = std::move(file);
}
