// Nothing in the client's log can sign anyone in: a run of the real controller in a child
// process (a sign-in answer that cannot be read, one whose profile answer echoes the token,
// then start-up, a connect the core refuses with a text quoting the connection's values,
// three presses where a slow connect is overtaken by a disconnect and a fast connect, whose
// tunnel the core then refuses to restart quoting its values, a payment page no browser
// opens) with the client's own log handler and log file, and then neither its standard
// output nor its file holds the machine id, the sign-in hash, an access token, a
// connection's uuid, public key or server, the payment page's address, or the folder the
// client keeps its files in (which names the account).
#include "bloc/api_bloc.h"
#include "build_settings.h"
#include "common/app_log.h"
#include "common/log_file.h"
#include "fake_core_library.h"
#include "fake_http_server.h"
#include "fake_powershell.h"
#include "fixture.h"
#include "samples.h"
#include "service/api/api_client.h"
#include "service/device_uuid/device_info.h"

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
/// The token of the sign-in, and the one in a sign-in answer that cannot be read.
const QString accessToken = QStringLiteral("tok-7c2e9a41f06b3d85");
const QString unreadToken = QStringLiteral("tok-unread-5e8b1d7c");
/// The tunnel a fast connect puts up while a slow one's answer is still on its way, and the
/// slow one's values.
const QString liveUuid = QStringLiteral("2b7d4f60-1c3e-4a95-b8d2-7e6f5a4c3b21");
const QString liveServer = QStringLiteral("203.0.113.77");
const QString liveKey = QStringLiteral("Qw8eRt5yUi2oPa7sDf4gHj1kLz9xCv6bNm3QwErTy0U");
const QString lateUuid = QStringLiteral("6a5b4c3d-2e1f-4a0b-9c8d-7e6f5a4b3c2d");
const QString lateServer = QStringLiteral("192.0.2.45");
const QString lateKey = QStringLiteral("Lk2jHg4fDs6aPo8iUy0tRe1wQz3xCv5bNm7AsDfGh9J");
const QString paymentUrl =
    QStringLiteral("https://pay.example.com") + paymentPath + QStringLiteral("?session=77f");

QString signInHash() {
    return QString::fromLatin1(QCryptographicHash::hash((sentMachineId + QStringLiteral("windows") +
                                                         deviceName + QString::fromUtf8(settings::signInSalt))
                                                            .toUtf8(),
                                                        QCryptographicHash::Md5)
                                   .toHex());
}

FakeHttpServer::Reply json(const QString& body) {
    return FakeHttpServer::Reply::with(200, "application/json", body.toUtf8());
}

/// The text of fixtures/<name>, whose %1, %2, ... QString::arg fills in.
QString fixtureText(const char* name) {
    return QString::fromUtf8(testing_support::fixture(name));
}

FakeHttpServer::Reply connectAnswer(const QString& uuid, const QString& server, const QString& key) {
    return json(fixtureText("connect-answer.json").arg(uuid, server, key));
}

/// The core's refusal, quoting what it was given as a real one may.
std::string refusal(const QString& uuid, const QString& server, const QString& key) {
    return fixtureText("core-refusal.json").arg(uuid, server, key).toStdString();
}

