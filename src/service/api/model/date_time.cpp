#include "service/api/model/date_time.h"

#include <QDate>
#include <QTime>

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerMinute = 60 * kMsPerSecond;
constexpr qint64 kMsPerHour = 60 * kMsPerMinute;
constexpr qint64 kMsPerDay = 24 * kMsPerHour;
/// 100,000,000 days either side of the epoch.
constexpr qint64 kMaxEpochMs = 100'000'000 * kMsPerDay;
/// Julian day number of 1970-01-01.
constexpr qint64 kEpochJulianDay = 2'440'588;

/// The fields as written; they are combined only after the whole text has been read.
struct Fields {
    qint64 year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
    bool hasZone = false;
    /// Offset east of UTC, in minutes.
    int zoneMinutes = 0;
};

/// Reads the text left to right; every step either consumes what it expects or leaves
/// the position where it was.
class Reader {
public:
    Reader(QStringView text, qsizetype position) : m_text(text), m_position(position) {}

    [[nodiscard]] bool atEnd() const { return m_position == m_text.size(); }

    [[nodiscard]] bool nextIs(char16_t c) const { return !atEnd() && m_text[m_position] == c; }

    [[nodiscard]] bool nextIsDigit() const { return !atEnd() && isDigit(m_text[m_position]); }

    bool take(char16_t c) {
        if (!nextIs(c)) return false;
        ++m_position;
        return true;
    }

    /// Exactly `count` ASCII digits as a number.
    std::optional<int> digits(int count) {
        if (m_text.size() - m_position < count) return std::nullopt;
        int value = 0;
        for (int i = 0; i < count; ++i) {
            const QChar c = m_text[m_position + i];
            if (!isDigit(c)) return std::nullopt;
            value = value * 10 + (c.unicode() - u'0');
        }
        m_position += count;
        return value;
    }

    /// One or more digits of a fraction of a second, as whole milliseconds.
    std::optional<int> fractionMilliseconds() {
        if (!nextIsDigit()) return std::nullopt;
        int value = 0;
        int used = 0;
        while (nextIsDigit()) {
            if (used < 3) {
                value = value * 10 + (m_text[m_position].unicode() - u'0');
                ++used;
            }
            ++m_position;
        }
        for (; used < 3; ++used) value *= 10;
        return value;
    }

    static bool isDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

private:
    QStringView m_text;
    qsizetype m_position;
};

/// "[:]mm" after an hour; a ":" or a digit that does not start this cannot be read by
/// anything else either, so a failure here fails the whole text.
bool readMinutePart(Reader& reader, int& value, bool& present) {
    present = false;
    if (!reader.nextIs(u':') && !reader.nextIsDigit()) return true;
    reader.take(u':');
    const auto minutes = reader.digits(2);
    if (!minutes) return false;
    value = *minutes;
    present = true;
    return true;
}

bool readZone(Reader& reader, Fields& fields) {
    Reader probe = reader;
    probe.take(u' ');
    if (probe.take(u'Z') || probe.take(u'z')) {
        fields.hasZone = true;
        reader = probe;
        return true;
    }
    int sign = 0;
    if (probe.take(u'+')) {
        sign = 1;
    } else if (probe.take(u'-')) {
        sign = -1;
    } else {
        return true;  // no zone
    }
    const auto hours = probe.digits(2);
    if (!hours) return false;
    int minutes = 0;
    bool hasMinutes = false;
    if (!readMinutePart(probe, minutes, hasMinutes)) return false;
    fields.hasZone = true;
    fields.zoneMinutes = sign * (*hours * 60 + minutes);
    reader = probe;
    return true;
}

