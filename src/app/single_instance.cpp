#include "app/single_instance.h"

#include "common/app_log.h"
#include "common/support_directory.h"
#include "platform/platform_error.h"
#include "platform/qt/lock_host_name.h"
#include "platform/user_identity.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShown = "shown\n";
const QByteArray kClosing = "closing\n";

/// How often a later copy looks again while the first one closes.
constexpr int kRetryIntervalMs = 200;
/// How long the first copy listens to a peer that has connected but not yet asked anything:
/// a program that connects and stays silent must not hold a socket for ever.
constexpr int kPeerQuestionLimitMs = 2000;

/// What stands in the way of the lock, as far as the lock file itself tells.
enum class Obstacle {
    HeldHere,     ///< a process of this host that Qt finds running holds it
    Damaged,      ///< empty or unreadable: no holder can be named
    OtherHost,    ///< written on another machine, whose process nobody here can check
    ThisProcess,  ///< names this very process: left by an earlier run whose process id this one
                  ///< now has (process ids start over after a restart)
    NotCreatable  ///< the lock file cannot be made at all (no folder, no permission)
};

QString userIdForSocketName() {
    try {
        return QString::fromStdString(platform::currentUserId());
    } catch (const platform::PlatformError& error) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Cannot name the current user for the single-instance socket: ") +
                   QString::fromUtf8(error.what());
        return {};
    }
}

}  // namespace

SingleInstance::SingleInstance(const QString& lockPath, QString serverName, QObject* parent)
    : QObject(parent), m_lock(lockPath), m_lockPath(lockPath), m_serverName(std::move(serverName)) {
    // A running client holds the lock for hours: only a lock whose process is gone is stale.
    m_lock.setStaleLockTime(0);
    // Only the same user may connect (a named pipe's access list on Windows, the socket
    // file's mode elsewhere); onNewConnection checks each peer once more.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance* SingleInstance::forCurrentUser(QObject* parent) {
    // The local folder, not the roaming one: a lock that travelled with the profile would
    // describe a process of another machine.
    const QString directory = localStateDirectoryPath();
    if (!directory.isEmpty()) QDir().mkpath(directory);
    // Socket names share one namespace on a machine (named pipes on Windows, the temporary
    // folder elsewhere). The user's id (the SID on Windows) keeps users apart and cannot
    // collide with another user's; a digest of the lock's folder keeps apart two homes of
    // one user (the tests run the client in throwaway ones).
    const QByteArray digest =
        QCryptographicHash::hash(QDir(directory).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString user = userIdForSocketName();
    QString name = QStringLiteral("kevra-vpn-");
    if (!user.isEmpty()) name += user + u'-';
    name += QString::fromLatin1(digest.left(16));
    return new SingleInstance(directory.isEmpty() ? QString() : directory + QStringLiteral("/instance.lock"),
                              name, parent);
}

bool SingleInstance::becomeFirst(int waitLimitMs) {
    QElapsedTimer waited;
    waited.start();
    bool toldWaiting = false;
    for (;;) {
        if (!m_lockPath.isEmpty() && m_lock.tryLock(0)) {
            listen(true);
            return true;
        }

        Obstacle obstacle = Obstacle::NotCreatable;
        if (!m_lockPath.isEmpty() && m_lock.error() == QLockFile::LockFailedError) {
            qint64 pid = 0;
            QString host;
            QString application;
            if (!m_lock.getLockInfo(&pid, &host, &application)) {
                obstacle = Obstacle::Damaged;
            } else if (!host.isEmpty() && host != platform::lockHostName()) {
                obstacle = Obstacle::OtherHost;
            } else if (pid == QCoreApplication::applicationPid()) {
                obstacle = Obstacle::ThisProcess;
            } else {
                obstacle = Obstacle::HeldHere;
            }
        }

        if (obstacle == Obstacle::ThisProcess) {
            // Nobody else can be this process: the lock is replaced at once, unless something
            // really holds it open, which is then waited for like any live holder.
            const QString problem = lockProblem();
            if (m_lock.removeStaleLockFile() && m_lock.tryLock(0)) {
                qCWarning(lcStartup).noquote()
                    << problem + QStringLiteral("; no running copy answers, so this one starts");
                listen(true);
                return true;
            }
            obstacle = Obstacle::HeldHere;
        }

        const Answer answer = askFirstToShow();
        if (answer == Answer::Shown) {
            qCInfo(lcStartup).noquote()
                << QStringLiteral("The client is already running; its window was brought to the front");
            return false;
        }
        if (answer == Answer::Nobody && obstacle != Obstacle::HeldHere) {
            // Nothing runs that could answer: the lock only stands in the way.
            qCWarning(lcStartup).noquote()
                << lockProblem() + QStringLiteral("; no running copy answers, so this one starts");
            if (obstacle == Obstacle::Damaged || obstacle == Obstacle::OtherHost) {
                // Removed only when no process of this host holds it open (Qt's own check).
                if (m_lock.removeStaleLockFile() && m_lock.tryLock(0)) {
                    listen(true);
                    return true;
                }
                qCWarning(lcStartup).noquote()
                    << QStringLiteral("Cannot replace the single-instance lock; running without it");
            }
            listen(true);
            return true;
        }

        // Closing, silent for a moment, or between its lock and its socket: wait for the
        // lock to become free, but not for ever.
        if (!toldWaiting) {
            toldWaiting = true;
            qCInfo(lcStartup).noquote()
                << (answer == Answer::Closing
                        ? QStringLiteral("The client is closing; waiting for it to finish")
                        : QStringLiteral("The client holds the single-instance lock but does not "
                                         "answer; waiting for it"));
        }
        if (waited.elapsed() >= waitLimitMs) {
            qCWarning(lcStartup).noquote()
                << QStringLiteral(
                       "The running client did not let the single-instance lock go within "
                       "%1 s; starting without it")
                       .arg(waitLimitMs / 1000);
            // A socket that still answers stays its owner's.
            listen(answer == Answer::Nobody);
            return true;
        }
        QThread::msleep(kRetryIntervalMs);
    }
}

QString SingleInstance::lockProblem() const {
    const QString path = loggedPath(m_lockPath);
    if (m_lockPath.isEmpty()) return QStringLiteral("No folder for the single-instance lock is available");
    switch (m_lock.error()) {
        case QLockFile::PermissionError:
            return QStringLiteral("The single-instance lock %1 cannot be created (no permission)").arg(path);
        case QLockFile::UnknownError:
            return QStringLiteral("The single-instance lock %1 cannot be created").arg(path);
        case QLockFile::LockFailedError:
        case QLockFile::NoError:
            break;
    }
    qint64 pid = 0;
    QString host;
    QString application;
    if (!m_lock.getLockInfo(&pid, &host, &application))
        return QStringLiteral("The single-instance lock %1 is empty or damaged").arg(path);
    if (host == platform::lockHostName() && pid == QCoreApplication::applicationPid())
        return QStringLiteral("The single-instance lock %1 names this very process: an earlier run left it")
            .arg(path);
    return QStringLiteral("The single-instance lock %1 was written on another host (%2)").arg(path, host);
}

SingleInstance::Answer SingleInstance::askFirstToShow(int timeoutMs) const {
    // One deadline for the whole exchange: a first copy that answers a byte at a time must not
    // stretch the wait by a full timeout per byte.
    const QDeadlineTimer deadline(timeoutMs);
    const auto remaining = [&deadline] {
        return static_cast<int>(std::max<qint64>(0, deadline.remainingTime()));
    };
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(remaining())) return Answer::Nobody;
    // A socket under this name made by another user is nobody this copy would defer to.
    if (!platform::localPeerIsCurrentUser(static_cast<std::intptr_t>(socket.socketDescriptor()))) {
        qCWarning(lcStartup).noquote()
            << QStringLiteral("The single-instance socket belongs to another user; it is ignored");
        return Answer::Nobody;
    }
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(remaining())) return Answer::Silent;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(remaining())) return Answer::Silent;
    }
    const QByteArray line = socket.readLine();
    if (line == kShown) return Answer::Shown;
    if (line == kClosing) return Answer::Closing;
    return Answer::Silent;
}

