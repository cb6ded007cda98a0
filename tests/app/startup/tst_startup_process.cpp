#include "build_settings.h"
#include "fake_http_server.h"
#include "wait_until.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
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
            if (https && request.target == address.host().toUtf8() + ':' + QByteArray::number(port)) return true;
            continue;
        }
        const QUrl target(QString::fromUtf8(request.target));
        if (!https && target.scheme() == u"http" && target.host() == address.host() && target.port(80) == port)
            return true;
    }
    return false;
}

}  // namespace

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
        proxy.setFallback({403, "text/plain", "tunnels refused", proxyDelayMs, {}});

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
        process.start(QStringLiteral(KEVRA_VPN_EXECUTABLE), {});
        QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
        OutputReader output(process);
        const auto stop = qScopeGuard([&process] {
            process.kill();
            process.waitForFinished(5000);
        });

        QVERIFY2(waitUntil([&] { return output.indexOfCode(1000) >= 0 || process.state() != QProcess::Running; },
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
                         return requestedThroughProxy(proxy, defaultBackend) || process.state() != QProcess::Running;
                     },
                     20000),
                 qPrintable(output.lines().join(u'\n')));
        QVERIFY2(process.state() == QProcess::Running, qPrintable(process.readAllStandardError()));

        // The log file a user can send to support holds the same lines, in the same order
        // (with Qt's own warnings, if any, between them).
        const QStringList printed = output.lines();
        QVERIFY(!printed.isEmpty());
        const QStringList logged = logFileLines(home.path());
        QVERIFY2(appearInOrder(printed, logged),
                 qPrintable(QStringLiteral("printed:\n%1\nlogged:\n%2").arg(printed.join(u'\n'), logged.join(u'\n'))));
    }
};

QTEST_GUILESS_MAIN(StartupProcessTest)
#include "tst_startup_process.moc"
