#include "common/app_error.h"
#include "fake_flag_server.h"
#include "service/feature_flags/feature_flag_client.h"
#include "task_runner.h"
#include "wait_until.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimeZone>

#include <memory>

using testing_support::runTask;
using testing_support::waitUntil;
using namespace std::chrono_literals;

namespace {

const QString kSdkKey = QStringLiteral("configcat-sdk-1/AbCdEfGhIjKlMnOpQrStUv/0123456789_-abcdefghij");
const QString kSetting = QStringLiteral("baseurlwindows");
const QString kDefault = QStringLiteral("https://default.test");

/// One log line taken apart.
struct LogLine {
    QString level;
    QDateTime time;
    int code = -1;
    QString message;
};

/// Collects the client's log lines in memory instead of standard output.
struct LogCapture {
    std::shared_ptr<QStringList> lines = std::make_shared<QStringList>();

    [[nodiscard]] FeatureFlagLogSink sink() const {
        return [lines = lines](const QString& line) { lines->append(line); };
    }

    /// Every line parsed; a line of the wrong shape fails the test.
    [[nodiscard]] QList<LogLine> parsed() const {
        static const QRegularExpression shape(QStringLiteral(
            R"(^\[(DEBUG|INFO|WARN|ERROR)\] (\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d): \[(\d+)\] (.+)$)"));
        QList<LogLine> result;
        for (const QString& line : *lines) {
            const auto match = shape.match(line);
            if (!match.hasMatch()) {
                QTest::qFail(qPrintable(QStringLiteral("badly formed log line: ") + line), __FILE__,
                             __LINE__);
                return {};
            }
            result.append({match.captured(1), QDateTime::fromString(match.captured(2), Qt::ISODateWithMs),
                           match.captured(3).toInt(), match.captured(4)});
        }
        return result;
    }

    [[nodiscard]] QList<int> codes() const {
        QList<int> codes;
        for (const LogLine& line : parsed()) codes.append(line.code);
        return codes;
    }
};

FeatureFlagOptions optionsFor(const QString& baseUrl, const LogCapture& log) {
    FeatureFlagOptions options;
    options.baseUrl = baseUrl;
    options.logSink = log.sink();
    return options;
}

Json settingsOf(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json settings = Json::object();
    for (const auto& [key, setting] : entries) settings[key] = setting;
    return settings;
}

/// A port on 127.0.0.1 where nothing listens.
quint16 closedPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 1;
    const quint16 port = probe.serverPort();
    probe.close();
    return port;
}

/// A config document of exactly `size` bytes serving `value` as `baseurlwindows`.
QByteArray documentOfSize(qsizetype size, const QString& value) {
    Json document = Json::object();
    document["f"] = settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(value)},
                                {"padding", FakeFlagServer::textSetting(QString())}});
    const qsizetype bare = qsizetype(document.dump().size());
    document["f"]["padding"]["v"]["s"] = std::string(size - bare, 'p');
    return QByteArray::fromStdString(document.dump());
}

}  // namespace

