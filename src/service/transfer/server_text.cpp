#include "service/transfer/server_text.h"

namespace {

/// A message of the JSON reader without its echo is well below this.
constexpr qsizetype kJsonMessageLength = 2 * kServerExcerptLength + 80;

/// `character` as it stands in an excerpt: itself, or an escape for what would break or
/// hide in a log line (line breaks, terminal controls, invisible format characters).
QString escaped(char32_t character) {
    switch (character) {
        case U'\n':
            return QStringLiteral("\\n");
        case U'\r':
            return QStringLiteral("\\r");
        case U'\t':
            return QStringLiteral("\\t");
        case U'\\':
            return QStringLiteral("\\\\");
        default:
            break;
    }
    const QChar::Category category = QChar::category(character);
    if (category == QChar::Other_Control || category == QChar::Other_Format ||
        category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
        category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned) {
        return character <= 0xFF ? QStringLiteral("\\x%1").arg(uint(character), 2, 16, QLatin1Char('0'))
                                 : QStringLiteral("\\u{%1}").arg(uint(character), 0, 16);
    }
    return QString::fromUcs4(&character, 1);
}

}  // namespace

QString serverExcerpt(QStringView text, qsizetype length) {
    QString excerpt;
    qsizetype position = 0;
    while (position < text.size()) {
        char32_t character = text[position].unicode();
        qsizetype width = 1;
        if (QChar::isHighSurrogate(character) && position + 1 < text.size() &&
            QChar::isLowSurrogate(text[position + 1].unicode())) {
            character = QChar::surrogateToUcs4(text[position], text[position + 1]);
            width = 2;
        }
        const QString piece = escaped(character);
        // An escape is never split: it goes in whole or the excerpt ends before it.
        if (excerpt.size() + piece.size() > length) break;
        excerpt += piece;
        position += width;
    }
    if (position < text.size()) excerpt += u'…';
    return excerpt;
}

QString serverExcerpt(const QByteArray& bytes, qsizetype length) {
    // Every character of the excerpt takes at most four bytes; one more byte tells whether
    // anything was left out. A character cut at the end of that window decodes as a
    // replacement character, which then lies past the excerpt's end.
    const qsizetype window = 4 * length + 4;
    return serverExcerpt(QString::fromUtf8(bytes.left(window)), length);
}

QString jsonErrorText(const std::exception& error) {
    QString message = QString::fromUtf8(error.what());
    // nlohmann/json quotes the token it stopped at, which may be a whole string or number
    // of the document: "...; last read: '<token>'", perhaps followed by "; expected ...",
    // or "number overflow parsing '<token>'".
    for (const QString& marker : {QStringLiteral("last read: '"), QStringLiteral("parsing '")}) {
        const qsizetype start = message.indexOf(marker);
        if (start < 0) continue;
        const qsizetype tokenStart = start + marker.size();
        qsizetype tokenEnd = message.lastIndexOf(QStringLiteral("'; expected "));
        if (tokenEnd < tokenStart) tokenEnd = message.lastIndexOf(u'\'');
        if (tokenEnd < tokenStart) continue;
        message = message.left(tokenStart) +
                  serverExcerpt(QStringView(message).mid(tokenStart, tokenEnd - tokenStart)) +
                  message.mid(tokenEnd);
        break;
    }
    if (message.size() > kJsonMessageLength) return serverExcerpt(message, kJsonMessageLength);
    return message;
}
