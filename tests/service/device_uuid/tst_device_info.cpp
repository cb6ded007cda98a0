// DeviceInfo: how the machine's texts are cleaned, the diagnostic line, and failures of
// the platform read.
#include "common/app_log.h"
#include "log_capture.h"
#include "platform/device_information.h"
#include "platform/platform_error.h"
#include "samples.h"
#include "scoped_hook.h"
#include "service/device_uuid/device_info.h"
#include "task_runner.h"

#include <QLocale>
#include <QTest>

using testing_support::device;
using testing_support::ScopedHook;
using testing_support::TaskOutcome;

namespace {

/// One read through a fresh DeviceInfo, which takes the source installed now: the text, or
/// the error it raised.
TaskOutcome<QString> read(QString (DeviceInfo::*reader)()) {
    TaskOutcome<QString> outcome;
    try {
        outcome.value = (DeviceInfo().*reader)();
    } catch (...) {
        outcome.error = currentErrorMessage();
    }
    outcome.finished = true;
    return outcome;
}

/// The build every machine of these tests runs (a Windows 11 one).
constexpr std::uint32_t buildNumber = 22631;

}  // namespace

class DeviceInfoTest : public QObject {
    Q_OBJECT

private slots:
    void init() { QLocale::setDefault(QLocale(QLocale::Turkish, QLocale::Turkey)); }

    void cleanup() { QLocale::setDefault(QLocale::c()); }

    void cleansTheTexts_data() {
        QTest::addColumn<QString>("machineId");
        QTest::addColumn<QString>("productName");
        QTest::addColumn<QString>("releaseId");
        QTest::addColumn<QString>("expectedId");
        QTest::addColumn<QString>("expectedName");
        QTest::addColumn<QString>("expectedOs");

        QTest::newRow("GUID in braces, upper case") << "{4C4C4544-0042-3510-8052-B4C04F4E4E32}"
                                                    << "Windows 11 Pro"
                                                    << "22H2"
                                                    << "4c4c4544-0042-3510-8052-b4c04f4e4e32"
                                                    << "Windows 11 Pro"
                                                    << "22H2";
        QTest::newRow("braces anywhere, case of name and OS kept") << "}A{b}C{"
                                                                   << "Windows {Server} 2022}"
                                                                   << "{21H2}"
                                                                   << "abc"
                                                                   << "Windows Server 2022"
                                                                   << "21H2";
        QTest::newRow("empty name and OS") << "{00AB}"
                                           << ""
                                           << ""
                                           << "00ab"
                                           << ""
                                           << "";
        // Lowering follows Unicode, not the user's locale: with Turkish as the default
        // locale "I" still becomes "i", not a dotless one.
        QTest::newRow("non-ASCII id")
            << QStringLiteral("{ÄB-I}") << QStringLiteral("Рабочая станция") << QStringLiteral("Версия")
            << QStringLiteral("äb-i") << QStringLiteral("Рабочая станция") << QStringLiteral("Версия");
    }

    void cleansTheTexts() {
        QFETCH(QString, machineId);
        QFETCH(QString, productName);
        QFETCH(QString, releaseId);
        QFETCH(QString, expectedId);
        QFETCH(QString, expectedName);
        QFETCH(QString, expectedOs);
        const auto information =
            device(machineId.toStdString(), productName.toStdString(), releaseId.toStdString(), buildNumber);
        const ScopedHook source(&DeviceInfo::setSourceForTesting, [information] { return information; });

        LogCapture log;
        const auto id = read(&DeviceInfo::getUniqueDeviceID);
        const auto name = read(&DeviceInfo::getDeviceName);
        const auto os = read(&DeviceInfo::getDeviceOS);
        QCOMPARE(id.value, std::optional(expectedId));
        QCOMPARE(name.value, std::optional(expectedName));
        QCOMPARE(os.value, std::optional(expectedOs));
        // Only the id read writes the record, as the platform wrote it but for the machine id,
        // which signs the user in: only its first 4 characters and its length show.
        platform::DeviceInformation shown = information;
        shown.machineId =
            QStringLiteral("%1… (%2 characters)").arg(machineId.left(4)).arg(machineId.size()).toStdString();
        QCOMPARE(log.lines(), QStringList{QString::fromStdString(shown.toText())});
        if (machineId.size() > 4) QVERIFY(!log.lines().constFirst().contains(machineId));
        // Every later line masks the id, as the system wrote it and as the requests send it.
        if (!expectedId.isEmpty()) {
            QCOMPARE(redactLogLine(QStringLiteral("<%1|%2>").arg(machineId, expectedId)),
                     QStringLiteral("<[hidden]|[hidden]>"));
        }
    }

