#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <exception>

/// What a server sent may be anything and of any length, and failure texts go to the log and
/// to the log file. These keep every piece of it that a failure text quotes short and on one
/// line: at most `kServerExcerptLength` characters, with control characters written as
/// escapes, and "…" where the text was cut.
inline constexpr qsizetype kServerExcerptLength = 120;

/// The start of `text`, escaped and cut as above.
[[nodiscard]] QString serverExcerpt(QStringView text, qsizetype length = kServerExcerptLength);
/// The same for raw bytes, read as UTF-8 (malformed bytes tolerated). Only the first few
/// hundred bytes are ever decoded, whatever the size of `bytes`.
[[nodiscard]] QString serverExcerpt(const QByteArray& bytes, qsizetype length = kServerExcerptLength);

/// The JSON reader's own message for `error`, with the piece of input it echoes ("last read:
/// '…'") cut down to an excerpt; the message as a whole is bounded too.
[[nodiscard]] QString jsonErrorText(const std::exception& error);
