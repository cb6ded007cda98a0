#include "service/transfer/bounded_answer.h"

#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <utility>

namespace {

/// How much the reply may hold before the body is taken in. Small, so that an endless
/// answer waits in the server's socket rather than in the client's memory.
constexpr qint64 kReadBufferSize = 64 * 1024;

}  // namespace

BoundedAnswer::BoundedAnswer(QNetworkReply* reply, qint64 maxBytes, QDeadlineTimer deadline)
    : QObject(reply), m_reply(reply), m_maxBytes(maxBytes) {
    reply->setReadBufferSize(kReadBufferSize);
    connect(reply, &QNetworkReply::metaDataChanged, this, &BoundedAnswer::checkAnnouncedLength);
    connect(reply, &QNetworkReply::readyRead, this, &BoundedAnswer::readAvailable);

    m_deadline.setSingleShot(true);
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] { abortFor(Stop::Deadline); });
    if (!deadline.isForever()) m_deadline.start(std::max<qint64>(0, deadline.remainingTime()));
}

QByteArray BoundedAnswer::takeBody() {
    m_deadline.stop();
    if (m_stop == Stop::None) readAvailable();
    if (m_stop != Stop::None) return {};
    return std::exchange(m_body, {});
}

void BoundedAnswer::checkAnnouncedLength() {
    if (m_stop != Stop::None) return;
    bool known = false;
    const qint64 announced = m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced > m_maxBytes) abortFor(Stop::TooLarge);
}

void BoundedAnswer::readAvailable() {
    if (m_stop != Stop::None) return;
    for (;;) {
        const qint64 available = m_reply->bytesAvailable();
        if (available <= 0) return;
        if (m_body.size() + available > m_maxBytes) {
            abortFor(Stop::TooLarge);
            return;
        }
        const QByteArray chunk = m_reply->read(available);
        if (chunk.isEmpty()) return;
        m_body += chunk;
    }
}

void BoundedAnswer::abortFor(Stop reason) {
    if (m_stop != Stop::None) return;
    m_stop = reason;
    m_deadline.stop();
    m_body = QByteArray();
    // Closes the connection, so the server stops sending; finishes the reply at once.
    if (!m_reply->isFinished()) m_reply->abort();
}
