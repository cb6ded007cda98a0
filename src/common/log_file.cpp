#include "common/log_file.h"

#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

LogFile::LogFile(QString path, qint64 capBytes)
    : m_path(std::move(path)), m_capBytes(capBytes), m_file(m_path) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // Appended to: the lines of the run before are what support often needs.
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append)) return;
    if (m_file.size() >= m_capBytes) rotate();
}

QString LogFile::fileName() {
    return QStringLiteral("kevra-vpn.log");
}

QString LogFile::previousPath(const QString& path) {
    return path + QStringLiteral(".1");
}

bool LogFile::isOpen() const {
    QMutexLocker lock(&m_mutex);
    return m_file.isOpen();
}

void LogFile::write(const QString& line) {
    QMutexLocker lock(&m_mutex);
    if (!m_file.isOpen()) return;
    const QByteArray bytes = line.toUtf8() + '\n';
    if (m_file.size() > 0 && m_file.size() + bytes.size() > m_capBytes) {
        rotate();
        if (!m_file.isOpen()) return;
    }
    if (m_file.write(bytes) != bytes.size() || !m_file.flush()) {
        // A full disk or a vanished folder: the log stops, the client does not.
        m_file.close();
    }
}

void LogFile::rotate() {
    m_file.close();
    const QString previous = previousPath(m_path);
    QFile::remove(previous);
    // Where the file cannot be moved (held open by a viewer on Windows), it starts over
    // rather than growing without bound.
    const bool moved = QFile::rename(m_path, previous);
    const QIODevice::OpenMode mode =
        moved ? QIODevice::WriteOnly | QIODevice::Append : QIODevice::WriteOnly | QIODevice::Truncate;
    if (!m_file.open(mode)) m_file.close();
}
