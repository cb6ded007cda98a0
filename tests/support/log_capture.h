#pragma once

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <functional>

/// Collects the client's log lines (its "kevra.*" categories) while it lives, through a
/// message handler of its own; the handler in place before comes back when it ends, so
/// captures nest. Lines from any thread are kept, in the order they were written.
class LogCapture {
public:
    enum class Scope {
        ClientLines,  ///< the client's categories; other messages go on as before
        AllMessages,  ///< also Qt's own messages (the log file holds their warnings)
    };
    enum class Echo {
        No,   ///< captured lines are kept from the test's output
        Yes,  ///< captured lines also go on to the previous handler
    };

    explicit LogCapture(Scope scope = Scope::ClientLines, Echo echo = Echo::No);
    /// Also hands each captured line to `onLine`, on the thread that wrote it.
    explicit LogCapture(std::function<void(const QString& line)> onLine);
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    /// The lines captured so far, in order.
    [[nodiscard]] QStringList lines() const;
    void clear();

private:
    LogCapture(Scope scope, Echo echo, std::function<void(const QString& line)> onLine);
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);

    const Scope m_scope;
    const Echo m_echo;
    const std::function<void(const QString& line)> m_onLine;
    LogCapture* m_outer = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
