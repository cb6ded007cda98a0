#pragma once

#include <QFile>
#include <QMutex>
#include <QString>

/// The log file a user can send to support: the client's lines as they appear on
/// standard output, one per line, flushed at once. When the next line would take it past
/// its cap, the file becomes the previous one ("<name>.1", replacing an older one) and a
/// new file begins, so at most about twice the cap is kept. Safe from any thread. A file
/// that cannot be opened or written is given up quietly: the client runs on without it.
class LogFile {
public:
    static constexpr qint64 kDefaultCapBytes = 1024 * 1024;

    explicit LogFile(QString path, qint64 capBytes = kDefaultCapBytes);

    /// The file's name in the support directory.
    [[nodiscard]] static QString fileName();
    /// Where the file before the current one is kept.
    [[nodiscard]] static QString previousPath(const QString& path);

    [[nodiscard]] QString path() const { return m_path; }
    [[nodiscard]] bool isOpen() const;
    void write(const QString& line);

private:
    void rotate();

    const QString m_path;
    const qint64 m_capBytes;
    mutable QMutex m_mutex;
    QFile m_file;
};
