// Our feature-flag reader against the service's own SDK: every document of the table
// (oracle/cases.json) is served by the same local fake server to both, and both must read
// `baseurlwindows` alike, and as the table expects, so that a row where both fall back by
// accident is noticed.
// The SDK runs in a Node.js child process (oracle/sdk_read.js); it is a test-only npm
// package installed by scripts/setup, never part of the client.

#include "fake_flag_server.h"
#include "service/feature_flags/feature_flag_client.h"
#include "task_runner.h"
#include "tst_flag_sdk_oracle_locations.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using testing_support::runTask;

namespace {

const QString kSdkKey = QStringLiteral("configcat-sdk-1/AbCdEfGhIjKlMnOpQrStUv/0123456789_-abcdefghij");
const QString kSetting = QStringLiteral("baseurlwindows");
const QString kDefault = QStringLiteral("https://default.test");

/// Placeholders in the table's documents, replaced by the two servers' base URLs.
constexpr auto kFirst = "@FIRST@";
constexpr auto kSecond = "@SECOND@";
constexpr auto kDefaultPlaceholder = "@DEFAULT@";

/// What the SDK printed, or why it could not be asked.
struct SdkAnswer {
    std::optional<QString> value;
    QString failure;
};

/// Runs the SDK once against `baseUrl`, waiting for it on the event loop so that the fake
/// servers of this process keep answering meanwhile.
SdkAnswer readWithSdk(const QString& baseUrl) {
    const QString node = QStandardPaths::findExecutable(QStringLiteral("node"));
    if (node.isEmpty()) return {std::nullopt, QStringLiteral("node is not installed (run scripts/setup)")};
    const QString script = QString::fromUtf8(kevraSdkReadScript);
    if (!QFileInfo::exists(QString::fromUtf8(kevraSdkPackage))) {
        return {std::nullopt, QStringLiteral("the SDK package is not installed (run scripts/setup)")};
    }

    QProcess process;
    process.start(node, {script, baseUrl, kSdkKey, kSetting, kDefault});
    const QDeadlineTimer deadline(30000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(5000);
        return {std::nullopt, QStringLiteral("the SDK did not answer within 30 s")};
    }
    const QString errors = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return {std::nullopt, QStringLiteral("the SDK failed: ") + errors};
    }
    const QList<QByteArray> lines = process.readAllStandardOutput().trimmed().split('\n');
    const QJsonObject answer = QJsonDocument::fromJson(lines.last()).object();
    if (!answer.value(QStringLiteral("value")).isString()) {
        return {std::nullopt,
                QStringLiteral("the SDK printed no text value: ") + QString::fromUtf8(lines.last())};
    }
    return {answer.value(QStringLiteral("value")).toString(), {}};
}

/// The table's placeholders replaced by the two servers' base URLs.
QByteArray withServers(QByteArray document, const FakeFlagServer& first, const FakeFlagServer& second) {
    return document.replace(kFirst, first.baseUrl().toUtf8()).replace(kSecond, second.baseUrl().toUtf8());
}

/// A document of the table as the server sends it: compact JSON, or the text of "raw".
QByteArray served(const Json& document) {
    if (document.is_null()) return {};
    if (document.is_object() && document.size() == 1 && document.contains("raw")) {
        return QByteArray::fromStdString(document["raw"].get<std::string>());
    }
    return QByteArray::fromStdString(document.dump());
}

QString expectedValue(const Json& value) {
    const QString text = QString::fromStdString(value.get<std::string>());
    return text == QLatin1String(kDefaultPlaceholder) ? kDefault : text;
}

}  // namespace

class FlagSdkOracleTest : public QObject {
    Q_OBJECT

private slots:
    void readsAsTheSdkDoes_data() {
        QTest::addColumn<QByteArray>("document");
        // Served by a second server, which redirecting documents name; empty: not used.
        QTest::addColumn<QByteArray>("secondDocument");
        QTest::addColumn<QString>("expected");
        // Empty when the SDK must agree; otherwise why it differs, and what it reads.
        QTest::addColumn<QString>("sdkDiffers");
        QTest::addColumn<QString>("sdkExpected");

        QFile file(QString::fromUtf8(kevraOracleCases));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const Json table = Json::parse(file.readAll().toStdString());
        for (const Json& row : table.at("cases")) {
            const std::string name = row.at("name").get<std::string>();
            const Json sdk = row.value("sdk", Json::object());
            QTest::newRow(name.c_str()) << served(row.at("document")) << served(row.value("second", Json()))
                                        << expectedValue(row.at("expected"))
                                        << QString::fromStdString(sdk.value("why", std::string()))
                                        << (sdk.contains("value") ? expectedValue(sdk["value"]) : QString());
        }
    }

    void readsAsTheSdkDoes() {
        QFETCH(QByteArray, document);
        QFETCH(QByteArray, secondDocument);
        QFETCH(QString, expected);
        QFETCH(QString, sdkDiffers);
        QFETCH(QString, sdkExpected);

        FakeFlagServer first(kSdkKey);
        FakeFlagServer second(kSdkKey);
        QVERIFY(first.start() && second.start());
        first.serveRaw(200, withServers(document, first, second));
        second.serveRaw(200, withServers(secondDocument, first, second));

        FeatureFlagOptions options;
        options.baseUrl = first.baseUrl();
        options.logSink = [](const QString&) {};
        FeatureFlagClient client(kSdkKey, options);
        const auto ours = runTask(client.getValue(kSetting, kDefault), 10000);
        QVERIFY(ours.finished);

        const SdkAnswer sdk = readWithSdk(first.baseUrl());
        QVERIFY2(sdk.value.has_value(), qPrintable(sdk.failure));

        QCOMPARE(ours.value.value_or(QString()), expected);
        if (sdkDiffers.isEmpty()) {
            QCOMPARE(*sdk.value, ours.value.value_or(QString()));
        } else {
            QCOMPARE(*sdk.value, sdkExpected);
            qInfo("The SDK differs here by design: %s", qPrintable(sdkDiffers));
        }
    }
};

QTEST_GUILESS_MAIN(FlagSdkOracleTest)
#include "tst_flag_sdk_oracle.moc"
