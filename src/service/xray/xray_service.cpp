#include "xray_service.h"

#include "app_error.h"
#include "app_log.h"
#include "base64.h"
#include "run_result.h"

XrayService::XrayService(std::shared_ptr<XrayFFIWrapper> wrapper, std::shared_ptr<ProxyManager> manager)
    : ffiWrapper(std::move(wrapper)), proxyManager(std::move(manager)) {
    if (!ffiWrapper || !proxyManager)
        throw AppError(QStringLiteral("The tunnel service needs a core and a proxy manager"));
}

void XrayService::startXray(const RunXrayRequest& request) {
    logLine(QStringLiteral("Xray version: ") + QString::fromStdString(ffiWrapper->getVersion()));

    const std::string wireRequest = platform::base64Encode(request.toJson());
    const Json result = parseRunResult(ffiWrapper->runXray(wireRequest));

    if (runSucceeded(result)) {
        // The proxy follows in the background; the caller reports the connection at once.
        [[maybe_unused]] auto switching = proxyManager->enableProxy();
        return;
    }
    const QString line =
        QStringLiteral("Failed to start Xray: ") + QString::fromStdString(describeRunResult(result));
    logLine(line);
    throw AppError(line);
}

void XrayService::stopXray() {
    logLine(QStringLiteral("Xray stopped: ") + QString::fromStdString(ffiWrapper->stopXray()));
    // Switched off after every stop, whether or not it was on: a proxy left on by an
    // earlier run that ended without a stop is cleared this way too.
    [[maybe_unused]] auto switching = proxyManager->disableProxy();
}
