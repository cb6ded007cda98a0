// Nothing in the client's log can sign anyone in: a run of the real controller in a child
// process (start-up, sign-in, a connect the core refuses with a text quoting the
// connection's values, a payment page no browser opens) with the client's own log handler
// and log file, and then neither its standard output nor its file holds the machine id, the
// sign-in hash, the connection's uuid, public key or server, or the payment page's address.
#include "bloc/api_bloc.h"
#include "service/api/api_client.h"
#include "common/app_log.h"
#include "build_settings.h"
#include "service/device_uuid/device_info.h"
#include "fake_core_library.h"
#include "fake_http_server.h"
#include "fake_powershell.h"
#include "common/log_file.h"
#include "samples.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace {

const QString machineId = QStringLiteral("{4C4C4544-0042-3510-8052-B4C04F4E4E32}");
const QString sentMachineId = QStringLiteral("4c4c4544-0042-3510-8052-b4c04f4e4e32");
const QString deviceName = QStringLiteral("Windows 10 Pro");
const QString uuid = QStringLiteral("8f1e2d3c-4b5a-6978-8897-a6b5c4d3e2f1");
const QString server = QStringLiteral("198.51.100.23");
const QString publicKey = QStringLiteral("Zk3pQv9sLm2Xw8Rt4Yu6Io1Pa5Sd7Fg0HjKl3ZxCv0");
const QString paymentPath = QStringLiteral("/c/pay/cs_live_a1B2c3D4e5");
const QString paymentUrl = QStringLiteral("https://pay.example.com") + paymentPath + QStringLiteral("?session=77f");

QString signInHash() {
    return QString::fromLatin1(
        QCryptographicHash::hash((sentMachineId + QStringLiteral("windows") + deviceName +
                                  QString::fromUtf8(settings::signInSalt))
                                     .toUtf8(),
                                 QCryptographicHash::Md5)
            .toHex());
}

FakeHttpServer::Reply json(const QString& body) {
    return FakeHttpServer::Reply::with(200, "application/json", body.toUtf8());
}

/// Waits for the controller to publish `wanted`; false after `timeoutMs`.
bool waitForState(ApiBloc& bloc, ApiState wanted, const std::function<void()>& send, int timeoutMs = 15000) {
    bool seen = false;
    const QMetaObject::Connection connection =
        QObject::connect(&bloc, &ApiBloc::stateChanged, [&seen, wanted](const ApiState& state) {
            if (state == wanted) seen = true;
        });
    send();
    const QDeadlineTimer deadline(timeoutMs);
    while (!seen && !deadline.hasExpired()) QTest::qWait(20);
    QObject::disconnect(connection);
    return seen;
}

void fail(const char* step) {
    std::fprintf(stderr, "child: %s\n", step);
    std::fflush(stderr);
}

