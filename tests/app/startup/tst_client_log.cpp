// The client's log file (the one a user sends to support) and the message handler that
// feeds it and standard output.
#include "common/app_log.h"
#include "common/log_file.h"
#include "service/feature_flags/feature_flag_logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <memory>
#include <vector>

namespace {

QStringList linesOf(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines = QString::fromUtf8(file.readAll()).split(u'\n');
    // The last line ends with a line break too.
    if (!lines.isEmpty() && lines.constLast().isEmpty()) lines.removeLast();
    return lines;
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QString numbered(int i) {
    // 19 bytes with the line break.
    return QStringLiteral("line %1 of the log").arg(i, 2, 10, QLatin1Char('0'));
}

/// What the handler in place before the client's received (Qt's own default, in the client).
struct Forwarded {
    QMutex mutex;
    QStringList messages;
};

Forwarded& forwarded() {
    static Forwarded record;
    return record;
}

void recordForwarded(QtMsgType, const QMessageLogContext&, const QString& message) {
    QMutexLocker lock(&forwarded().mutex);
    forwarded().messages.append(message);
}

/// `lines` with the time of each feature-flag line replaced by "<time>", the rest as it is.
QStringList withoutFlagTimes(const QStringList& lines) {
    static const QRegularExpression time(QStringLiteral(
        R"(^(\[(?:DEBUG|INFO|WARN|ERROR)\]) \d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}[+-]\d\d:\d\d: )"));
    QStringList result;
    for (const QString& line : lines)
        result.append(QString(line).replace(time, QStringLiteral("\\1 <time>: ")));
    return result;
}

/// The child: the client's log handler and file as at start, then one progress line and one
/// failure line of the client's own and of the feature-flag client each. `rules` (none: the
/// environment's alone) are set as the client's code would set them.
int runChild(const QString& logPath, const QString& rules) {
    if (!rules.isEmpty()) QLoggingCategory::setFilterRules(rules);
    installClientLogHandler();
    setClientLogFile(std::make_shared<LogFile>(logPath));
    qCInfo(lcController).noquote() << QStringLiteral("Connected to the fastest location");
    qCWarning(lcController).noquote() << QStringLiteral("Error connecting: the server refused");
    const FeatureFlagLogger flags;
    flags.info(5000, QStringLiteral("Settings read"));
    flags.warning(4200, QStringLiteral("Settings are late"));
    flags.error(1000, QStringLiteral("Settings could not be read"));
    setClientLogFile({});
    return 0;
}

}  // namespace

class ClientLogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;
    QtMessageHandler m_testHandler = nullptr;

    [[nodiscard]] QString pathOf(const QString& name) const { return m_directory.filePath(name); }

private slots:
    void initTestCase() {
        QVERIFY(m_directory.isValid());
        // The client's handler for the whole run, in front of one that stands for the handler
        // in place before it (Qt's default, writing to standard error).
        m_testHandler = qInstallMessageHandler(recordForwarded);
        installClientLogHandler();
    }

    void cleanupTestCase() { qInstallMessageHandler(m_testHandler); }

    void keepsTheCurrentAndOnePreviousFile() {
        const QString path = pathOf(QStringLiteral("turns.log"));
        {
            LogFile file(path, 100);  // five lines of 19 bytes
            QVERIFY(file.isOpen());
            for (int i = 1; i <= 5; ++i) file.write(numbered(i));
            QCOMPARE(linesOf(path).size(), 5);
            QVERIFY(!QFile::exists(LogFile::previousPath(path)));

            // The sixth line would pass the cap: the five become the previous file.
            file.write(numbered(6));
            QCOMPARE(linesOf(path), QStringList{numbered(6)});
            QCOMPARE(linesOf(LogFile::previousPath(path)).constFirst(), numbered(1));
            QCOMPARE(linesOf(LogFile::previousPath(path)).size(), 5);

            // A second turn drops the oldest lines; neither file passes the cap.
            for (int i = 7; i <= 11; ++i) file.write(numbered(i));
            QCOMPARE(linesOf(path), QStringList{numbered(11)});
            QStringList previous;
            for (int i = 6; i <= 10; ++i) previous << numbered(i);
            QCOMPARE(linesOf(LogFile::previousPath(path)), previous);
            QVERIFY(QFileInfo(path).size() <= 100);
            QVERIFY(QFileInfo(LogFile::previousPath(path)).size() <= 100);
        }

        // The next run goes on where this one ended.
        LogFile next(path, 100);
        next.write(numbered(12));
        QCOMPARE(linesOf(path), (QStringList{numbered(11), numbered(12)}));
    }

