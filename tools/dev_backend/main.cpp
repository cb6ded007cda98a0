// kevra-dev-backend: a local stand-in for the service's backend, for the demo and the
// end-to-end test. Listens on 127.0.0.1 only.

#include "build_settings.h"
#include "dev_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kevra-dev-backend"));

    QCommandLineParser parser;
    const QString loopbackHost = QString::fromLatin1(settings::loopbackHost);
    parser.setApplicationDescription(QStringLiteral("Local development backend of the %1 client")
                                         .arg(QString::fromUtf8(settings::productName)));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"),
        QStringLiteral("Port on %1 (default 18080; 0 picks a free one).").arg(loopbackHost),
        QStringLiteral("N"), QStringLiteral("18080"));
    parser.addOption(portOption);
    const QCommandLineOption connectDelayOption(
        QStringLiteral("connect-delay-ms"),
        QStringLiteral("Answer every connect request this many milliseconds late (default 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOption(connectDelayOption);
    const QCommandLineOption paymentDelayOption(
        QStringLiteral("payment-delay-ms"),
        QStringLiteral("Answer every payment request this many milliseconds late (default 0)."),
        QStringLiteral("MS"), QStringLiteral("0"));
    parser.addOption(paymentDelayOption);
    const QCommandLineOption checkStatusOption(
        QStringLiteral("check-status"),
        QStringLiteral("Answer the connection check (GET /generate_204) with this status (default 204; 200 "
                       "answers like a decoy site)."),
        QStringLiteral("STATUS"), QStringLiteral("204"));
    parser.addOption(checkStatusOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "kevra-dev-backend: --port needs a number from 0 to 65535\n");
        return 2;
    }

    const int connectDelayMs = parser.value(connectDelayOption).toInt(&ok);
    if (!ok || connectDelayMs < 0) {
        std::fprintf(stderr, "kevra-dev-backend: --connect-delay-ms needs a number of milliseconds\n");
        return 2;
    }

    const int paymentDelayMs = parser.value(paymentDelayOption).toInt(&ok);
    if (!ok || paymentDelayMs < 0) {
        std::fprintf(stderr, "kevra-dev-backend: --payment-delay-ms needs a number of milliseconds\n");
        return 2;
    }

    const int checkStatus = parser.value(checkStatusOption).toInt(&ok);
    if (!ok || checkStatus < 100 || checkStatus > 599) {
        std::fprintf(stderr, "kevra-dev-backend: --check-status needs an HTTP status from 100 to 599\n");
        return 2;
    }

    devbackend::DevBackend backend;
    backend.setCheckStatus(checkStatus);
    backend.setConnectDelay(connectDelayMs);
    backend.setPaymentDelay(paymentDelayMs);
    QString error;
    if (!backend.listen(QHostAddress(loopbackHost), quint16(port), &error)) {
        std::fprintf(stderr, "kevra-dev-backend: cannot listen on %s:%u: %s\n", settings::loopbackHost, port,
                     error.toUtf8().constData());
        return 1;
    }
    // The first line names the port, so scripts and tests that asked for port 0 can read it.
    std::printf("kevra-dev-backend listening on http://%s:%u\n", settings::loopbackHost,
                unsigned(backend.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
