#include "service/xray/xray_service.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "platform/base64.h"
#include "platform/local_port.h"
#include "service/xray/run_result.h"
#include "service/xray/tunnel_error.h"

#include <optional>
#include <string>

XrayService::XrayService(std::shared_ptr<XrayFFIWrapper> wrapper, std::shared_ptr<ProxyManager> manager)
    : ffiWrapper(std::move(wrapper)), proxyManager(std::move(manager)) {
    if (!ffiWrapper || !proxyManager)
        throw AppError(QStringLiteral("The tunnel service needs a core and a proxy manager"));
}

void XrayService::checkLocalPorts(const QList<int>& ports) {
    const std::string client = platform::ownProgramName();
    for (const int port : ports) {
        if (platform::canListenOnLoopback(port)) continue;
        const std::optional<platform::PortHolder> holder = platform::findPortHolder(port, client);
        // An earlier core of ours that did not let go: the core itself says what it makes of it.
        if (holder && holder->thisProcess) continue;
        ConnectFailure failure;
        failure.cause = ConnectFailure::Cause::PortTaken;
        failure.port = port;
        if (holder) {
            failure.program = QString::fromStdString(holder->programName);
            failure.otherUsersClient = holder->otherUsersClient;
        }
        const QString holderText = failure.otherUsersClient
                                       ? QStringLiteral("this client of another user of this computer")
                                   : failure.program.isEmpty() ? QStringLiteral("another program")
                                                               : failure.program;
        throw TunnelError(
            failure,
            QStringLiteral("Port %1 is held by %2; the core was not started").arg(port).arg(holderText));
    }
}

void XrayService::runCore(const RunXrayRequest& request) {
    // Asked outside the log statement: a disabled level skips whatever that statement holds.
    const QString version = QString::fromStdString(ffiWrapper->getVersion());
    qCInfo(lcTunnel).noquote() << QStringLiteral("Xray version: ") + version;
    const std::string wireRequest = platform::base64Encode(request.toJson());
    // Counted from the call: a core that failed half-way may still hold its port.
    m_coreAskedToRun = true;
    const Json result = parseRunResult(ffiWrapper->runXray(wireRequest));

    if (!runSucceeded(result)) {
        // Raised, not printed: whoever handles the failure writes it once.
        ConnectFailure failure;
        failure.cause = ConnectFailure::Cause::CoreRefused;
        throw TunnelError(failure, QStringLiteral("Failed to start Xray: ") +
                                       QString::fromStdString(describeRunResult(result)));
    }
}

QCoro::Task<> XrayService::switchProxyOn() {
    m_proxyAskedOn = true;
    const QString notOn = QStringLiteral("The system proxy could not be switched on: ");
    bool on = false;
    try {
        on = co_await proxyManager->enableProxy();
    } catch (...) {
        // The manager hands the reason up unwritten; it goes into the one line about the failure.
        ConnectFailure failure;
        failure.cause = ConnectFailure::Cause::ProxyNotSwitchedOn;
        throw TunnelError(failure, notOn + currentErrorMessage());
    }
    // Cancelled: a disconnect or leaving took over, which writes its own line.
    if (!on) throw AppError(notOn + QStringLiteral("the switch-on was cancelled"));
}

void XrayService::restartXray(const RunXrayRequest& request) {
    if (m_coreAskedToRun) {
        // Stopped outside the log statement, which a disabled level skips whole.
        const QString stopped = QString::fromStdString(ffiWrapper->stopXray());
        qCInfo(lcTunnel).noquote() << QStringLiteral("Xray stopped: ") + stopped;
        m_coreAskedToRun = false;
    }
    runCore(request);
}

QCoro::Task<> XrayService::stopXray() {
    std::optional<QString> failure;
    if (m_coreAskedToRun) {
        m_coreAskedToRun = false;
        try {
            const QString stopped = QString::fromStdString(ffiWrapper->stopXray());
            qCInfo(lcTunnel).noquote() << QStringLiteral("Xray stopped: ") + stopped;
        } catch (...) {
            // The proxy goes off all the same: a proxy left on would keep the user's traffic
            // on a tunnel they turned off, whatever happened to the core.
            failure = QStringLiteral("Failed to stop Xray: ") + currentErrorMessage();
        }
    }
    if (m_proxyAskedOn) {
        m_proxyAskedOn = false;
        const bool off = co_await proxyManager->disableProxy();
        if (!off) {
            m_proxyAskedOn = true;
            if (!failure) failure = QStringLiteral("The system proxy could not be switched off");
        }
    }
    if (failure) throw AppError(*failure);
}
