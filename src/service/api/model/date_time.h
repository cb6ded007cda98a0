#pragma once

#include <QDateTime>
#include <QStringView>

#include <optional>

/// Reads the backend's date-time text (a profile's `created_at`).
///
/// Accepted form, nothing before or after it:
/// - date: optional "+"/"-", 4 to 6 digits of year, optional "-", 2 digits of month,
///   optional "-", 2 digits of day;
/// - optional time after " " or "T": 2 digits of hour, then optionally [":"] 2 digits of
///   minute, then optionally [":"] 2 digits of second, then optionally "." or "," and one
///   or more digits of a fraction of a second (kept to milliseconds, the rest truncated);
/// - only after a time, an optional zone, optionally preceded by one space: "Z", "z", or
///   "+"/"-" with 2 digits of hours and optionally [":"] 2 digits of minutes.
///
/// With a zone the result is a UTC date-time with the offset applied; without one it is
/// local time. Field values are not range-checked one by one: they are added up as a
/// plain date-time computation would (month 13 is January of the next year, hour 24 is
/// midnight of the next day). A local time inside a daylight-saving gap is read as the
/// moment it would be without the jump.
///
/// Returns nothing when the text does not have this form or when the result lies more
/// than 100,000,000 days from 1970-01-01T00:00Z, the range that date-time values share
/// across JSON ecosystems (ECMAScript's Date range).
[[nodiscard]] std::optional<QDateTime> parseDateTime(QStringView text);