    void emptyIdFails_data() {
        QTest::addColumn<QString>("machineId");
        QTest::newRow("empty") << QString();
        QTest::newRow("braces only") << QStringLiteral("{}");
        QTest::newRow("braces anywhere") << QStringLiteral("}{{}");
    }

    void emptyIdFails() {
        QFETCH(QString, machineId);
        const auto information = device(machineId.toStdString(), "Windows 11 Pro", "23H2", buildNumber);
        const ScopedHook source(&DeviceInfo::setSourceForTesting, [information] { return information; });

        LogCapture log;
        const auto id = read(&DeviceInfo::getUniqueDeviceID);
        QVERIFY(id.finished);
        QCOMPARE(id.value, std::optional<QString>());
        QCOMPARE(id.error, std::optional(QStringLiteral("The machine has no id")));
        // The record still goes to the log first: it shows what the machine reported.
        platform::DeviceInformation shown = information;
        shown.machineId =
            QStringLiteral("%1… (%2 characters)").arg(machineId.left(4)).arg(machineId.size()).toStdString();
        QCOMPARE(log.lines(), QStringList{QString::fromStdString(shown.toText())});
        // Only the sign-in needs the id: the other two texts still read.
        QCOMPARE(read(&DeviceInfo::getDeviceName).value, std::optional(QStringLiteral("Windows 11 Pro")));
        QCOMPARE(read(&DeviceInfo::getDeviceOS).value, std::optional(QStringLiteral("23H2")));
    }

    void platformFailurePassesThrough() {
        const ScopedHook source(&DeviceInfo::setSourceForTesting, []() -> platform::DeviceInformation {
            throw platform::PlatformError(
                "Cannot open registry key SOFTWARE\\Microsoft\\SQMClient: access denied");
        });
        const QString expected =
            QStringLiteral("Cannot open registry key SOFTWARE\\Microsoft\\SQMClient: access denied");
        LogCapture log;
        const auto id = read(&DeviceInfo::getUniqueDeviceID);
        const auto name = read(&DeviceInfo::getDeviceName);
        const auto os = read(&DeviceInfo::getDeviceOS);
        QVERIFY(id.finished && name.finished && os.finished);
        QVERIFY(!id.value && !name.value && !os.value);
        QCOMPARE(id.error, std::optional(expected));
        QCOMPARE(name.error, std::optional(expected));
        QCOMPARE(os.error, std::optional(expected));
        QVERIFY(log.lines().isEmpty());
    }

    void readsThisMachineByDefault() {
        // No source installed: the platform's one-time read of the real machine.
        QString expected;
        std::optional<QString> expectedError;
        try {
            expected = QString::fromStdString(platform::deviceInformation().machineId)
                           .remove(u'{')
                           .remove(u'}')
                           .toLower();
        } catch (const platform::PlatformError& error) {
            expectedError = QString::fromUtf8(error.what());
        }
        LogCapture log;
        const auto first = read(&DeviceInfo::getUniqueDeviceID);
        const auto second = read(&DeviceInfo::getUniqueDeviceID);
        QVERIFY(first.finished && second.finished);
        QCOMPARE(first.error, expectedError);
        if (expectedError) return;
        QCOMPARE(first.value, std::optional(expected));
        QCOMPARE(second.value, first.value);
        QCOMPARE(log.lines().size(), 2);
    }
};

QTEST_GUILESS_MAIN(DeviceInfoTest)
#include "tst_device_info.moc"