/// Waits until the log file holds `text`; false after `timeoutMs`.
bool waitForLogLine(const QString& logPath, const QString& text, int timeoutMs = 15000) {
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        QFile file(logPath);
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text)) return true;
        if (deadline.hasExpired()) return false;
        QTest::qWait(20);
    }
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
    // A sign-in answer cut off inside the token: the reader's own message would quote it.
    backend.setRoute("POST", QStringLiteral("/auth/users/tokens"),
                     json(QStringLiteral("{\"access_token\":\"%1").arg(unreadToken)));
    // A profile answer cut off where it echoes the token it was asked with.
    backend.setRoute("POST", QStringLiteral("/auth/users/me"),
                     json(QStringLiteral("{\"user_id\":\"u\",\"token\":\"%1").arg(accessToken)));
    backend.setRoute("POST", QStringLiteral("/location/list"), json(fixtureText("location-list.json")));
    backend.setRoute("POST", QStringLiteral("/config/connect"), connectAnswer(uuid, server, publicKey));
    backend.setRoute("POST", QStringLiteral("/payment/"),
                     json(QStringLiteral("{\"url\":\"%1\"}").arg(paymentUrl)));

    // The core refuses and quotes what it was given, as a real one may.
    const testing_support::FakeCoreLibrary core;
    core.answerRunWith(refusal(uuid, server, publicKey));

    ApiBloc bloc(new ApiClient(backend.baseUrl()));
    bloc.setCoreLibraryPath(QString::fromStdString(testing_support::fakeCorePath()));
    // The fake core listens on no port, so there is none to find free (the core's real ones may
    // be another test's just now).
    bloc.connection().setCoreListenerPorts({});
    if (!waitForState(bloc, ApiStates::ApiError, [&] { bloc.initializeApp(); }))
        return fail("the unreadable sign-in answer was not shown as an error"), 3;
    backend.setRoute("POST", QStringLiteral("/auth/users/tokens"),
                     json(QStringLiteral("{\"access_token\":\"%1\"}").arg(accessToken)));
    if (!waitForState(bloc, ApiStates::ApiError, [&] { bloc.initializeApp(); }))
        return fail("the unreadable profile answer was not shown as an error"), 3;
    backend.setRoute("POST", QStringLiteral("/auth/users/me"), json(fixtureText("profile.json")));
    if (!waitForState(bloc, ApiStates::ApiLoaded, [&] { bloc.initializeApp(); }))
        return fail("the start-up never loaded"), 3;
    if (!waitForState(bloc, ApiStates::PowerButtonError, [&] { bloc.togglePowerButton(); }))
        return fail("the refused connect was not shown as an error"), 4;

    // Three presses: a connect whose answer is slow, a disconnect that overtakes it, and a
    // connect answered at once, whose tunnel is up when the slow answer arrives.
    core.answerRunWith(R"({"success":true})");
    FakeHttpServer::Reply late = connectAnswer(lateUuid, lateServer, lateKey);
    late.delayMs = 4000;
    backend.setRoute("POST", QStringLiteral("/config/connect"), late);
    const qsizetype connectsBefore = backend.requestsTo(QStringLiteral("/config/connect")).size();
    bloc.togglePowerButton();
    const QDeadlineTimer asked(15000);
    while (backend.requestsTo(QStringLiteral("/config/connect")).size() == connectsBefore &&
           !asked.hasExpired())
        QTest::qWait(20);
    if (asked.hasExpired()) return fail("the slow connect never asked the backend"), 6;
    backend.setRoute("POST", QStringLiteral("/config/connect"), connectAnswer(liveUuid, liveServer, liveKey));
    if (!waitForState(bloc, ApiStates::ApiLoaded, [&] { bloc.togglePowerButton(); }))
        return fail("the disconnect did not end"), 6;
    if (!waitForState(bloc, ApiStates::ApiLoaded, [&] { bloc.togglePowerButton(); }))
        return fail("the fast connect did not come up"), 6;
    if (!waitForLogLine(logPath, QStringLiteral("Connect abandoned: a disconnect was asked for")))
        return fail("the slow connect's answer never arrived"), 6;
    // The live tunnel's core refuses the restart a routing change asks for, quoting its values.
    core.answerRunWith(refusal(liveUuid, liveServer, liveKey));
    if (!waitForState(bloc, ApiStates::PowerButtonError, [&] { bloc.setSocialOnly(true); }))
        return fail("the refused restart was not shown as an error"), 7;

    // The desktop's own opener: with no browser here, Qt warns and quotes the address.
    if (!waitForState(bloc, ApiStates::ApiErrorPayment, [&] {
            bloc.fetchPaymentLink(QStringLiteral("premium"), QStringLiteral("month1"),
                                  QStringLiteral("a@b.example"));
        }))
        return fail("the payment page that could not open was not shown as an error"), 8;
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
            QVERIFY2(
                output.contains(QStringLiteral("DeviceInformation(machineId: \"{4C4… (38 characters)\"")),
                qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("Failed to start Xray: ")), qPrintable(output));
            QVERIFY2(
                output.contains(QStringLiteral("invalid user id \"[hidden]\" for [hidden]:443 with public "
                                               "key [hidden]")),
                qPrintable(output));
            QVERIFY2(
                output.contains(QStringLiteral("The payment page could not be opened (pay.example.com)")),
                qPrintable(output));
            QVERIFY2(output.contains(
                         QStringLiteral("Invalid JSON in the answer (not quoted: it carries the access "
                                        "token)")),
                     qPrintable(output));
            // The profile answer is quoted, and the token it echoes is masked.
            QVERIFY2(output.contains(QStringLiteral("last read: '\"[hidden]'")), qPrintable(output));
            QVERIFY2(output.contains(QStringLiteral("Connect abandoned: a disconnect was asked for")),
                     qPrintable(output));
            // Every connect wrote the configuration; the line names the file by its folder's role.
            QVERIFY2(
                output.contains(QStringLiteral("Configuration file created/updated at: <support folder>") +
                                QDir::separator() + QStringLiteral("config.json")),
                qPrintable(output));
        }
        // Qt's own warning about the link it could not open reaches the file with the host only.
        QVERIFY2(logged.contains(QStringLiteral("'https://pay.example.com/…'")), qPrintable(logged));
        // Qt's own warnings reach the file and standard error cleaned.
        const QString everything = standardOutput + logged + standardError;
        for (const QString& secret :
             {machineId, sentMachineId, machineId.mid(1, 36), signInHash(), uuid, server, publicKey,
              paymentPath, QStringLiteral("cs_live_a1B2c3D4e5"), accessToken, unreadToken, liveUuid,
              liveServer, liveKey, lateUuid, lateServer, lateKey, directory.path()}) {
            QVERIFY2(!everything.contains(secret, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("%1 leaked:\n%2").arg(secret, everything)));
        }
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--child") == 0)
        return runChild(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    LogSecretsTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_log_secrets.moc"