void SingleInstance::beginClosing() {
    m_closing = true;
}

void SingleInstance::listen(bool removeLeftOver) {
    if (m_server.isListening()) return;
    // A socket left behind by a killed copy would block the name; with the lock held (or
    // nobody answering) no running copy of this user can own it.
    if (removeLeftOver) QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName)) {
        // Still runs; a later copy just cannot bring this window forward.
        qCWarning(lcStartup).noquote()
            << QStringLiteral("Cannot listen for other copies of the client: ") + m_server.errorString();
    }
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!platform::localPeerIsCurrentUser(static_cast<std::intptr_t>(socket->socketDescriptor()))) {
            // Another user's program: no window comes forward and nothing is answered.
            socket->abort();
            socket->deleteLater();
            continue;
        }
        // Answers once the request's line is in; the peer may have written it before this
        // connection was taken (a named pipe reads ahead on Windows), so what is already
        // buffered is read at once and not only on the next readyRead.
        const auto answer = [this, socket] {
            if (!socket->canReadLine()) return;
            QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            if (socket->readLine() == kShowRequest) {
                if (m_closing) {
                    socket->write(kClosing);
                } else {
                    emit showRequested();
                    socket->write(kShown);
                }
            }
            socket->disconnectFromServer();
        };
        connect(socket, &QLocalSocket::readyRead, this, answer);
        // A peer that says nothing in time is dropped.
        QTimer::singleShot(kPeerQuestionLimitMs, socket, [socket] {
            if (socket->state() == QLocalSocket::ConnectedState && !socket->canReadLine()) socket->abort();
        });
        answer();
    }
}
