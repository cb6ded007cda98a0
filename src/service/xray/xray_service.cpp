#include "service/xray/xray_service.h"

#include "common/app_error.h"
#include "common/app_log.h"
#include "platform/base64.h"
#include "service/xray/run_result.h"

#include <optional>
#include <string>

XrayService::XrayService(std::shared_ptr<XrayFFIWrapper> wrapper, std::shared_ptr<ProxyManager> manager)
    : ffiWrapper(std::move(wrapper)), proxyManager(std::move(manager)) {
    if (!ffiWrapper || !proxyManager)
        throw AppError(QStringLiteral("The tunnel service needs a core and a proxy manager"));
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
        throw AppError(QStringLiteral("Failed to start Xray: ") +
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
        throw AppError(notOn + currentErrorMessage());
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