    void aFullFileIsTurnedOverAtStart() {
        const QString path = pathOf(QStringLiteral("full.log"));
        writeFile(path, QByteArray(150, 'x') + '\n');
        writeFile(LogFile::previousPath(path), "older\n");

        LogFile file(path, 100);
        QVERIFY(file.isOpen());
        file.write(QStringLiteral("first line of this run"));
        QCOMPARE(linesOf(path), QStringList{QStringLiteral("first line of this run")});
        QCOMPARE(linesOf(LogFile::previousPath(path)), QStringList{QString(150, u'x')});
    }

    void aLineLongerThanTheCapIsStillWritten() {
        const QString path = pathOf(QStringLiteral("long.log"));
        LogFile file(path, 10);
        const QString longLine(40, u'y');
        file.write(longLine);
        file.write(longLine);
        QCOMPARE(linesOf(path), QStringList{longLine});
        QCOMPARE(linesOf(LogFile::previousPath(path)), QStringList{longLine});
    }

    void aFileThatCannotBeOpenedIsGivenUp() {
        // A folder where the file should be: nothing can be opened, nothing is thrown.
        const QString path = pathOf(QStringLiteral("taken.log"));
        QVERIFY(QDir().mkpath(path));
        LogFile file(path, 100);
        QVERIFY(!file.isOpen());
        file.write(QStringLiteral("goes nowhere"));
        QVERIFY(QFileInfo(path).isDir());
    }

    void linesFromSeveralThreadsStayWhole_data() {
        QTest::addColumn<qint64>("capBytes");
        QTest::newRow("no turn") << LogFile::kDefaultCapBytes;
        QTest::newRow("many turns") << qint64(4096);
    }

    void linesFromSeveralThreadsStayWhole() {
        QFETCH(qint64, capBytes);
        const QString path = pathOf(QStringLiteral("threads-%1.log").arg(capBytes));
        LogFile file(path, capBytes);
        constexpr int kThreads = 4;
        constexpr int kLinesEach = 500;
        std::vector<std::unique_ptr<QThread>> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back(QThread::create([&file, t] {
                for (int i = 0; i < kLinesEach; ++i)
                    file.write(QStringLiteral("thread %1 line %2 end").arg(t).arg(i));
            }));
            threads.back()->start();
        }
        for (auto& thread : threads) QVERIFY(thread->wait(30000));

