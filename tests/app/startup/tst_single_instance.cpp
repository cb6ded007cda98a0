// One client per user: the lock, the request that brings the first copy's window forward,
// and every lock that stands in the way without a running copy behind it.
#include "app/single_instance.h"

#include "log_capture.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <future>
#include <memory>

using testing_support::waitUntil;

namespace {

/// How a lock in the way is made before the later copy starts.
enum class Seed { EmptyFile, Garbage, OtherHost, ThisProcess, FolderInTheWay, NoFolderPossible };

QString uniqueName(const char* what) {
    return QStringLiteral("kevra-vpn-test-%1-%2")
        .arg(QLatin1String(what))
        .arg(QCoreApplication::applicationPid());
}

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

/// What a later copy made of its start, run on a thread of its own as the blocking start
/// runs before any event loop; the first copy answers from the test's event loop.
struct LaterCopy {
    bool runs = false;
    bool holdsLock = false;
};

std::future<LaterCopy> startLaterCopy(const QString& lock, const QString& name, int waitLimitMs) {
    return std::async(std::launch::async, [lock, name, waitLimitMs] {
        SingleInstance later(lock, name);
        LaterCopy result;
        result.runs = later.becomeFirst(waitLimitMs);
        result.holdsLock = later.holdsLock();
        return result;
    });
}

bool isReady(const std::future<LaterCopy>& future) {
    return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool anyContains(const QStringList& lines, const QString& text) {
    for (const QString& line : lines) {
        if (line.contains(text)) return true;
    }
    return false;
}

}  // namespace

Q_DECLARE_METATYPE(Seed)

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void aSecondCopyFindsTheFirstAndAsksItToShow() {
        QTemporaryDir directory;
        const QString lock = directory.filePath(QStringLiteral("instance.lock"));
        const QString name = uniqueName("show");
        SingleInstance first(lock, name);
        QVERIFY(first.becomeFirst(0));
        QVERIFY(first.holdsLock());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        LogCapture log;
        std::future<LaterCopy> second = startLaterCopy(lock, name, 10000);
        QVERIFY(waitUntil([&] { return isReady(second); }, 10000));
        QVERIFY(!second.get().runs);
        QCOMPARE(shown.size(), 1);
        QVERIFY2(log.lines().contains(
                     QStringLiteral("The client is already running; its window was brought to the front")),
                 qPrintable(log.lines().join(u'\n')));
    }

    void nobodyToAskIsReportedNotHung() {
        QTemporaryDir directory;
        SingleInstance lonely(directory.filePath(QStringLiteral("instance.lock")), uniqueName("nobody"));
        QCOMPARE(lonely.askFirstToShow(500), SingleInstance::Answer::Nobody);
    }

    // A program that connects and says nothing is dropped, so it cannot hold the first copy's
    // socket for ever; a question after it is still answered.
    void aPeerThatSaysNothingIsDropped() {
        QTemporaryDir directory;
        const QString name = uniqueName("mute");
        SingleInstance first(directory.filePath(QStringLiteral("instance.lock")), name);
        QVERIFY(first.becomeFirst(0));

        QLocalSocket mute;
        mute.connectToServer(name);
        QVERIFY(mute.waitForConnected(5000));
        QVERIFY2(waitUntil([&] { return mute.state() == QLocalSocket::UnconnectedState; }, 10000),
                 "a silent peer was never dropped");

        QSignalSpy shown(&first, &SingleInstance::showRequested);
        std::future<LaterCopy> second =
            startLaterCopy(directory.filePath(QStringLiteral("instance.lock")), name, 10000);
        QVERIFY(waitUntil([&] { return isReady(second); }, 10000));
        QVERIFY(!second.get().runs);
        QCOMPARE(shown.size(), 1);
    }

