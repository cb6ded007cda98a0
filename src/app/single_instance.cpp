#include "single_instance.h"

#include "app_log.h"
#include "support_directory.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>

namespace {

const QByteArray kShowRequest = "show\n";
const QByteArray kShown = "shown\n";

}  // namespace

SingleInstance::SingleInstance(const QString& lockPath, QString serverName, QObject* parent)
    : QObject(parent), m_lock(lockPath), m_serverName(std::move(serverName)) {
    // A running client holds the lock for hours: only a lock whose process is gone is stale.
    m_lock.setStaleLockTime(0);
    // Only the same user may ask this copy anything.
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
}

SingleInstance* SingleInstance::forCurrentUser(QObject* parent) {
    const QString directory = supportDirectoryPath();
    QDir().mkpath(directory);
    // Socket names share one namespace on a machine (named pipes on Windows, the temporary
    // folder elsewhere); a digest of the per-user directory keeps users apart.
    const QByteArray digest =
        QCryptographicHash::hash(QDir(directory).absolutePath().toUtf8(), QCryptographicHash::Sha256).toHex();
    return new SingleInstance(directory + QStringLiteral("/instance.lock"),
                              QStringLiteral("kevra-vpn-") + QString::fromLatin1(digest.left(24)), parent);
}

bool SingleInstance::tryBecomeFirst() {
    if (!m_lock.tryLock(0)) return false;
    // A socket left behind by a killed copy would block the name.
    QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName)) {
        // Still the only copy; a later one just cannot bring this window forward.
        logLine(lcStartup, QStringLiteral("Cannot listen for other copies of the client: ") + m_server.errorString());
    }
    return true;
}

bool SingleInstance::askFirstToShow(int timeoutMs) const {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(timeoutMs)) return false;
    socket.write(kShowRequest);
    if (!socket.waitForBytesWritten(timeoutMs)) return false;
    while (socket.bytesAvailable() < kShown.size()) {
        if (!socket.waitForReadyRead(timeoutMs)) return false;
    }
    return socket.readAll().startsWith(kShown);
}

void SingleInstance::onNewConnection() {
    while (QLocalSocket* socket = m_server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            if (!socket->canReadLine()) return;
            if (socket->readLine() == kShowRequest) {
                emit showRequested();
                socket->write(kShown);
            }
            socket->disconnectFromServer();
        });
    }
}
