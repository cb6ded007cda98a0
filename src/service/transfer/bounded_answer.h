#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

class QNetworkReply;

/// Keeps one network reply within bounds while its answer arrives, so that a hostile or
/// broken server costs bounded memory and time:
///
/// - an answer announced (Content-Length) or found larger than `maxBytes` is aborted the
///   moment that is known; the reply never holds more than a small read buffer, so the
///   network stack stops reading from the server while the body is being taken in;
/// - a transfer still running at `deadline` is aborted, however steadily it trickles in.
///
/// Lives as a child of the reply; set it up before the reply has run its event loop turn.
class BoundedAnswer : public QObject {
public:
    enum class Stop { None, TooLarge, Deadline };

    BoundedAnswer(QNetworkReply* reply, qint64 maxBytes, QDeadlineTimer deadline);

    /// Why this guard aborted the reply, if it did.
    [[nodiscard]] Stop stop() const { return m_stop; }
    /// Takes in what the finished reply still holds, then hands over the whole body (empty
    /// once the guard has stopped the reply). Call once, after the reply has finished.
    [[nodiscard]] QByteArray takeBody();

private:
    void checkAnnouncedLength();
    void readAvailable();
    void abortFor(Stop reason);

    QNetworkReply* m_reply;
    qint64 m_maxBytes;
    QByteArray m_body;
    QTimer m_deadline;
    Stop m_stop = Stop::None;
};
