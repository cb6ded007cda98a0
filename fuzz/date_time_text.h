#pragma once

#include <QDateTime>
#include <QString>

// Writes an instant in a form the backend's date-time reader accepts, so that a value read
// can be written back and read again: "+YYYYYY-MM-DDTHH:MM:SS.mmmZ" in UTC, with six year
// digits so that every year of the reader's range fits.

namespace fuzzing {

inline qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

inline QString writeDateTime(const QDateTime& value) {
    constexpr qint64 msPerDay = 86'400'000;
    const qint64 epochMs = value.toMSecsSinceEpoch();
    const qint64 days = floorDiv(epochMs, msPerDay);
    qint64 msOfDay = epochMs - days * msPerDay;

    // Civil date from days since 1970-01-01, proleptic Gregorian.
    const qint64 shifted = days + 719'468;
    const qint64 era = floorDiv(shifted, 146'097);
    const qint64 dayOfEra = shifted - era * 146'097;
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36'524 - dayOfEra / 146'096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 monthIndex = (5 * dayOfYear + 2) / 153;
    const qint64 day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const qint64 month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const qint64 year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    const qint64 hour = msOfDay / 3'600'000;
    msOfDay %= 3'600'000;
    const qint64 minute = msOfDay / 60'000;
    msOfDay %= 60'000;
    const qint64 second = msOfDay / 1000;
    const qint64 millisecond = msOfDay % 1000;

    const auto field = [](qint64 number, int width) {
        return QStringLiteral("%1").arg(number, width, 10, QLatin1Char('0'));
    };
    return (year < 0 ? QStringLiteral("-") : QStringLiteral("+")) + field(year < 0 ? -year : year, 6) + u'-' +
           field(month, 2) + u'-' + field(day, 2) + u'T' + field(hour, 2) + u':' + field(minute, 2) + u':' +
           field(second, 2) + u'.' + field(millisecond, 3) + u'Z';
}

}  // namespace fuzzing
