// The remote backend address is used only when it can work; anything else falls back to
// the built-in default with one log line that says why and never shows credentials.
#include "app/backend_base_url.h"
#include "log_capture.h"

#include <QTest>

namespace {

const QString builtIn = QStringLiteral("https://api.built-in.example");

}  // namespace

class BackendBaseUrlTest : public QObject {
    Q_OBJECT

private slots:
    void choosesTheAddress_data() {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("reason");  // empty: no line at all
        QTest::newRow("https") << "https://api.remote.example"
                               << "https://api.remote.example"
                               << "";
        QTest::newRow("http with port and path") << "http://127.0.0.1:8080/v1/"
                                                 << "http://127.0.0.1:8080/v1/"
                                                 << "";
        QTest::newRow("upper-case scheme") << "HTTPS://api.remote.example"
                                           << "HTTPS://api.remote.example"
                                           << "";
        QTest::newRow("@ in the query is no credential") << "https://api.remote.example/?contact=a@b"
                                                         << "https://api.remote.example/?contact=a@b"
                                                         << "";
        QTest::newRow("empty") << "" << builtIn << "is empty";
        QTest::newRow("blank") << "   " << builtIn << "is empty";
        QTest::newRow("relative") << "api.remote.example" << builtIn
                                  << "is not an absolute http or https URL";
        QTest::newRow("path only") << "/api" << builtIn << "is not an absolute http or https URL";
        QTest::newRow("other scheme")
            << "ftp://api.remote.example" << builtIn << "is not an absolute http or https URL";
        QTest::newRow("file") << "file:///etc/hosts" << builtIn << "is not an absolute http or https URL";
        QTest::newRow("no host") << "https://" << builtIn << "is not an absolute http or https URL";
        QTest::newRow("space inside")
            << "https://api remote.example" << builtIn << "is not an absolute http or https URL";
        QTest::newRow("user and password")
            << "https://admin:hunter2@api.remote.example/" << builtIn << "carries user credentials";
        QTest::newRow("user only") << "https://hunter2@api.remote.example" << builtIn
                                   << "carries user credentials";
        QTest::newRow("credentials in a broken URL") << "https://admin:hunter2 x@api.remote.example"
                                                     << builtIn << "is not an absolute http or https URL";
    }

    void choosesTheAddress() {
        QFETCH(QString, remote);
        QFETCH(QString, expected);
        QFETCH(QString, reason);
        LogCapture capture;
        const QString chosen = chooseBackendBaseUrl(remote, builtIn);
        const QStringList lines = capture.lines();

        QCOMPARE(chosen, expected);
        if (reason.isEmpty()) {
            QCOMPARE(lines, QStringList());
            return;
        }
        QCOMPARE(lines.size(), 1);
        const QString& line = lines.first();
        QVERIFY2(line.contains(reason), qPrintable(line));
        QVERIFY2(line.endsWith(QStringLiteral("using the built-in default ") + builtIn), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("hunter2")), qPrintable(line));
        QVERIFY2(!line.contains(QStringLiteral("admin")), qPrintable(line));
        // The host stays in the line, so that the mistake can be found.
        if (remote.contains(QStringLiteral("remote.example")))
            QVERIFY2(line.contains(QStringLiteral("remote.example")), qPrintable(line));
    }
};

QTEST_GUILESS_MAIN(BackendBaseUrlTest)
#include "tst_backend_base_url.moc"
