#include "build_settings.h"
#include "fake_http_server.h"
#include "tst_startup_process_locations.h"
#include "wait_until.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using testing_support::waitUntil;

namespace {

/// The client's standard output, collected line by line while the test spins the
/// event loop (the fake proxy needs it too).
class OutputReader {
public:
    explicit OutputReader(QProcess& process) : m_process(process) {}

    const QStringList& lines() {
        m_buffer += m_process.readAllStandardOutput();
        for (qsizetype end = m_buffer.indexOf('\n'); end >= 0; end = m_buffer.indexOf('\n')) {
            m_lines.append(QString::fromUtf8(m_buffer.left(end)).trimmed());
            m_buffer.remove(0, end + 1);
        }
        return m_lines;
    }

    /// Index of the first line holding the event code, or -1.
    qsizetype indexOfCode(int code) {
        const QString tag = QStringLiteral("[%1]").arg(code);
        const QStringList& all = lines();
        for (qsizetype i = 0; i < all.size(); ++i) {
            if (all[i].contains(tag)) return i;
        }
        return -1;
    }

private:
    QProcess& m_process;
    QByteArray m_buffer;
    QStringList m_lines;
};

/// The lines of the client's log file under `home`, as the reader above keeps them.
QStringList logFileLines(const QString& home) {
    QDirIterator found(home, {QStringLiteral("kevra-vpn.log")}, QDir::Files, QDirIterator::Subdirectories);
    if (!found.hasNext()) return {};
    QFile file(found.next());
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) lines.append(QString::fromUtf8(line).trimmed());
    return lines;
}

/// Whether `lines` appear in `all` in the same order, others possibly between them.
bool appearInOrder(const QStringList& lines, const QStringList& all) {
    qsizetype at = 0;
    for (const QString& line : lines) {
        while (at < all.size() && all[at] != line) ++at;
        if (at == all.size()) return false;
        ++at;
    }
    return true;
}

bool tunnelRequestedTo(const FakeHttpServer& proxy, const QString& host) {
    for (const auto& request : proxy.requests()) {
        if (request.method == "CONNECT" && request.target.startsWith(host.toUtf8() + ':')) return true;
    }
    return false;
}

/// Whether the client's requests reached `address`, as the proxy of the environment saw them:
/// a CONNECT tunnel to its host and port for https, the whole URL as the request target for
/// plain http. The client sends every request through the proxies the environment names,
/// loopback hosts included, so this holds for any address a build may set.
bool requestedThroughProxy(const FakeHttpServer& proxy, const QUrl& address) {
    const bool https = address.scheme() == u"https";
    const int port = address.port(https ? 443 : 80);
    for (const auto& request : proxy.requests()) {
        if (request.method == "CONNECT") {
            if (https && request.target == address.host().toUtf8() + ':' + QByteArray::number(port))
                return true;
            continue;
        }
        const QUrl target(QString::fromUtf8(request.target));
        if (!https && target.scheme() == u"http" && target.host() == address.host() &&
            target.port(80) == port)
            return true;
    }
    return false;
}

/// A throwaway home for one run of the client, and the environment that sends its requests to
/// `proxy` (which refuses every tunnel: nothing leaves the machine).
QProcessEnvironment clientEnvironment(const QTemporaryDir& home, const FakeHttpServer& proxy) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name :
         {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
        environment.remove(QString::fromLatin1(name));
    }
    environment.insert(QStringLiteral("https_proxy"), proxy.baseUrl());
    environment.insert(QStringLiteral("http_proxy"), proxy.baseUrl());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    return environment;
}

/// Where the client of `home` keeps its lock (and, on this system, its support files).
QString stateDirectory(const QTemporaryDir& home) {
    return home.filePath(QStringLiteral("data/Kevra/KevraVPN"));
}

void writeFile(const QString& path, const QByteArray& content) {
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(content), content.size());
}

