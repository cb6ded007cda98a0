#pragma once

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

/// Keeps the client to one copy per user. The first copy holds a lock file in the user's
/// support directory and listens on a local socket named after it; a later copy finds the
/// lock taken, asks the first to bring its window to the front, and ends. A lock left by a
/// copy that was killed is stale (its process is gone) and is taken over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    /// `lockPath`: the lock file; `serverName`: the local socket, unique per user.
    SingleInstance(const QString& lockPath, QString serverName, QObject* parent = nullptr);

    /// The lock file and socket name of the current user.
    [[nodiscard]] static SingleInstance* forCurrentUser(QObject* parent = nullptr);

    /// Takes the lock; true when this is the only copy, which then listens for later ones.
    [[nodiscard]] bool tryBecomeFirst();
    /// Asks the running copy to show its window; true when it confirmed within `timeoutMs`.
    [[nodiscard]] bool askFirstToShow(int timeoutMs = 3000) const;

signals:
    /// A later copy asked this one to show itself.
    void showRequested();

private:
    void onNewConnection();

    QLockFile m_lock;
    QString m_serverName;
    QLocalServer m_server;
};
