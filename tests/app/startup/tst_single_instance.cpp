// One client per user: the lock, and the request that brings the first copy's window forward.
#include "single_instance.h"

#include <QLockFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <future>

class SingleInstanceTest : public QObject {
    Q_OBJECT

private slots:
    void aSecondCopyFindsTheFirstAndAsksItToShow() {
        QTemporaryDir directory;
        const QString lock = directory.filePath(QStringLiteral("instance.lock"));
        const QString name = QStringLiteral("kevra-vpn-test-%1").arg(QCoreApplication::applicationPid());
        SingleInstance first(lock, name);
        QVERIFY(first.tryBecomeFirst());
        QSignalSpy shown(&first, &SingleInstance::showRequested);

        SingleInstance second(lock, name);
        QVERIFY(!second.tryBecomeFirst());
        // The second copy blocks on its answer, as it does before it ends; the first answers
        // from its event loop.
        std::future<bool> confirmed = std::async(std::launch::async, [&second] { return second.askFirstToShow(5000); });
        QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(confirmed.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 5000);
        QVERIFY(confirmed.get());
    }

    void nobodyToAskIsReportedNotHung() {
        QTemporaryDir directory;
        SingleInstance lonely(directory.filePath(QStringLiteral("instance.lock")),
                              QStringLiteral("kevra-vpn-test-nobody-%1").arg(QCoreApplication::applicationPid()));
        QVERIFY(!lonely.askFirstToShow(500));
    }

    void theLockIsFreeAgainOnceTheFirstCopyEnds() {
        QTemporaryDir directory;
        const QString lock = directory.filePath(QStringLiteral("instance.lock"));
        const QString name = QStringLiteral("kevra-vpn-test-again-%1").arg(QCoreApplication::applicationPid());
        {
            SingleInstance first(lock, name);
            QVERIFY(first.tryBecomeFirst());
        }
        SingleInstance next(lock, name);
        QVERIFY(next.tryBecomeFirst());
    }
};

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
