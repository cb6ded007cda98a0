// The backend's date-time reader (a profile's `created_at`). A text it accepts must give a
// valid instant inside the reader's range, in UTC when the text names a zone, and writing
// that instant back in the reader's own form must read as the same instant.

#include "date_time_text.h"
#include "fuzz_check.h"
#include "service/api/model/date_time.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

constexpr qint64 kMaxEpochMs = 100'000'000LL * 86'400'000LL;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Local time matters to texts without a zone; a zone that skipped a whole calendar day
    // and moved its offset by a day exercises the reader's handling of wall-clock gaps.
    setenv("TZ", "Pacific/Apia", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const std::optional<QDateTime> parsed = parseDateTime(text);
    if (!parsed) return 0;

    FUZZ_CHECK(parsed->isValid());
    const qint64 epochMs = parsed->toMSecsSinceEpoch();
    FUZZ_CHECK(epochMs >= -kMaxEpochMs && epochMs <= kMaxEpochMs);
    // A zone makes it UTC; without one it is local time.
    FUZZ_CHECK(parsed->timeSpec() == Qt::UTC || parsed->timeSpec() == Qt::LocalTime);

    const QString written = fuzzing::writeDateTime(*parsed);
    const std::optional<QDateTime> again = parseDateTime(written);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->timeSpec() == Qt::UTC);
    FUZZ_CHECK(again->toMSecsSinceEpoch() == epochMs);
    return 0;
}
