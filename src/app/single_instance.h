#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

/// Keeps the client to one copy per user. The first copy holds a lock file in the user's
/// local state folder and listens on a local socket named after the user; a later copy
/// finds the lock taken, asks the first to bring its window to the front, and ends.
///
/// Only an answer ends a later copy: a lock nobody answers for (empty, damaged, written on
/// another host, or one that cannot be created at all) is logged with its reason and the
/// later copy runs. A first copy that is closing says so, and the later one waits for it
/// to let the lock go, so that a start during a slow close still ends with a running client.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// What a later copy hears from the one holding the lock.
    enum class Answer {
        Shown,    ///< it runs and brought its window to the front
        Closing,  ///< it is leaving and lets the lock go soon
        Silent,   ///< something listens but did not answer in time
        Nobody,   ///< nothing listens under the name
    };

    /// How long a later copy waits for a closing (or silent) first copy to let the lock go.
    static constexpr int kDefaultWaitLimitMs = 20000;

    /// `lockPath`: the lock file; `serverName`: the local socket, unique per user.
    SingleInstance(const QString& lockPath, QString serverName, QObject* parent = nullptr);

    /// The lock file and socket name of the current user.
    [[nodiscard]] static SingleInstance* forCurrentUser(QObject* parent = nullptr);

    /// Decides whether this copy runs: false only when a running copy answered and was asked
    /// to show its window. Otherwise this copy listens for later ones and runs, with the lock
    /// when it could be had. Blocks for at most `waitLimitMs` plus one question while a
    /// first copy is closing.
    [[nodiscard]] bool becomeFirst(int waitLimitMs = kDefaultWaitLimitMs);
    /// Whether this copy holds the lock.
    [[nodiscard]] bool holdsLock() const { return m_lock.isLocked(); }
    /// Asks the copy listening under the name to show its window.
    [[nodiscard]] Answer askFirstToShow(int timeoutMs = 3000) const;

    /// From now on later copies hear "closing": they wait for this one to end rather than
    /// ask it to show a window that is going away.
    void beginClosing();

signals:
    /// A later copy asked this one to show itself.
    void showRequested();

private:
    /// Listens for later copies; `removeLeftOver`: first removes a socket nobody answers on.
    void listen(bool removeLeftOver);
    void onNewConnection();
    /// Why the lock could not be taken, for the log.
    [[nodiscard]] QString lockProblem() const;

    QLockFile m_lock;
    QString m_lockPath;
    QString m_serverName;
    QLocalServer m_server;
    bool m_closing = false;
};
