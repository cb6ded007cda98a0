#include "xray_service.h"

#include "api_model.h"
#include "app_error.h"
#include "app_log.h"
#include "base64.h"

#include <optional>
#include <string>

namespace {

void appendDescription(const Json& value, std::string& out) {
    if (value.is_string()) {
        out += value.get_ref<const std::string&>();
    } else if (value.is_object()) {
        out += '{';
        bool first = true;
        for (const auto& [key, member] : value.items()) {
            if (!first) out += ", ";
            first = false;
            out += key;
            out += ": ";
            appendDescription(member, out);
        }
        out += '}';
    } else if (value.is_array()) {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ", ";
            first = false;
            appendDescription(element, out);
        }
        out += ']';
    } else {
        out += value.dump();
    }
}

/// The run result in the form it is printed: members between braces as "key: value",
/// separated by ", ", texts without quotation marks, nested values in the same form.
std::string describe(const Json& value) {
    std::string out;
    appendDescription(value, out);
    return out;
}

Json parseRunResult(const std::string& text) {
    Json result;
    try {
        result = Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw AppError(
            QStringLiteral("The core's run result is not valid JSON (at byte %1)").arg(error.byte));
    }
    if (!result.is_object()) throw AppError(QStringLiteral("The core's run result is not a JSON object"));
    return result;
}

}  // namespace

XrayService::XrayService(std::shared_ptr<XrayFFIWrapper> wrapper, std::shared_ptr<ProxyManager> manager)
    : ffiWrapper(std::move(wrapper)), proxyManager(std::move(manager)) {
    if (!ffiWrapper || !proxyManager)
        throw AppError(QStringLiteral("The tunnel service needs a core and a proxy manager"));
}

void XrayService::runCore(const RunXrayRequest& request) {
    const std::string wireRequest = platform::base64Encode(request.toJson());
    // Counted from the call: a core that failed half-way may still hold its port.
    m_coreAskedToRun = true;
    const Json result = parseRunResult(ffiWrapper->runXray(wireRequest));

    const auto success = result.find("success");
    if (success == result.end() || !success->is_boolean() || !success->get<bool>()) {
        // Raised, not printed: whoever handles the failure writes it once.
        throw AppError(QStringLiteral("Failed to start Xray: ") + QString::fromStdString(describe(result)));
    }
}

QCoro::Task<> XrayService::startXray(const RunXrayRequest& request) {
    logLine(QStringLiteral("Xray version: ") + QString::fromStdString(ffiWrapper->getVersion()));
    runCore(request);
    m_proxyAskedOn = true;
    const bool on = co_await proxyManager->enableProxy();
    if (!on) throw AppError(QStringLiteral("The system proxy could not be switched on"));
}

void XrayService::restartXray(const RunXrayRequest& request) {
    if (m_coreAskedToRun) {
        logLine(QStringLiteral("Xray stopped: ") + QString::fromStdString(ffiWrapper->stopXray()));
        m_coreAskedToRun = false;
    }
    runCore(request);
}

QCoro::Task<> XrayService::stopXray() {
    std::optional<QString> failure;
    if (m_coreAskedToRun) {
        m_coreAskedToRun = false;
        try {
            logLine(QStringLiteral("Xray stopped: ") + QString::fromStdString(ffiWrapper->stopXray()));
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
