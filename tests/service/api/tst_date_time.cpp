// The backend's date-time text: every accepted shape, the refused ones, and where the
// range ends.
#include "service/api/model/date_time.h"

#include <QTest>

namespace {

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::UTC);
}

QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0, int ms = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, ms), Qt::LocalTime);
}

}  // namespace

class DateTimeTest : public QObject {
    Q_OBJECT

private slots:
    void accepted_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");

        QTest::newRow("date only") << "2024-03-05" << local(2024, 3, 5);
        QTest::newRow("compact date") << "20240305" << local(2024, 3, 5);
        QTest::newRow("date with one hyphen") << "202403-05" << local(2024, 3, 5);
        QTest::newRow("T and full time") << "2024-03-05T10:20:30" << local(2024, 3, 5, 10, 20, 30);
        QTest::newRow("space and full time") << "2024-03-05 10:20:30" << local(2024, 3, 5, 10, 20, 30);
        QTest::newRow("hour only") << "2024-03-05T10" << local(2024, 3, 5, 10);
        QTest::newRow("hour and minute") << "2024-03-05 10:20" << local(2024, 3, 5, 10, 20);
        QTest::newRow("compact date and time") << "20240305T102030" << local(2024, 3, 5, 10, 20, 30);
        QTest::newRow("colon only before seconds") << "2024-03-05T1020:30" << local(2024, 3, 5, 10, 20, 30);
        QTest::newRow("fraction with dot")
            << "2024-03-05T10:20:30.123456" << local(2024, 3, 5, 10, 20, 30, 123);
        QTest::newRow("fraction with comma") << "2024-03-05T10:20:30,5" << local(2024, 3, 5, 10, 20, 30, 500);
        QTest::newRow("Z") << "2024-03-05T10:20:30Z" << utc(2024, 3, 5, 10, 20, 30);
        QTest::newRow("lower-case z") << "2024-03-05T10:20z" << utc(2024, 3, 5, 10, 20);
        QTest::newRow("+03:00") << "2024-03-05T10:20:30+03:00" << utc(2024, 3, 5, 7, 20, 30);
        QTest::newRow("+0300") << "2024-03-05T10:20:30+0300" << utc(2024, 3, 5, 7, 20, 30);
        QTest::newRow("+03") << "2024-03-05T10:20:30+03" << utc(2024, 3, 5, 7, 20, 30);
        QTest::newRow("-05:30 crossing midnight") << "2024-03-05T20:00:00-05:30" << utc(2024, 3, 6, 1, 30);
        QTest::newRow("space before Z") << "2024-03-05 10:20:30 Z" << utc(2024, 3, 5, 10, 20, 30);
        QTest::newRow("space before offset")
            << "2024-03-05T10:20:30.25 +01:00" << utc(2024, 3, 5, 9, 20, 30, 250);
        QTest::newRow("zone after hour only") << "2024-03-05T10+01" << utc(2024, 3, 5, 9);
        // Field values are added up, not range-checked.
        QTest::newRow("month 13") << "2024-13-05" << local(2025, 1, 5);
        QTest::newRow("month 99") << "2024-99-01T00:00Z" << utc(2032, 3, 1);
        QTest::newRow("day 00") << "2024-03-00" << local(2024, 2, 29);
        QTest::newRow("February 30") << "2023-02-30T12:00Z" << utc(2023, 3, 2, 12);
        QTest::newRow("hour 24") << "2024-12-31T24:00:00Z" << utc(2025, 1, 1);
        QTest::newRow("minute and second 99") << "2024-03-05T10:99:99Z" << utc(2024, 3, 5, 11, 40, 39);
        QTest::newRow("offset 99:99") << "2024-03-05T12:00+99:99" << utc(2024, 3, 1, 7, 21);
        // The year takes as many digits as still let the rest be read.
        QTest::newRow("six-digit year with sign") << "+002024-03-05T00:00:00Z" << utc(2024, 3, 5);
        QTest::newRow("five-digit year") << "10000-01-01T00:00Z" << utc(10000, 1, 1);
        QTest::newRow("compact date with a longer year") << "2024010112" << local(202401, 1, 12);
        // Years count astronomically: 0000 is 1 BC (Qt's year -1).
        QTest::newRow("year 0000") << "0000-01-01T00:00Z" << utc(-1, 1, 1);
        QTest::newRow("year -0001") << "-0001-12-31T23:59:59Z" << utc(-2, 12, 31, 23, 59, 59);
        QTest::newRow("latest moment") << "+275760-09-13T00:00:00Z" << utc(275760, 9, 13);
        QTest::newRow("earliest moment") << "-271821-04-20T00:00:00Z" << utc(-271822, 4, 20);
    }

    void accepted() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseDateTime(text);
        QVERIFY2(parsed.has_value(), qPrintable(text));
        QVERIFY(parsed->isValid());
        QCOMPARE(parsed->timeSpec(), expected.timeSpec());
        QCOMPARE(*parsed, expected);
        QCOMPARE(parsed->date(), expected.date());
        QCOMPARE(parsed->time(), expected.time());
    }

    void refused_data() {
        QTest::addColumn<QString>("text");

        QTest::newRow("empty") << "";
        QTest::newRow("day.month.year") << "05.03.2024";
        QTest::newRow("slashes") << "2024/03/05";
        QTest::newRow("three-digit year") << "202-03-05";
        QTest::newRow("seven-digit year") << "+2024000-03-05";
        QTest::newRow("one-digit month") << "2024-3-05";
        QTest::newRow("one-digit day") << "2024-03-5";
        QTest::newRow("trailing text") << "2024-03-05T10:20:30Z UTC";
        QTest::newRow("trailing space") << "2024-03-05 ";
        QTest::newRow("leading space") << " 2024-03-05";
        QTest::newRow("zone without a time") << "2024-03-05Z";
        QTest::newRow("offset without a time") << "2024-03-05+03:00";
        QTest::newRow("lower-case t") << "2024-03-05t10:20";
        QTest::newRow("one-digit hour") << "2024-03-05T9:20";
        QTest::newRow("dangling colon") << "2024-03-05T10:";
        QTest::newRow("fraction without digits") << "2024-03-05T10:20:30.";
        QTest::newRow("fraction after minutes") << "2024-03-05T10:20.5";
        QTest::newRow("two spaces before zone") << "2024-03-05T10:20  Z";
        QTest::newRow("one-digit zone hour") << "2024-03-05T10:20+3";
        QTest::newRow("three-digit zone minutes") << "2024-03-05T10:20+03:000";
        QTest::newRow("named zone") << "2024-03-05T10:20 MSK";
        QTest::newRow("non-ASCII digits") << QStringLiteral("２０２４-03-05");
        QTest::newRow("just after the latest moment") << "+275760-09-13T00:00:00.001Z";
        QTest::newRow("just before the earliest moment") << "-271821-04-19T23:59:59.999Z";
        QTest::newRow("largest year") << "+999999-12-31";
    }

    void refused() {
        QFETCH(QString, text);
        const std::optional<QDateTime> parsed = parseDateTime(text);
        QVERIFY2(!parsed.has_value(), qPrintable(parsed ? parsed->toString(Qt::ISODateWithMs) : QString()));
    }
};

QTEST_GUILESS_MAIN(DateTimeTest)
#include "tst_date_time.moc"