class FeatureFlagClientTest : public QObject {
    Q_OBJECT

private slots:
    void lineFormat_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("offsetSeconds");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("east of UTC") << int(FeatureFlagLogLevel::Error) << 3600 << 1000
                                     << "[ERROR] 2026-12-15T17:40:45.123+01:00: [1000] message";
        QTest::newRow("west of UTC, half hour")
            << int(FeatureFlagLogLevel::Warning) << -(5 * 3600 + 1800) << 4200
            << "[WARN] 2026-12-15T17:40:45.123-05:30: [4200] message";
        QTest::newRow("UTC") << int(FeatureFlagLogLevel::Info) << 0 << 5000
                             << "[INFO] 2026-12-15T17:40:45.123+00:00: [5000] message";
    }

    void lineFormat() {
        QFETCH(int, level);
        QFETCH(int, offsetSeconds);
        QFETCH(int, code);
        QFETCH(QString, expected);
        const QDateTime time(QDate(2026, 12, 15), QTime(17, 40, 45, 123), QTimeZone(offsetSeconds));
        QCOMPARE(
            FeatureFlagLogger::formatLine(FeatureFlagLogLevel(level), time, code, QStringLiteral("message")),
            expected);
    }

    void valuePresentIsUsedUnchanged() {
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        const QString value = QStringLiteral("https://backend.test:8443/api/v2/");
        server.serveSettings(settingsOf({{"enabled", FakeFlagServer::boolSetting(true)},
                                         {"baseurlwindows", FakeFlagServer::textSetting(value)}}));
        LogCapture log;
        FeatureFlagClient client(kSdkKey, optionsFor(server.baseUrl(), log));

        const auto outcome = runTask(client.getValue(kSetting, kDefault), 10000);
        QVERIFY(outcome.finished);
        QCOMPARE(outcome.value.value_or(QString()), value);
        // Nothing went wrong, and debug lines stay out at the info level.
        QCOMPARE(*log.lines, QStringList());

        const auto requests = server.http().requests();
        QCOMPARE(requests.size(), 1);
        QCOMPARE(requests[0].method, QByteArray("GET"));
        QCOMPARE(requests[0].target, ("/configuration-files/" + kSdkKey + "/config_v6.json").toUtf8());
        QVERIFY(requests[0].header("If-None-Match").isEmpty());
    }

    void evaluationFallbacks_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("fragment");
        const auto text = FakeFlagServer::textSetting(QStringLiteral("x"));
        const auto flag = FakeFlagServer::boolSetting(false);
        QTest::newRow("key missing") << QByteArray::fromStdString(
                                            settingsOf({{"alpha", text}, {"beta", flag}}).dump())
                                     << 1001 << "Keys present: 'alpha', 'beta'.";
        QTest::newRow("no settings") << QByteArray("{}") << 1001 << "Keys present: (none).";
        QTest::newRow("boolean setting")
            << QByteArray::fromStdString(settingsOf({{"baseurlwindows", flag}}).dump()) << 1002
            << " ERROR: Setting 'baseurlwindows' is of type boolean";
        QTest::newRow("text setting holding a boolean")
            << QByteArray(R"({"baseurlwindows": {"t": 1, "v": {"b": true}}})") << 1002
            << " ERROR: Setting 'baseurlwindows' has no text value";
    }

    void evaluationFallbacks() {
        QFETCH(QByteArray, settings);
        QFETCH(int, code);
        QFETCH(QString, fragment);
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        server.serveSettings(Json::parse(settings.toStdString()));
        LogCapture log;
        FeatureFlagClient client(kSdkKey, optionsFor(server.baseUrl(), log));

        const auto outcome = runTask(client.getValue(kSetting, kDefault), 10000);
        QCOMPARE(outcome.value.value_or(QString()), kDefault);
        const auto lines = log.parsed();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, QStringLiteral("ERROR"));
        QCOMPARE(lines[0].code, code);
        QVERIFY2(lines[0].message.contains(u"'baseurlwindows'"), qPrintable(lines[0].message));
        QVERIFY2(lines[0].message.contains(u'\'' + kDefault + u'\''), qPrintable(lines[0].message));
        QVERIFY2(lines[0].message.contains(fragment), qPrintable(lines[0].message));
    }

    void silentServerFallsBackAfterTheWait() {
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        server.goSilent();
        LogCapture log;
        auto options = optionsFor(server.baseUrl(), log);
        options.maxInitWaitTime = 300ms;
        FeatureFlagClient client(kSdkKey, options);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = runTask(client.getValue(kSetting, kDefault), 10000);
        QCOMPARE(outcome.value.value_or(QString()), kDefault);
        QVERIFY2(elapsed.elapsed() >= 250 && elapsed.elapsed() < 5000,
                 qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(log.codes(), QList<int>({4200, 1000}));
        const auto lines = log.parsed();
        QCOMPARE(lines[0].level, QStringLiteral("WARN"));
        QCOMPARE(lines[1].level, QStringLiteral("ERROR"));
        QVERIFY(lines[1].message.contains(u"'baseurlwindows'") && lines[1].message.contains(kDefault));
        QCOMPARE(server.configRequests().size(), 1);
        // The client is destroyed with its fetch still in flight.
    }

    void fetchFailuresEndTheWaitAtOnce_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("code");
        QTest::newRow("not found: wrong key") << "raw" << 404 << QByteArray("no such key") << 1100;
        QTest::newRow("forbidden: wrong key") << "raw" << 403 << QByteArray() << 1100;
        QTest::newRow("server error") << "raw" << 500 << QByteArray("oops") << 1101;
        QTest::newRow("not JSON") << "raw" << 200 << QByteArray("<html></html>") << 1105;
        QTest::newRow("JSON array") << "raw" << 200 << QByteArray("[1, 2]") << 1105;
        QTest::newRow("settings not a map") << "raw" << 200 << QByteArray(R"({"f": []})") << 1105;
        QTest::newRow("connection refused") << "refused" << 0 << QByteArray() << 1103;
        QTest::newRow("silent past the receive timeout") << "silent" << 0 << QByteArray() << 1102;
    }

    void fetchFailuresEndTheWaitAtOnce() {
        QFETCH(QString, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, code);
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        QString baseUrl = server.baseUrl();
        if (answer == u"raw") server.serveRaw(status, body);
        if (answer == u"silent") server.goSilent();
        if (answer == u"refused") baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(closedPort());
        LogCapture log;
        auto options = optionsFor(baseUrl, log);
        options.receiveTimeout = 200ms;
        FeatureFlagClient client(kSdkKey, options);

        QElapsedTimer elapsed;
        elapsed.start();
        const auto outcome = runTask(client.getValue(kSetting, kDefault), 10000);
        QCOMPARE(outcome.value.value_or(QString()), kDefault);
        // Well inside the 5 s maximum wait: the failure itself ended it.
        QVERIFY2(elapsed.elapsed() < 3000, qPrintable(QString::number(elapsed.elapsed())));
        QCOMPARE(log.codes(), QList<int>({code, 1000}));
        const auto lines = log.parsed();
        QCOMPARE(lines[0].level, QStringLiteral("ERROR"));
        QVERIFY(lines[1].message.contains(u"'baseurlwindows'") && lines[1].message.contains(kDefault));
        // Local time with its true offset.
        QVERIFY(qAbs(lines[0].time.secsTo(QDateTime::currentDateTime())) < 60);
        // The key is a credential of the service account; it stays out of the log.
        QVERIFY(!log.lines->join(u'\n').contains(QStringLiteral("AbCdEfGhIjKlMnOpQrStUv")));
    }

    void hostileAnswersCostBoundedMemoryAndTime_data() {
        QTest::addColumn<FakeHttpServer::Reply>("answer");
        QTest::addColumn<int>("code");  // 0: the answer is taken
        QTest::addColumn<QString>("message");
        const qint64 cap = FeatureFlagClient::maxConfigSize;
        FakeHttpServer::Reply announced = FakeHttpServer::Reply::with(200, "application/json", "{}");
        announced.announcedLength = 3000000000LL;
        QTest::newRow("announced larger than 2 MiB")
            << announced << 1105 << "Fetching the config failed: the answer is larger than 2 MiB.";
        FakeHttpServer::Reply endless =
            FakeHttpServer::Reply::with(200, "application/json", "{\"f\": {\"a\": \"");
        endless.endless = true;
        QTest::newRow("streamed without end")
            << endless << 1105 << "Fetching the config failed: the answer is larger than 2 MiB.";
        // A byte every 50 ms keeps the receive timeout (400 ms) from ever passing.
        FakeHttpServer::Reply drip = endless;
        drip.dripMs = 50;
        QTest::newRow("dripping past the fetch limit")
            << drip << 1102
            << "Fetching the config failed: the request timed out (connect timeout 10000 ms, receive timeout "
               "400 ms, fetch limit 1200 ms).";
        QTest::newRow("exactly 2 MiB")
            << FakeHttpServer::Reply::with(200, "application/json",
                                           documentOfSize(cap, QStringLiteral("at the cap")))
            << 0 << QString();
    }

    void hostileAnswersCostBoundedMemoryAndTime() {
        QFETCH(FakeHttpServer::Reply, answer);
        QFETCH(int, code);
        QFETCH(QString, message);
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        server.serveReply(answer);
        LogCapture log;
        auto options = optionsFor(server.baseUrl(), log);
        options.pollInterval = 300ms;
        options.receiveTimeout = 400ms;
        options.fetchLimit = 1200ms;
        FeatureFlagClient client(kSdkKey, options);
        QSignalSpy fetched(&client, &FeatureFlagClient::fetchFinished);
        QVERIFY2(waitUntil([&] { return !fetched.isEmpty(); }, 10000), "the first fetch never ended");
        if (code == 0) {
            QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                     QStringLiteral("at the cap"));
            QCOMPARE(*log.lines, QStringList());
            return;
        }
        const auto lines = log.parsed();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, QStringLiteral("ERROR"));
        QCOMPARE(lines[0].code, code);
        QCOMPARE(lines[0].message, message);
        // The transfer was broken off: the server sees the connection closed, and an
        // endless answer stopped well short of what it would have sent.
        QVERIFY2(waitUntil([&] { return server.http().closedConnections() >= 1; }, 5000),
                 "the connection stayed open");
        QVERIFY2(server.http().bytesSent() < 64 * 1024 * 1024,
                 qPrintable(QString::number(server.http().bytesSent())));

        // Polling goes on after the failure, and the next good answer is taken.
        server.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("later"))}}));
        const auto readsLater = [&] {
            return runTask(client.getValue(kSetting, kDefault), 1000).value == QStringLiteral("later");
        };
        QVERIFY2(waitUntil(readsLater, 10000), "no good fetch after the failed one");
        QVERIFY(server.configRequests().size() >= 2);
    }

    void failureLinesQuoteOnlyAnExcerptOfTheDocument_data() {
        QTest::addColumn<QByteArray>("document");
        QTest::addColumn<int>("code");
        const std::string run(1024 * 1024, 'k');
        QTest::newRow("1 MiB string without its closing quote")
            << ("{\"f\": {\"a\": \"" + QByteArray::fromStdString(run)) << 1105;
        Json longKeys = Json::object();
        for (int i = 0; i < 8; ++i) {
            longKeys[run.substr(0, 100000) + std::to_string(i)] =
                FakeFlagServer::textSetting(QStringLiteral("x"));
        }
        QTest::newRow("keys present") << QByteArray::fromStdString(Json{{"f", longKeys}}.dump()) << 1001;
        Json rule = Json::object();
        rule["c"] = Json::array({Json{{"p", Json{{"f", run + "\n"}, {"c", 0}, {"v", Json{{"b", true}}}}}}});
        rule["s"] = Json{{"v", Json{{"s", "y"}}}};
        Json missing = Json::object();
        missing["baseurlwindows"] = FakeFlagServer::textSetting(QStringLiteral("x"));
        missing["baseurlwindows"]["r"] = Json::array({rule});
        QTest::newRow("missing prerequisite with a 1 MiB key")
            << QByteArray::fromStdString(Json{{"f", missing}}.dump()) << 1002;
    }

    void failureLinesQuoteOnlyAnExcerptOfTheDocument() {
        QFETCH(QByteArray, document);
        QFETCH(int, code);
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        server.serveRaw(200, document);
        LogCapture log;
        FeatureFlagClient client(kSdkKey, optionsFor(server.baseUrl(), log));
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()), kDefault);
        QVERIFY(log.codes().contains(code));
        for (const QString& line : *log.lines) {
            QVERIFY2(line.size() <= 500, qPrintable(QString::number(line.size()) + u' ' + line.left(600)));
            QVERIFY2(!line.contains(QString(121, u'k')), qPrintable(line));
            QVERIFY2(!line.contains(u'\n'), qPrintable(line));
        }
    }

    void malformedKeyIsRefused_data() {
        QTest::addColumn<QString>("key");
        const QString first = QStringLiteral("AbCdEfGhIjKlMnOpQrStUv");
        const QString second = QStringLiteral("0123456789_-abcdefghij");
        QTest::newRow("empty") << QString();
        QTest::newRow("other prefix") << "configcat-sdk-2/" + first + u'/' + second;
        QTest::newRow("first part 21") << "configcat-sdk-1/" + first.left(21) + u'/' + second;
        QTest::newRow("second part 23") << "configcat-sdk-1/" + first + u'/' + second + u'x';
        QTest::newRow("one part missing") << "configcat-sdk-1/" + first;
        QTest::newRow("one part too many") << "configcat-sdk-1/" + first + u'/' + second + u'/' + first;
        QTest::newRow("query character") << "configcat-sdk-1/" + first.left(21) + u'?' + u'/' + second;
        QTest::newRow("trailing slash") << "configcat-sdk-1/" + first + u'/' + second + u'/';
        QTest::newRow("trailing line break") << "configcat-sdk-1/" + first + u'/' + second + u'\n';
    }

    void malformedKeyIsRefused() {
        QFETCH(QString, key);
        LogCapture log;
        try {
            FeatureFlagClient client(key, optionsFor(QStringLiteral("http://127.0.0.1:1"), log));
            QFAIL("a malformed key was accepted");
        } catch (const AppError& error) {
            QVERIFY2(error.message().contains(u"malformed"), qPrintable(error.message()));
            QVERIFY(!error.message().contains(QStringLiteral("AbCdEfGhIjKlMnOpQrStUv")));
        }
        QVERIFY(!FeatureFlagClient::isWellFormedSdkKey(key));
        QVERIFY(FeatureFlagClient::isWellFormedSdkKey(kSdkKey));
    }

    void laterChangeIsSeenOnlyAfterAPoll() {
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        server.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("first"))}}));
        LogCapture log;
        auto options = optionsFor(server.baseUrl(), log);
        options.pollInterval = 400ms;
        FeatureFlagClient client(kSdkKey, options);
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("first"));

        QSignalSpy fetched(&client, &FeatureFlagClient::fetchFinished);
        server.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("second"))}}));
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("first"));

        QVERIFY(fetched.wait(10000));
        QCOMPARE(server.configRequests().size(), 2);
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("second"));
        QCOMPARE(*log.lines, QStringList());
    }

    void notModifiedKeepsTheCache() {
        FakeFlagServer server(kSdkKey);
        QVERIFY(server.start());
        server.setEtag("\"v1\"");
        server.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("cached"))}}));
        LogCapture log;
        auto options = optionsFor(server.baseUrl(), log);
        options.pollInterval = 400ms;
        FeatureFlagClient client(kSdkKey, options);
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("cached"));

        // A client that ignored the ETag or the 304 would now read "fresh" or the default.
        QSignalSpy fetched(&client, &FeatureFlagClient::fetchFinished);
        server.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("fresh"))}}));
        QVERIFY(fetched.wait(10000));
        QCOMPARE(server.configRequests().size(), 2);
        QCOMPARE(server.configRequests()[1].header("If-None-Match"), QByteArray("\"v1\""));
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("cached"));

        server.setEtag("\"v2\"");
        QVERIFY(fetched.wait(10000));
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("fresh"));
        QCOMPARE(*log.lines, QStringList());
    }

    void redirects_data() {
        QTest::addColumn<int>("redirect");
        QTest::addColumn<QString>("firstValue");
        QTest::newRow("none: keep this answer, move next time") << 0 << "from first";
        QTest::newRow("should: fetch again at once") << 1 << "from second";
        QTest::newRow("force: fetch again at once") << 2 << "from second";
    }

    void redirects() {
        QFETCH(int, redirect);
        QFETCH(QString, firstValue);
        FakeFlagServer first(kSdkKey);
        FakeFlagServer second(kSdkKey);
        QVERIFY(first.start() && second.start());
        first.setPreferences(second.baseUrl(), redirect);
        first.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("from first"))}}));
        second.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("from second"))}}));
        LogCapture log;
        auto options = optionsFor(first.baseUrl(), log);
        options.pollInterval = 400ms;
        FeatureFlagClient client(kSdkKey, options);

        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()), firstValue);
        QCOMPARE(first.configRequests().size(), 1);
        const qsizetype secondBefore = second.configRequests().size();
        QCOMPARE(secondBefore, redirect == 0 ? 0 : 1);

        // Every later poll asks the server the service named.
        QSignalSpy fetched(&client, &FeatureFlagClient::fetchFinished);
        QVERIFY(fetched.wait(10000));
        QCOMPARE(first.configRequests().size(), 1);
        QCOMPARE(second.configRequests().size(), secondBefore + 1);
        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("from second"));
        QCOMPARE(*log.lines, QStringList());
    }

    void redirectLoopEndsAfterTwoExtraFetches() {
        FakeFlagServer first(kSdkKey);
        FakeFlagServer second(kSdkKey);
        QVERIFY(first.start() && second.start());
        first.setPreferences(second.baseUrl(), 2);
        second.setPreferences(first.baseUrl(), 2);
        first.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("from first"))}}));
        second.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("from second"))}}));
        LogCapture log;
        FeatureFlagClient client(kSdkKey, optionsFor(first.baseUrl(), log));

        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("from first"));
        QCOMPARE(first.configRequests().size(), 2);
        QCOMPARE(second.configRequests().size(), 1);
        QCOMPARE(log.codes(), QList<int>({1104}));
    }

    void redirectToAnAddressWithCredentialsIsNotFollowed() {
        FakeFlagServer first(kSdkKey);
        FakeFlagServer second(kSdkKey);
        QVERIFY(first.start() && second.start());
        first.setPreferences(QStringLiteral("http://user:secret@127.0.0.1:%1").arg(second.http().port()), 2);
        first.serveSettings(
            settingsOf({{"baseurlwindows", FakeFlagServer::textSetting(QStringLiteral("from first"))}}));
        LogCapture log;
        FeatureFlagClient client(kSdkKey, optionsFor(first.baseUrl(), log));

        QCOMPARE(runTask(client.getValue(kSetting, kDefault), 10000).value.value_or(QString()),
                 QStringLiteral("from first"));
        QCOMPARE(second.http().requests().size(), 0);
        QCOMPARE(client.currentBaseUrl(), first.baseUrl());
        const auto lines = log.parsed();
        QCOMPARE(lines.size(), 1);
        QCOMPARE(lines[0].level, QStringLiteral("WARN"));
        QCOMPARE(lines[0].code, 1104);
    }
};

QTEST_GUILESS_MAIN(FeatureFlagClientTest)
#include "tst_feature_flag_client.moc"