/// A client started in the background and ended (killed) with the test.
class ClientRun {
public:
    explicit ClientRun(const QProcessEnvironment& environment) : m_output(m_process) {
        m_process.setProcessEnvironment(environment);
        m_process.start(QString::fromUtf8(kevraVpnExecutable), {});
    }
    ~ClientRun() {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    ClientRun(const ClientRun&) = delete;
    ClientRun& operator=(const ClientRun&) = delete;

    QProcess& process() { return m_process; }
    OutputReader& output() { return m_output; }
    [[nodiscard]] QString printed() { return m_output.lines().join(u'\n'); }

    /// Waits until the client is past its start: its feature-flag read failed against the
    /// refusing proxy, which it only begins once it runs. False when it ended first.
    bool waitUntilRunning() {
        if (!m_process.waitForStarted(10000)) return false;
        waitUntil([&] { return m_output.indexOfCode(1103) >= 0 || m_process.state() != QProcess::Running; },
                  30000);
        return m_output.indexOfCode(1103) >= 0 && m_process.state() == QProcess::Running;
    }

private:
    QProcess m_process;
    OutputReader m_output;
};

/// How the lock in the way is made before the client starts.
enum class LockSeed { EmptyFile, Garbage, OtherHost, FolderInTheWay, NoFolderPossible };

}  // namespace

Q_DECLARE_METATYPE(LockSeed)

class StartupProcessTest : public QObject {
    Q_OBJECT

private slots:
    void flagServiceUnavailableFallsBackToTheDefault_data() {
        QTest::addColumn<int>("proxyDelayMs");
        QTest::addColumn<QList<int>>("codes");
        // Refused at once: the client's own fetch error, then the fallback, no waiting.
        QTest::newRow("refused") << 0 << QList<int>{1103, 1000};
        // Never answered: the fallback comes after the 5 s maximum wait, with a warning.
        QTest::newRow("silent") << -1 << QList<int>{4200, 1000};
    }