        const QRegularExpression whole(QStringLiteral("^thread \\d line \\d+ end$"));
        const QStringList current = linesOf(path);
        const QStringList previous = linesOf(LogFile::previousPath(path));
        for (const QString& line : current + previous)
            QVERIFY2(whole.match(line).hasMatch(), qPrintable(line));
        if (capBytes == LogFile::kDefaultCapBytes) {
            QCOMPARE(current.size(), kThreads * kLinesEach);
            QVERIFY(previous.isEmpty());
        } else {
            QVERIFY(QFileInfo(path).size() <= capBytes);
            QVERIFY(QFileInfo(LogFile::previousPath(path)).size() <= capBytes);
            QVERIFY(!previous.isEmpty());
        }
    }

    void linesBeforeTheFirstFileAreKeptForIt() {
        // The single-instance check logs before the file is opened; the file still tells why.
        qCInfo(lcStartup).noquote() << QStringLiteral("a line before any file");
        const QString path = pathOf(QStringLiteral("early.log"));
        setClientLogFile(std::make_shared<LogFile>(path));
        qCWarning(lcStartup).noquote() << QStringLiteral("a line with the file");
        setClientLogFile({});
        qCInfo(lcStartup).noquote() << QStringLiteral("a line after the file");
        // Only the first file receives them, once.
        const QString second = pathOf(QStringLiteral("early-second.log"));
        setClientLogFile(std::make_shared<LogFile>(second));
        setClientLogFile({});
        QCOMPARE(linesOf(path), (QStringList{QStringLiteral("a line before any file"),
                                             QStringLiteral("a line with the file")}));
        QCOMPARE(linesOf(second), QStringList{});
    }

    void handlerWritesTheClientsLinesAsTheyAre() {
        {
            QMutexLocker lock(&forwarded().mutex);
            forwarded().messages.clear();
        }
        const QString path = pathOf(QStringLiteral("client.log"));
        setClientLogFile(std::make_shared<LogFile>(path));

        qCInfo(lcController).noquote() << QStringLiteral("Authentication successful: ");
        qCWarning(lcSystemProxy).noquote() << QStringLiteral("  spaced \"quoted\" line  ");
        qCInfo(lcController).noquote() << QStringLiteral("[WARN] a tag in a plain line stays text");
        QLoggingCategory qtOwn("example.library");
        qCWarning(qtOwn) << "a warning of Qt's own";
        qCDebug(qtOwn) << "a debug line of Qt's own";

        setClientLogFile({});
        qCInfo(lcController).noquote() << QStringLiteral("after the file is let go");

        QCOMPARE(linesOf(path), (QStringList{QStringLiteral("Authentication successful: "),
                                             QStringLiteral("  spaced \"quoted\" line  "),
                                             QStringLiteral("[WARN] a tag in a plain line stays text"),
                                             QStringLiteral("example.library: a warning of Qt's own")}));
        QMutexLocker lock(&forwarded().mutex);
        QCOMPARE(forwarded().messages, (QStringList{QStringLiteral("a warning of Qt's own"),
                                                    QStringLiteral("a debug line of Qt's own")}));
    }

    void flagLinesGetTheirLevelTagAndTime_data() {
        QTest::addColumn<int>("level");
        QTest::addColumn<QString>("tag");
        QTest::newRow("debug") << int(FeatureFlagLogLevel::Debug) << QStringLiteral("[DEBUG]");
        QTest::newRow("info") << int(FeatureFlagLogLevel::Info) << QStringLiteral("[INFO]");
        QTest::newRow("warning") << int(FeatureFlagLogLevel::Warning) << QStringLiteral("[WARN]");
        QTest::newRow("error") << int(FeatureFlagLogLevel::Error) << QStringLiteral("[ERROR]");
    }

    void flagLinesGetTheirLevelTagAndTime() {
        QFETCH(int, level);
        QFETCH(QString, tag);
        const QString path = pathOf(QStringLiteral("flags-%1.log").arg(level));
        setClientLogFile(std::make_shared<LogFile>(path));
        // The message as the flag client may word it: a percent sign and a trailing space.
        const QString message = QStringLiteral("100% of 'baseurlwindows' read ");
        const QDateTime before = QDateTime::currentDateTime();
        FeatureFlagLogger(FeatureFlagLogLevel::Debug).log(FeatureFlagLogLevel(level), 1103, message);
        const QDateTime after = QDateTime::currentDateTime();
        setClientLogFile({});

        const QStringList lines = linesOf(path);
        QCOMPARE(lines.size(), 1);
        const QString& line = lines.constFirst();
        QVERIFY2(line.startsWith(tag + u' '), qPrintable(line));
        const qsizetype timeEnd = line.indexOf(QStringLiteral(": "));
        QVERIFY2(timeEnd > 0, qPrintable(line));
        const QDateTime time =
            QDateTime::fromString(line.mid(tag.size() + 1, timeEnd - tag.size() - 1), Qt::ISODateWithMs);
        QVERIFY2(time.isValid(), qPrintable(line));
        // The moment the line was written, to the millisecond.
        QVERIFY2(before <= time && time <= after, qPrintable(line));
        // Exactly the line the flag client's own format gives, local offset included.
        QCOMPARE(line, FeatureFlagLogger::formatLine(FeatureFlagLogLevel(level), time, 1103, message));
    }

    void levelsFollowTheLoggingRules_data() {
        QTest::addColumn<QString>("environmentRules");
        QTest::addColumn<QString>("codeRules");
        QTest::addColumn<QStringList>("expected");
        const QStringList failures{QStringLiteral("Error connecting: the server refused"),
                                   QStringLiteral("[WARN] <time>: [4200] Settings are late"),
                                   QStringLiteral("[ERROR] <time>: [1000] Settings could not be read")};
        const QStringList everything{QStringLiteral("Connected to the fastest location"), failures[0],
                                     QStringLiteral("[INFO] <time>: [5000] Settings read"), failures[1],
                                     failures[2]};
        QTest::newRow("no rules") << QString() << QString() << everything;
        QTest::newRow("info off in the environment")
            << QStringLiteral("kevra.*.info=false") << QString() << failures;
        QTest::newRow("info off in the code")
            << QString() << QStringLiteral("kevra.*.info=false") << failures;
        QTest::newRow("one category's info off")
            << QStringLiteral("kevra.flags.info=false") << QString()
            << QStringList{everything[0], everything[1], everything[3], everything[4]};
    }

    void levelsFollowTheLoggingRules() {
        QFETCH(QString, environmentRules);
        QFETCH(QString, codeRules);
        QFETCH(QStringList, expected);
        const QString logPath =
            pathOf(QStringLiteral("rules-%1.log")
                       .arg(QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-')));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove(QStringLiteral("QT_LOGGING_RULES"));
        if (!environmentRules.isEmpty())
            environment.insert(QStringLiteral("QT_LOGGING_RULES"), environmentRules);
        QProcess child;
        child.setProcessEnvironment(environment);
        QStringList arguments{QStringLiteral("--child"), logPath};
        if (!codeRules.isEmpty()) arguments.append(codeRules);
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY2(child.waitForFinished(30000), "the child did not end");
        const QString standardError = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(standardError));

        QStringList printed = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n');
        if (!printed.isEmpty() && printed.constLast().isEmpty()) printed.removeLast();
        QCOMPARE(withoutFlagTimes(printed), expected);
        QCOMPARE(withoutFlagTimes(linesOf(logPath)), expected);
    }

    void secretsAreMaskedInEveryLine() {
        {
            QMutexLocker lock(&forwarded().mutex);
            forwarded().messages.clear();
        }
        const QString path = pathOf(QStringLiteral("secrets.log"));
        setClientLogFile(std::make_shared<LogFile>(path));
        // The sign-in's values for the whole run; a connection's for as long as it lasts.
        addLastingLogSecret(QStringLiteral("{4C4C4544-0042-3510}"));
        addLastingLogSecret(QStringLiteral("4c4c4544-0042-3510"));
        setLogSecrets({QStringLiteral("0b9c7a2e-uuid-5d1f"), QString(), QStringLiteral("PbK+key/x="),
                       QStringLiteral("203.0.113.7")});

        qCWarning(lcTunnel).noquote()
            << QStringLiteral("Failed to start Xray: bad id \"0b9c7a2e-uuid-5d1f\" for 203.0.113.7");
        qCInfo(lcDevice).noquote() << QStringLiteral(
            "id {4C4C4544-0042-3510} sent as 4C4C4544-0042-3510, key PbK+key/x=");
        QLoggingCategory qtOwn("example.library");
        qCWarning(qtOwn).noquote() << "core said 0b9c7a2e-uuid-5d1f";
        // A new connection replaces the list; the lasting values stay masked.
        setLogSecrets({QStringLiteral("second-uuid-77")});
        qCInfo(lcTunnel).noquote() << QStringLiteral(
            "now second-uuid-77 and 0b9c7a2e-uuid-5d1f and 4c4c4544-0042-3510");
        // One begun while the last tunnel is still up keeps that one's values masked too.
        addLogSecrets({QStringLiteral("third-uuid-99")});
        qCInfo(lcTunnel).noquote() << QStringLiteral("both: second-uuid-77 third-uuid-99");
        setLogSecrets({});
        qCInfo(lcTunnel).noquote() << QStringLiteral("over: second-uuid-77 third-uuid-99");
        setClientLogFile({});

        QCOMPARE(linesOf(path),
                 (QStringList{QStringLiteral("Failed to start Xray: bad id \"[hidden]\" for [hidden]"),
                              QStringLiteral("id [hidden] sent as [hidden], key [hidden]"),
                              QStringLiteral("example.library: core said [hidden]"),
                              QStringLiteral("now [hidden] and 0b9c7a2e-uuid-5d1f and [hidden]"),
                              QStringLiteral("both: [hidden] [hidden]"),
                              QStringLiteral("over: second-uuid-77 third-uuid-99")}));
        QCOMPARE(redactLogLine(QStringLiteral("x {4c4c4544-0042-3510} y")), QStringLiteral("x [hidden] y"));
        QMutexLocker lock(&forwarded().mutex);
        QCOMPARE(forwarded().messages, QStringList{QStringLiteral("core said [hidden]")});
    }

    void qtsOwnMessagesLoseTheDetailsOfUrls() {
        {
            QMutexLocker lock(&forwarded().mutex);
            forwarded().messages.clear();
        }
        const QString path = pathOf(QStringLiteral("urls.log"));
        setClientLogFile(std::make_shared<LogFile>(path));
        // What Qt writes when no browser can open a payment link.
        QLoggingCategory qtOwn("qt.qpa.services");
        qCWarning(qtOwn).noquote() << "Unable to detect a web browser to launch "
                                      "'https://pay.example.com/c/pay/cs_live_a1B2?s=77#frag'";
        // The client's own lines are its own business (the base URL it falls back to, say).
        qCInfo(lcStartup).noquote() << QStringLiteral("Backend: https://api.example.com/v1/");
        setClientLogFile({});

        QCOMPARE(linesOf(path),
                 (QStringList{QStringLiteral("qt.qpa.services: Unable to detect a web browser to launch "
                                             "'https://pay.example.com/…'"),
                              QStringLiteral("Backend: https://api.example.com/v1/")}));
        QMutexLocker lock(&forwarded().mutex);
        QCOMPARE(forwarded().messages,
                 QStringList{
                     QStringLiteral("Unable to detect a web browser to launch 'https://pay.example.com/…'")});
    }

    void urlsAreCutBackToTheirHost_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("no URL") << QStringLiteral("nothing to see: here")
                                << QStringLiteral("nothing to see: here");
        QTest::newRow("host only") << QStringLiteral("at https://example.com now")
                                   << QStringLiteral("at https://example.com now");
        QTest::newRow("path and query") << QStringLiteral("GET http://127.0.0.1:8080/a/b?token=x done")
                                        << QStringLiteral("GET http://127.0.0.1:8080/… done");
        QTest::newRow("query without path")
            << QStringLiteral("https://pay.example?session=1") << QStringLiteral("https://pay.example/…");
        QTest::newRow("credentials") << QStringLiteral("proxy http://user:secret@10.0.0.1:3128/")
                                     << QStringLiteral("proxy http://10.0.0.1:3128/…");
        QTest::newRow("two, quoted") << QStringLiteral("\"file:///home/me/a.txt\" and <ftp://h/x>")
                                     << QStringLiteral("\"file:///…\" and <ftp://h/…>");
    }

    void urlsAreCutBackToTheirHost() {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(withoutUrlDetails(text), expected);
    }

    void pathsAreNamedByTheirFolder_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("expected");
        // The support directory of this test, outside the home folder.
        qputenv("XDG_DATA_HOME", pathOf(QStringLiteral("data")).toUtf8());
        QCoreApplication::setOrganizationName(QStringLiteral("Kevra"));
        QCoreApplication::setApplicationName(QStringLiteral("KevraVPNLogPathTest"));
        const QString support = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString home = QDir::homePath();
        QVERIFY(!support.startsWith(home + u'/'));
        const QChar separator = QDir::separator();
        const QString inSupport = QStringLiteral("<support folder>") + separator;
        QTest::newRow("a file of the support folder")
            << support + QStringLiteral("/config.json") << inSupport + QStringLiteral("config.json");
        QTest::newRow("native separators, a subfolder")
            << QDir::toNativeSeparators(support + QStringLiteral("/data/geoip.dat"))
            << inSupport + QStringLiteral("data") + separator + QStringLiteral("geoip.dat");
        QTest::newRow("the folder itself") << support << QStringLiteral("<support folder>");
        QTest::newRow("case ignored, as on Windows") << support.toUpper() + QStringLiteral("/kevra-vpn.log")
                                                     << inSupport + QStringLiteral("kevra-vpn.log");
        QTest::newRow("a folder whose name only begins alike")
            << support + QStringLiteral("-old/config.json") << support + QStringLiteral("-old/config.json");
        QTest::newRow("elsewhere in the home folder")
            << home + QStringLiteral("/Documents/note.txt")
            << QStringLiteral("<home folder>") + separator + QStringLiteral("Documents") + separator +
                   QStringLiteral("note.txt");
        QTest::newRow("a file name alone") << QStringLiteral("config.json") << QStringLiteral("config.json");
        QTest::newRow("a resource") << QStringLiteral(":/fonts/icons.ttf")
                                    << QStringLiteral(":/fonts/icons.ttf");
    }

    void pathsAreNamedByTheirFolder() {
        QFETCH(QString, path);
        QFETCH(QString, expected);
        QCOMPARE(loggedPath(path), expected);
    }

    void aMaskedValueShowsItsStartAndLength() {
        QCOMPARE(maskedValue(QStringLiteral("{4C4C4544-0042-3510-8052-B4C04F4E4E32}")),
                 QStringLiteral("{4C4… (38 characters)"));
        QCOMPARE(maskedValue(QString()), QStringLiteral("… (0 characters)"));
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(QString::fromLocal8Bit(argv[2]),
                        argc >= 4 ? QString::fromLocal8Bit(argv[3]) : QString());
    QCoreApplication app(argc, argv);
    ClientLogTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_client_log.moc"