/// The child: the client's log set up as at start, then the controller's flows.
int runChild(int argc, char** argv, const QString& logPath) {
    installClientLogHandler();
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Kevra"));
    QCoreApplication::setApplicationName(QStringLiteral("KevraVPNLogTest"));
    setClientLogFile(std::make_shared<LogFile>(logPath));

    const platform::DeviceInformation device =
        testing_support::device(machineId.toStdString(), deviceName.toStdString(), "22H2");
    DeviceInfo::setSourceForTesting([device] { return device; });

    FakePowershell powershell;
    FakeHttpServer backend;
    if (!backend.start()) return fail("the backend did not start"), 2;
    backend.setRoute("POST", QStringLiteral("/auth/users/tokens"), json(QStringLiteral("{\"access_token\":\"t-9\"}")));
    backend.setRoute("POST", QStringLiteral("/auth/users/me"),
                     json(QStringLiteral("{\"user_id\":\"u\",\"status\":\"premium\",\"duration\":null,"
                                         "\"end_date\":null,\"config\":{\"traffic_limit\":100,\"used_traffic\":5},"
                                         "\"auto_renewal\":false,\"created_at\":\"2024-01-02T03:04:05Z\"}")));
    backend.setRoute("POST", QStringLiteral("/location/list"),
                     json(QStringLiteral("{\"location_list\":[{\"name\":\"Нидерланды\",\"country\":\"nl\","
                                         "\"flag\":\"nl\",\"ping\":40}]}")));
    backend.setRoute("POST", QStringLiteral("/config/connect"),
                     json(QStringLiteral("{\"config\":{\"uuid\":\"%1\",\"server\":\"%2\",\"port\":\"443\","
                                         "\"sni\":\"sni.example\",\"pbk\":\"%3\"}}")
                              .arg(uuid, server, publicKey)));
    backend.setRoute("POST", QStringLiteral("/payment/"), json(QStringLiteral("{\"url\":\"%1\"}").arg(paymentUrl)));

    // The core refuses and quotes what it was given, as a real one may.
    const testing_support::FakeCoreLibrary core;
    core.answerRunWith(QStringLiteral("{\"success\":false,\"error\":\"invalid user id \\\"%1\\\" for %2:443 "
                                      "with public key %3\"}")
                           .arg(uuid, server, publicKey)
                           .toStdString());

    ApiBloc bloc(new ApiClient(backend.baseUrl()));
    bloc.setCoreLibraryPath(QStringLiteral(KEVRA_FAKE_CORE_PATH));
    // The desktop's own opener: with no browser here, Qt warns and quotes the address.
    if (!waitForState(bloc, ApiStates::ApiLoaded, [&] { bloc.initializeApp(); }))
        return fail("the start-up never loaded"), 3;
    if (!waitForState(bloc, ApiStates::PowerButtonError, [&] { bloc.togglePowerButton(); }))
        return fail("the refused connect was not shown as an error"), 4;
    if (!waitForState(bloc, ApiStates::ApiErrorPayment, [&] {
            bloc.fetchPaymentLink(QStringLiteral("premium"), QStringLiteral("month1"), QStringLiteral("a@b.example"));
        }))
        return fail("the payment page that could not open was not shown as an error"), 5;
    setClientLogFile({});
    return 0;
}

}  // namespace

class LogSecretsTest : public QObject {
    Q_OBJECT

private slots:
    void nothingInTheLogSignsAnyoneIn() {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString logPath = directory.filePath(QStringLiteral("kevra-vpn.log"));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_DATA_HOME"), directory.filePath(QStringLiteral("data")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child"), logPath});
        QVERIFY2(child.waitForFinished(60000), "the child did not end");
        const QString standardOutput = QString::fromUtf8(child.readAllStandardOutput());
        const QString standardError = QString::fromUtf8(child.readAllStandardError());
        QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0,
                 qPrintable(standardError + u'\n' + standardOutput));
        QFile file(logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString logged = QString::fromUtf8(file.readAll());

        // The flows ran and said so, with the sensitive parts masked.
        for (const QString& output : {standardOutput, logged}) {
            QVERIFY2(output.contains(QStringLiteral("DeviceInformation(machineId: \"{4C4… (38 characters)\"")),
                     qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("Failed to start Xray: ")), qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("invalid user id \"[hidden]\" for [hidden]:443 with public "
                                                    "key [hidden]")),
                     qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("The payment page could not be opened (pay.example.com)")),
                     qPrintable(output));
        }
        // Qt's own warning about the link it could not open reaches the file with the host only.
        QVERIFY2(logged.contains(QStringLiteral("'https://pay.example.com/…'")), qPrintable(logged));
        // Qt's own warnings reach the file and standard error cleaned.
        const QString everything = standardOutput + logged + standardError;
        for (const QString& secret : {machineId, sentMachineId, machineId.mid(1, 36), signInHash(), uuid, server,
                                      publicKey, paymentPath, QStringLiteral("cs_live_a1B2c3D4e5")}) {
            QVERIFY2(!everything.contains(secret, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("%1 leaked:\n%2").arg(secret, everything)));
        }
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0) return runChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    LogSecretsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log_secrets.moc"
