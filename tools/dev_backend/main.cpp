// kevra-dev-backend: a local stand-in for the service's backend, for the demo and the
// end-to-end test. Listens on 127.0.0.1 only.

#include "dev_backend.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("kevra-dev-backend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local development backend of the Kevra VPN client"));
    parser.addHelpOption();
    const QCommandLineOption portOption(
        QStringLiteral("port"), QStringLiteral("Port on 127.0.0.1 (default 18080; 0 picks a free one)."),
        QStringLiteral("N"), QStringLiteral("18080"));
    parser.addOption(portOption);
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(portOption).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "kevra-dev-backend: --port needs a number from 0 to 65535\n");
        return 2;
    }

    devbackend::DevBackend backend;
    QString error;
    if (!backend.listen(QHostAddress::LocalHost, quint16(port), &error)) {
        std::fprintf(stderr, "kevra-dev-backend: cannot listen on 127.0.0.1:%u: %s\n", port,
                     error.toUtf8().constData());
        return 1;
    }
    // The first line names the port, so scripts and tests that asked for port 0 can read it.
    std::printf("kevra-dev-backend listening on http://127.0.0.1:%u\n", unsigned(backend.port()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}