    // The later copy's question has one deadline: a listener that trickles bytes without ever
    // finishing a line cannot keep it waiting a full timeout per byte.
    void aTricklingAnswerEndsAtTheDeadline() {
        const QString name = uniqueName("trickle");
        QLocalServer trickler;
        QLocalServer::removeServer(name);
        QVERIFY(trickler.listen(name));
        QTimer drip;
        QList<QLocalSocket*> peers;
        connect(&trickler, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket* peer = trickler.nextPendingConnection()) peers.append(peer);
        });
        connect(&drip, &QTimer::timeout, this, [&] {
            for (QLocalSocket* peer : peers) peer->write("x");
        });
        drip.start(100);

        QTemporaryDir directory;
        auto asked = std::async(std::launch::async, [&directory, name] {
            SingleInstance later(directory.filePath(QStringLiteral("instance.lock")), name);
            return later.askFirstToShow(1000);
        });
        // Far longer than the question's one second, far shorter than a second per byte.
        QVERIFY2(
            waitUntil([&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                      8000),
            "the question outlived its deadline");
        QCOMPARE(asked.get(), SingleInstance::Answer::Silent);
        drip.stop();
        qDeleteAll(peers);
    }

    void theLockIsFreeAgainOnceTheFirstCopyEnds() {
        QTemporaryDir directory;
        const QString lock = directory.filePath(QStringLiteral("instance.lock"));
        const QString name = uniqueName("again");
        {
            SingleInstance first(lock, name);
            QVERIFY(first.becomeFirst(0));
        }
        SingleInstance next(lock, name);
        QVERIFY(next.becomeFirst(0));
        QVERIFY(next.holdsLock());
    }

    // A lock nobody answers for never keeps the client from starting; its reason is logged.
    void aLockWithoutARunningCopyDoesNotStopTheStart_data() {
        QTest::addColumn<Seed>("seed");
        QTest::addColumn<bool>("lockTaken");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty lock file") << Seed::EmptyFile << true << QStringLiteral("is empty or damaged");
        QTest::newRow("garbage") << Seed::Garbage << true << QStringLiteral("is empty or damaged");
        QTest::newRow("another host's lock")
            << Seed::OtherHost << true << QStringLiteral("was written on another host (elsewhere.example)");
        // Process ids start over after a restart: an earlier run's lock may name this very
        // process, which is plainly not holding it.
        QTest::newRow("a lock naming this process")
            << Seed::ThisProcess << true << QStringLiteral("names this very process: an earlier run left it");
        // A folder named like the lock cannot be replaced: the client runs without a lock.
        QTest::newRow("a folder in the lock's place")
            << Seed::FolderInTheWay << false << QStringLiteral("is empty or damaged");
        // The lock's folder cannot be made (a file is where it would go): an unwritable place,
        // also for a test run with every permission.
        QTest::newRow("unwritable place")
            << Seed::NoFolderPossible << false << QStringLiteral("cannot be created");
    }

    void aLockWithoutARunningCopyDoesNotStopTheStart() {
        QFETCH(Seed, seed);
        QFETCH(bool, lockTaken);
        QFETCH(QString, reason);
        QTemporaryDir directory;
        QString lock = directory.filePath(QStringLiteral("instance.lock"));
        switch (seed) {
            case Seed::EmptyFile:
                writeFile(lock, {});
                break;
            case Seed::Garbage:
                writeFile(lock, QByteArray("\x01\xffnot a lock at all\n\n\n\n", 23));
                break;
            case Seed::OtherHost:
                // A process id that may well run here, written by another machine.
                writeFile(lock, QByteArray::number(QCoreApplication::applicationPid()) +
                                    "\nkevra-vpn\nelsewhere.example\n");
                break;
            case Seed::ThisProcess: {
                // Exactly what Qt writes for this process, left behind.
                QByteArray content;
                {
                    QLockFile own(directory.filePath(QStringLiteral("own.lock")));
                    QVERIFY(own.tryLock(0));
                    QFile written(directory.filePath(QStringLiteral("own.lock")));
                    QVERIFY(written.open(QIODevice::ReadOnly));
                    content = written.readAll();
                }
                writeFile(lock, content);
                break;
            }
            case Seed::FolderInTheWay:
                QVERIFY(QDir().mkpath(lock));
                break;
            case Seed::NoFolderPossible:
                writeFile(directory.filePath(QStringLiteral("folder")), "a file");
                lock = directory.filePath(QStringLiteral("folder/instance.lock"));
                break;
        }
        if (QTest::currentTestFailed()) return;

        LogCapture log;
        const QString name = uniqueName("seeded");
        SingleInstance instance(lock, name);
        QVERIFY(instance.becomeFirst(10000));
        QCOMPARE(instance.holdsLock(), lockTaken);
        QVERIFY2(anyContains(log.lines(), reason), qPrintable(log.lines().join(u'\n')));
        QVERIFY2(anyContains(log.lines(), QStringLiteral("no running copy answers, so this one starts")),
                 qPrintable(log.lines().join(u'\n')));

        // This copy now stands for the user: a later one is asked to show it and ends.
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        std::future<LaterCopy> later = startLaterCopy(lock, name, 10000);
        QVERIFY(waitUntil([&] { return isReady(later); }, 10000));
        QVERIFY(!later.get().runs);
        QCOMPARE(shown.size(), 1);
    }

    void aStartWhileTheFirstCopyClosesRunsOnceItHasGone() {
        QTemporaryDir directory;
        const QString lock = directory.filePath(QStringLiteral("instance.lock"));
        const QString name = uniqueName("closing");
        auto first = std::make_unique<SingleInstance>(lock, name);
        QVERIFY(first->becomeFirst(0));
        QSignalSpy shown(first.get(), &SingleInstance::showRequested);
        first->beginClosing();

        LogCapture log;
        std::future<LaterCopy> second = startLaterCopy(lock, name, 15000);
        // The second hears "closing" and waits rather than ending ...
        QVERIFY2(waitUntil(
                     [&] {
                         return log.lines().contains(
                                    QStringLiteral("The client is closing; waiting for it to finish")) ||
                                isReady(second);
                     },
                     10000),
                 qPrintable(log.lines().join(u'\n')));
        QVERIFY(!isReady(second));
        // ... and runs, with the lock, once the first has gone.
        first.reset();
        QVERIFY(waitUntil([&] { return isReady(second); }, 10000));
        const LaterCopy result = second.get();
        QVERIFY(result.runs);
        QVERIFY(result.holdsLock);
        QCOMPARE(shown.size(), 0);
    }

    void aHolderThatNeverAnswersIsWaitedForOnlyUpToTheLimit() {
        QTemporaryDir directory;
        const QString lockPath = directory.filePath(QStringLiteral("instance.lock"));
        // A live process of this host holds the lock but listens nowhere (hung, or between its
        // lock and its socket).
        QLockFile held(lockPath);
        QVERIFY(held.tryLock(0));

        LogCapture log;
        SingleInstance later(lockPath, uniqueName("silent"));
        QVERIFY(later.becomeFirst(1000));
        QVERIFY(!later.holdsLock());
        QVERIFY2(log.lines().contains(QStringLiteral("The running client did not let the single-instance "
                                                     "lock go within 1 s; starting without it")),
                 qPrintable(log.lines().join(u'\n')));
        QVERIFY(held.isLocked());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