bool readTime(Reader& reader, Fields& fields) {
    if (!reader.take(u' ') && !reader.take(u'T')) return true;  // date only
    const auto hour = reader.digits(2);
    if (!hour) return false;
    fields.hour = *hour;
    bool hasMinute = false;
    if (!readMinutePart(reader, fields.minute, hasMinute)) return false;
    if (hasMinute) {
        bool hasSecond = false;
        if (!readMinutePart(reader, fields.second, hasSecond)) return false;
        if (hasSecond && (reader.take(u'.') || reader.take(u','))) {
            const auto fraction = reader.fractionMilliseconds();
            if (!fraction) return false;
            fields.millisecond = *fraction;
        }
    }
    return readZone(reader, fields);
}

/// Everything after the year digits.
bool readRest(Reader reader, Fields& fields) {
    reader.take(u'-');
    const auto month = reader.digits(2);
    if (!month) return false;
    reader.take(u'-');
    const auto day = reader.digits(2);
    if (!day) return false;
    fields.month = *month;
    fields.day = *day;
    if (!readTime(reader, fields)) return false;
    return reader.atEnd();
}

qint64 floorDiv(qint64 a, qint64 b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

/// Days from 1970-01-01 to the given day of the proleptic Gregorian calendar, for a
/// month already brought into 1..12.
qint64 daysFromCivil(qint64 year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    const qint64 era = floorDiv(year, 400);
    const qint64 yearOfEra = year - era * 400;
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

/// Milliseconds from the epoch to the written wall-clock fields, taken as if in UTC.
qint64 wallClockMs(const Fields& fields) {
    const int monthIndex = fields.month - 1;  // 0..98, never negative
    const qint64 year = fields.year + monthIndex / 12;
    const int month = monthIndex % 12 + 1;
    const qint64 days = daysFromCivil(year, month, 1) + (fields.day - 1);
    return days * kMsPerDay + fields.hour * kMsPerHour + fields.minute * kMsPerMinute +
           fields.second * kMsPerSecond + fields.millisecond;
}

bool inRange(qint64 epochMs) {
    return epochMs >= -kMaxEpochMs && epochMs <= kMaxEpochMs;
}

std::optional<QDateTime> toDateTime(const Fields& fields) {
    const qint64 wallMs = wallClockMs(fields);
    if (fields.hasZone) {
        const qint64 utcMs = wallMs - fields.zoneMinutes * kMsPerMinute;
        if (!inRange(utcMs)) return std::nullopt;
        return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC);
    }
    const qint64 days = floorDiv(wallMs, kMsPerDay);
    const qint64 msOfDay = wallMs - days * kMsPerDay;
    QDateTime local(QDate::fromJulianDay(days + kEpochJulianDay),
                    QTime::fromMSecsSinceStartOfDay(static_cast<int>(msOfDay)), Qt::LocalTime);
    if (!local.isValid()) {
        // A wall-clock time skipped by a daylight-saving jump: Qt still maps it to the
        // instant it would be without the jump; take that instant.
        local = QDateTime::fromMSecsSinceEpoch(local.toMSecsSinceEpoch(), Qt::LocalTime);
    }
    if (!local.isValid() || !inRange(local.toMSecsSinceEpoch())) return std::nullopt;
    return local;
}

}  // namespace

std::optional<QDateTime> parseDateTime(QStringView text) {
    qsizetype position = 0;
    int sign = 1;
    if (!text.isEmpty() && (text[0] == u'+' || text[0] == u'-')) {
        sign = text[0] == u'-' ? -1 : 1;
        position = 1;
    }
    qsizetype yearDigits = 0;
    while (position + yearDigits < text.size() && yearDigits < 6 &&
           Reader::isDigit(text[position + yearDigits])) {
        ++yearDigits;
    }
    // Month and day may follow the year without a separator, so the year's length is only
    // known once the rest fits: the longest year that lets the whole text be read wins.
    for (qsizetype length = yearDigits; length >= 4; --length) {
        Fields fields;
        for (qsizetype i = 0; i < length; ++i)
            fields.year = fields.year * 10 + (text[position + i].unicode() - u'0');
        fields.year *= sign;
        if (readRest(Reader(text, position + length), fields)) return toDateTime(fields);
    }
    return std::nullopt;
}
