// The client's log file (the one a user sends to support) and the message handler that
// feeds it and standard output.
#include "app_log.h"
#include "log_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QRegularExpression>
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

}  // namespace

class ClientLogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;

    [[nodiscard]] QString pathOf(const QString& name) const { return m_directory.filePath(name); }

private slots:
    void initTestCase() { QVERIFY(m_directory.isValid()); }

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

    void handlerWritesTheClientsLinesAsTheyAre() {
        // Stands for the handler in place before the client's (Qt's default, writing to
        // standard error); the client's own lines also reach standard output here.
        const QtMessageHandler testHandler = qInstallMessageHandler(recordForwarded);
        installClientLogHandler();
        const QString path = pathOf(QStringLiteral("client.log"));
        setClientLogFile(std::make_shared<LogFile>(path));

        logLine(lcController, QStringLiteral("Authentication successful: "));
        logLine(lcSystemProxy, QStringLiteral("  spaced \"quoted\" line  "));
        qCWarning(lcFeatureFlags).noquote().nospace() << QStringLiteral("[WARN] flag line");
        QLoggingCategory qtOwn("example.library");
        qCWarning(qtOwn) << "a warning of Qt's own";
        qCDebug(qtOwn) << "a debug line of Qt's own";

        setClientLogFile({});
        logLine(lcController, QStringLiteral("after the file is let go"));
        qInstallMessageHandler(testHandler);

        QCOMPARE(linesOf(path), (QStringList{QStringLiteral("Authentication successful: "),
                                             QStringLiteral("  spaced \"quoted\" line  "),
                                             QStringLiteral("[WARN] flag line"),
                                             QStringLiteral("example.library: a warning of Qt's own")}));
        QMutexLocker lock(&forwarded().mutex);
        QCOMPARE(forwarded().messages, (QStringList{QStringLiteral("a warning of Qt's own"),
                                                    QStringLiteral("a debug line of Qt's own")}));
    }
};

QTEST_GUILESS_MAIN(ClientLogTest)
#include "tst_client_log.moc"