    void flagServiceUnavailableFallsBackToTheDefault() {
        QFETCH(int, proxyDelayMs);
        QFETCH(QList<int>, codes);
        // The client honours the proxy environment variables only; a proxy that refuses
        // (or ignores) every tunnel makes the flag service unavailable and shows which
        // hosts the client tries to reach.
        FakeHttpServer proxy;
        QVERIFY(proxy.start());
        FakeHttpServer::Reply refusal = FakeHttpServer::Reply::with(403, "text/plain", "tunnels refused");
        refusal.delayMs = proxyDelayMs;
        proxy.setFallback(refusal);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "no_proxy", "NO_PROXY"}) {
            environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("https_proxy"), proxy.baseUrl());
        environment.insert(QStringLiteral("http_proxy"), proxy.baseUrl());
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // A home of its own: a client the developer runs meanwhile (one per user) stays apart.
        QTemporaryDir home;
        QVERIFY(home.isValid());
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));

        QProcess process;
        process.setProcessEnvironment(environment);
        QElapsedTimer sinceStart;
        sinceStart.start();
        process.start(QString::fromUtf8(kevraVpnExecutable), {});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        OutputReader output(process);
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished(5000);
        });

        QVERIFY2(
            waitUntil([&] { return output.indexOfCode(1000) >= 0 || process.state() != QProcess::Running; },
                      20000),
            qPrintable(output.lines().join(u'\n')));
        const qint64 fallbackAfterMs = sinceStart.elapsed();
        QVERIFY2(process.state() == QProcess::Running, qPrintable(process.readAllStandardError()));

        // The flag client's lines about the read, in order.
        QList<int> seen;
        for (int code : {1103, 4200, 1000}) {
            if (output.indexOfCode(code) >= 0) seen.append(code);
        }
        QCOMPARE(seen, codes);
        QVERIFY(output.indexOfCode(codes[0]) < output.indexOfCode(1000));
        if (codes[0] == 4200) QVERIFY2(fallbackAfterMs >= 5000, qPrintable(QString::number(fallbackAfterMs)));
        const QString line = output.lines()[output.indexOfCode(1000)];
        QVERIFY2(line.startsWith(QStringLiteral("[ERROR] ")), qPrintable(line));
        QVERIFY2(line.contains(QStringLiteral("'baseurlwindows'")), qPrintable(line));
        QVERIFY2(line.contains(QString::fromUtf8(settings::defaultBaseUrl)), qPrintable(line));
        QVERIFY(tunnelRequestedTo(proxy, QStringLiteral("cdn-global.configcat.com")));

        // The content came up on the default: its first backend request heads for the
        // default base URL, and the client keeps running.
        // The default base URL, whatever this build set it to.
        const QUrl defaultBackend(QString::fromUtf8(settings::defaultBaseUrl));
        QVERIFY2(waitUntil(
                     [&] {
                         return requestedThroughProxy(proxy, defaultBackend) ||
                                process.state() != QProcess::Running;
                     },
                     20000),
                 qPrintable(output.lines().join(u'\n')));
        QVERIFY2(process.state() == QProcess::Running, qPrintable(process.readAllStandardError()));

        // The log file a user can send to support holds the same lines, in the same order
        // (with Qt's own warnings, if any, between them).
        const QStringList printed = output.lines();
        QVERIFY(!printed.isEmpty());
        const QStringList logged = logFileLines(home.path());
        QVERIFY2(
            appearInOrder(printed, logged),
            qPrintable(
                QStringLiteral("printed:\n%1\nlogged:\n%2").arg(printed.join(u'\n'), logged.join(u'\n'))));
    }

    // Only a running copy's answer ends a start: a lock nobody answers for is logged with its
    // reason, and the client runs.
    void aLockWithoutARunningCopyDoesNotStopTheClient_data() {
        QTest::addColumn<LockSeed>("seed");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty lock file") << LockSeed::EmptyFile << QStringLiteral("is empty or damaged");
        QTest::newRow("garbage") << LockSeed::Garbage << QStringLiteral("is empty or damaged");
        QTest::newRow("another host's lock")
            << LockSeed::OtherHost << QStringLiteral("was written on another host (elsewhere.example)");
        QTest::newRow("a folder in the lock's place")
            << LockSeed::FolderInTheWay << QStringLiteral("is empty or damaged");
        QTest::newRow("unwritable place")
            << LockSeed::NoFolderPossible << QStringLiteral("cannot be created");
    }

    void aLockWithoutARunningCopyDoesNotStopTheClient() {
        QFETCH(LockSeed, seed);
        QFETCH(QString, reason);
        FakeHttpServer proxy;
        QVERIFY(proxy.start());
        proxy.setFallback(FakeHttpServer::Reply::with(403, "text/plain", "tunnels refused"));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QString lock = stateDirectory(home) + QStringLiteral("/instance.lock");
        switch (seed) {
            case LockSeed::EmptyFile:
                writeFile(lock, {});
                break;
            case LockSeed::Garbage:
                writeFile(lock, QByteArray("\x01\xffgarbage\n\n\n\n", 13));
                break;
            case LockSeed::OtherHost:
                // A process id that runs here (this test's), written by another machine.
                writeFile(lock, QByteArray::number(QCoreApplication::applicationPid()) +
                                    "\nkevra-vpn\nelsewhere.example\n");
                break;
            case LockSeed::FolderInTheWay:
                QVERIFY(QDir().mkpath(lock));
                break;
            case LockSeed::NoFolderPossible:
                // The client's folder cannot be made: a file stands where it would go.
                writeFile(home.filePath(QStringLiteral("data/Kevra")), "in the way");
                break;
        }
        if (QTest::currentTestFailed()) return;

        ClientRun client(clientEnvironment(home, proxy));
        QVERIFY2(client.process().waitForStarted(10000), qPrintable(client.process().errorString()));
        QVERIFY2(client.waitUntilRunning(), qPrintable(client.printed()));
        QVERIFY2(client.printed().contains(reason), qPrintable(client.printed()));
        QVERIFY2(client.printed().contains(QStringLiteral("no running copy answers, so this one starts")),
                 qPrintable(client.printed()));
        QVERIFY(!client.printed().contains(QStringLiteral("The client is already running")));
        // The lock is named by its folder (here the local state folder is the support folder):
        // its full path holds the account name.
        QVERIFY2(client.printed().contains(QStringLiteral("The single-instance lock <support folder>") +
                                           QDir::separator() + QStringLiteral("instance.lock ")),
                 qPrintable(client.printed()));
        QVERIFY2(!client.printed().contains(home.path()), qPrintable(client.printed()));
    }

    void aRunningCopyShowsItselfAndTheSecondEnds() {
        FakeHttpServer proxy;
        QVERIFY(proxy.start());
        proxy.setFallback(FakeHttpServer::Reply::with(403, "text/plain", "tunnels refused"));
        QTemporaryDir home;
        QVERIFY(home.isValid());
        const QProcessEnvironment environment = clientEnvironment(home, proxy);
        ClientRun first(environment);
        QVERIFY2(first.waitUntilRunning(), qPrintable(first.printed()));

        ClientRun second(environment);
        QVERIFY2(second.process().waitForFinished(30000), qPrintable(second.printed()));
        QCOMPARE(second.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process().exitCode(), 0);
        QCOMPARE(second.output().lines(),
                 QStringList{
                     QStringLiteral("The client is already running; its window was brought to the front")});
        QCOMPARE(first.process().state(), QProcess::Running);
    }
};

QTEST_GUILESS_MAIN(StartupProcessTest)
#include "tst_startup_process.moc"
