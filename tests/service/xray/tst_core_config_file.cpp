#include "common/app_error.h"
#include "common/support_directory.h"
#include "fixture.h"
#include "log_capture.h"
#include "service/xray/core_config.h"
#include "service/xray/proxy_manager.h"
#include "service/xray/routing_rules.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

namespace {

/// The core configuration written out by hand, in file order (fixtures/core-config.json), with
/// the five varying values (already JSON-escaped) and the port as it must appear in place of its
/// @UUID@, @SERVER@, @PORT@, @SNI@ and @PBK@. Its API listener offers only the harmless services:
/// no handler or routing service that any local process could use to add inbounds, outbounds or
/// routing rules.
QByteArray expectedDocument(const QByteArray& uuid, const QByteArray& server, const QByteArray& port,
                            const QByteArray& sni, const QByteArray& pbk) {
    return testing_support::fixture("core-config.json")
        .replace("@UUID@", uuid)
        .replace("@SERVER@", server)
        .replace("@PORT@", port)
        .replace("@SNI@", sni)
        .replace("@PBK@", pbk);
}

const ConfigLocation kFirst(QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811"),
                            QStringLiteral("203.0.113.7"), QStringLiteral("443"),
                            QStringLiteral("www.example.com"),
                            QStringLiteral("Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw"));
/// The document written for kFirst.
QByteArray firstDocument() {
    return expectedDocument("b831381d-6324-4d53-ad4f-8cda48b30811", "203.0.113.7", "443", "www.example.com",
                            "Z84J2IelR9ch3k8VtlVhhs5ycBUlXA7wHBWcBrjqnAw");
}

QByteArray readAll(const QString& path) {
    // A file that cannot be opened gives the same empty result as an empty file. Callers compare
    // with a non-empty document or parse the result, and both fail on empty input.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Writes the configuration into the support directory, as a connect does: the error text, if any.
std::optional<QString> write(const ConfigLocation& location, bool socialOnly = false) {
    // Finding the support directory is inside the try as well, so its failure comes back as text
    // too. An empty optional means success, which is why the tests write QVERIFY(!write(...)).
    try {
        writeCoreConfigFile(supportDirectoryPath(), location, socialOnly);
    } catch (...) {
        // The handler does not name the exception, so its text has to be fetched here, while the
        // exception is still being handled.
        return currentErrorMessage();
    }
    return std::nullopt;
}

}  // namespace

class CoreConfigFileTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void writesTheWholeDocument_data();
    void writesTheWholeDocument();
    void malformedPortTouchesNoFile_data();
    void malformedPortTouchesNoFile();
    void socialOnlyRoutesTheListedDomainsThroughTheServer();
    void coreListensWhereTheSystemProxyPoints();
    void secondLocationReplacesFirst();
    void fileSystemFailureReachesCaller();

private:
    // Asked from Qt directly instead of through supportDirectoryPath(), so the tests also notice
    // if the client writes somewhere else. It is worked out on each call because HOME changes from
    // test to test.
    [[nodiscard]] static QString supportDirectory() {
        return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    [[nodiscard]] static QString configPath() { return supportDirectory() + QStringLiteral("/config.json"); }

    // Assigning a new directory in init() destroys the one before it, which removes that home with
    // its contents.
    std::unique_ptr<QTemporaryDir> m_home;
};

void CoreConfigFileTest::initTestCase() {
    QCoreApplication::setOrganizationName(QStringLiteral("KevraTest"));
    QCoreApplication::setApplicationName(QStringLiteral("config-file"));
    QStandardPaths::setTestModeEnabled(true);
}

void CoreConfigFileTest::init() {
    // A fresh home for every test: the support directory below it does not exist yet.
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    qputenv("HOME", QFile::encodeName(m_home->path()));
    QVERIFY(supportDirectory().startsWith(m_home->path()));
    QVERIFY(!QDir(supportDirectory()).exists());
}

void CoreConfigFileTest::writesTheWholeDocument_data() {
    QTest::addColumn<ConfigLocation>("location");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("port text becomes a number") << kFirst << firstDocument();
    QTest::newRow("quotation mark, backslash, control character")
        << ConfigLocation(QStringLiteral("id\"with\\quote"), QStringLiteral("host\\name"),
                          QStringLiteral("8443"), QStringLiteral("sni\twith\"tab"),
                          QStringLiteral("key\\\"\\"))
        << expectedDocument(R"(id\"with\\quote)", R"(host\\name)", "8443", R"(sni\twith\"tab)",
                            R"(key\\\"\\)");
    QTest::newRow("non-ASCII written as is")
        << ConfigLocation(QStringLiteral("u"), QStringLiteral("сервер.рф"), QStringLiteral("10000"),
                          QStringLiteral("пример.рф"), QStringLiteral("ключ"))
        << expectedDocument("u", "сервер.рф", "10000", "пример.рф", "ключ");
    QTest::newRow("signed port") << ConfigLocation(QStringLiteral("u"), QStringLiteral("s"),
                                                   QStringLiteral("+8443"), QStringLiteral("n"),
                                                   QStringLiteral("k"))
                                 << expectedDocument("u", "s", "8443", "n", "k");
    QTest::newRow("largest port") << ConfigLocation(QStringLiteral("u"), QStringLiteral("s"),
                                                    QStringLiteral("65535"), QStringLiteral("n"),
                                                    QStringLiteral("k"))
                                  << expectedDocument("u", "s", "65535", "n", "k");
    QTest::newRow("smallest port") << ConfigLocation(QStringLiteral("u"), QStringLiteral("s"),
                                                     QStringLiteral("1"), QStringLiteral("n"),
                                                     QStringLiteral("k"))
                                   << expectedDocument("u", "s", "1", "n", "k");
}

void CoreConfigFileTest::writesTheWholeDocument() {
    QFETCH(ConfigLocation, location);
    QFETCH(QByteArray, expected);

    LogCapture capture;
    const std::optional<QString> error = write(location);
    const QStringList lines = capture.lines();

    QVERIFY2(!error, qPrintable(error.value_or(QString())));
    const QByteArray written = readAll(configPath());
    QCOMPARE(written, expected);

    // Still valid JSON that gives back the values unchanged.
    const Json parsed = Json::parse(written.toStdString());
    const Json& proxy = parsed.at("outbounds").at(0);
    QCOMPARE(QString::fromStdString(proxy["settings"]["vnext"][0]["users"][0]["id"].get<std::string>()),
             location.uuid());
    QCOMPARE(QString::fromStdString(proxy["settings"]["vnext"][0]["address"].get<std::string>()),
             location.server());
    QCOMPARE(
        QString::fromStdString(proxy["streamSettings"]["realitySettings"]["serverName"].get<std::string>()),
        location.sni());
    QCOMPARE(
        QString::fromStdString(proxy["streamSettings"]["realitySettings"]["publicKey"].get<std::string>()),
        location.pbk());

    // Named by its folder's role: the full path holds the account name.
    const QString path =
        QStringLiteral("<support folder>") + QDir::separator() + QStringLiteral("config.json");
    QCOMPARE(lines, QStringList{QStringLiteral("Configuration file created/updated at: ") + path});
    // Only the file itself is left behind, no temporary file next to it.
    QCOMPARE(QDir(supportDirectory()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("config.json")});
#ifndef Q_OS_WIN
    // The file carries the user's credentials for the server: nobody else may read it.
    const auto others =
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ReadOther | QFileDevice::WriteOther;
    QCOMPARE(QFile::permissions(configPath()) & others, QFileDevice::Permissions());
#endif
}

void CoreConfigFileTest::socialOnlyRoutesTheListedDomainsThroughTheServer() {
    QVERIFY(!write(kFirst, true));
    Json written = Json::parse(readAll(configPath()).toStdString());

    // The listed domains go to the server's outbound, everything else to the direct one, in
    // this order: the core takes the first rule that matches.
    Json expectedDomains = Json::array();
    for (const QString& domain : socialNetworkDomains())
        expectedDomains.push_back("domain:" + domain.toStdString());
    const Json& rules = written.at("routing").at("rules");
    QCOMPARE(rules.size(), std::size_t(2));
    QCOMPARE(QByteArray::fromStdString(rules[0].dump()),
             QByteArray::fromStdString(
                 Json({{"type", "field"}, {"domain", expectedDomains}, {"outboundTag", "proxy"}}).dump()));
    QCOMPARE(QByteArray::fromStdString(rules[1].dump()),
             QByteArray(R"({"type":"field","network":"tcp,udp","outboundTag":"direct"})"));
    QVERIFY(written.at("outbounds").at(1).at("tag") == "direct");

    // Apart from the rules, the document is the one written without the mode.
    written["routing"]["rules"] = Json::array();
    QCOMPARE(QByteArray::fromStdString(written.dump()), firstDocument());

    // Switched off again, the file is byte for byte what it always was.
    QVERIFY(!write(kFirst, false));
    QCOMPARE(readAll(configPath()), firstDocument());
}

// The system proxy is pointed at kLocalProxyAddress; a core listening anywhere else would
// leave every program on the machine without a connection while the window says connected.
void CoreConfigFileTest::coreListensWhereTheSystemProxyPoints() {
    QVERIFY(!write(kFirst));
    const Json written = Json::parse(readAll(configPath()).toStdString());
    const Json& inbounds = written.at("inbounds");
    QCOMPARE(inbounds.size(), std::size_t(1));
    QCOMPARE(inbounds[0].at("protocol").get<std::string>(), std::string("http"));
    const QString listener =
        QStringLiteral("%1:%2").arg(QString::fromStdString(inbounds[0].at("listen").get<std::string>()),
                                    QString::number(inbounds[0].at("port").get<int>()));
    QCOMPARE(listener, kLocalProxyAddress);
}

void CoreConfigFileTest::malformedPortTouchesNoFile_data() {
    QTest::addColumn<QString>("port");
    QTest::newRow("empty") << QString();
    QTest::newRow("letter") << QStringLiteral("44a");
    QTest::newRow("blank inside") << QStringLiteral("4 43");
    QTest::newRow("blank around") << QStringLiteral(" 443");
    QTest::newRow("too large") << QStringLiteral("99999999999999999999");
    QTest::newRow("fraction") << QStringLiteral("443.0");
    QTest::newRow("hexadecimal") << QStringLiteral("0x1bb");
    QTest::newRow("sign only") << QStringLiteral("-");
    QTest::newRow("other digits") << QStringLiteral("٤٤٣");
    // Integers, but no port the core could connect to.
    QTest::newRow("zero") << QStringLiteral("0");
    QTest::newRow("above the largest port") << QStringLiteral("65536");
    QTest::newRow("negative") << QStringLiteral("-1");
    QTest::newRow("largest integer") << QStringLiteral("9223372036854775807");
}

void CoreConfigFileTest::malformedPortTouchesNoFile() {
    QFETCH(QString, port);
    const ConfigLocation bad(kFirst.uuid(), kFirst.server(), port, kFirst.sni(), kFirst.pbk());

    // Nothing on disk yet: not even the directory is created.
    {
        LogCapture capture;
        const std::optional<QString> error = write(bad);
        QVERIFY(capture.lines().isEmpty());
        QVERIFY(error);
        QVERIFY2(error->contains(QStringLiteral("port")), qPrintable(*error));
        if (port.trimmed().size() > 1)
            QVERIFY2(!error->contains(port.trimmed()), "no connection parameter in an error text");
        QVERIFY(!QDir(supportDirectory()).exists());
    }

    // An earlier file stays byte for byte.
    QVERIFY(!write(kFirst));
    {
        LogCapture capture;
        const std::optional<QString> error = write(bad);
        QVERIFY(capture.lines().isEmpty());
        QVERIFY(error);
    }
    QCOMPARE(readAll(configPath()), firstDocument());
}

void CoreConfigFileTest::secondLocationReplacesFirst() {
    const ConfigLocation longer(QStringLiteral("a-much-longer-user-id-than-the-next-one-0123456789"),
                                QStringLiteral("long-server-name.example.net"), QStringLiteral("65535"),
                                QStringLiteral("long-server-name-indication.example.net"),
                                QStringLiteral("a-rather-long-public-key-text-0123456789abcdefghij"));
    QVERIFY(!write(longer));
    QVERIFY(!write(kFirst));
    QCOMPARE(readAll(configPath()), firstDocument());
}

void CoreConfigFileTest::fileSystemFailureReachesCaller() {
    // A plain file where the support directory should be: the directory cannot be made.
    QVERIFY(QDir().mkpath(QFileInfo(supportDirectory()).absolutePath()));
    QFile blocker(supportDirectory());
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();

    LogCapture capture;
    const std::optional<QString> error = write(kFirst);
    const QStringList lines = capture.lines();

    QVERIFY(error);
    QVERIFY(lines.isEmpty());
    QVERIFY(QFileInfo(supportDirectory()).isFile());
}

QTEST_GUILESS_MAIN(CoreConfigFileTest)
#include "tst_core_config_file.moc"
