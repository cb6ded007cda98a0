#include "xray_service.h"

#include "api_model.h"
#include "app_error.h"
#include "app_log.h"
#include "base64.h"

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

void XrayService::startXray(const RunXrayRequest& request) {
    logLine(QStringLiteral("Xray version: ") + QString::fromStdString(ffiWrapper->getVersion()));

    const std::string wireRequest = platform::base64Encode(request.toJson());
    const Json result = parseRunResult(ffiWrapper->runXray(wireRequest));

    const auto success = result.find("success");
    if (success != result.end() && success->is_boolean() && success->get<bool>()) {
        // The proxy follows in the background; the caller reports the connection at once.
        [[maybe_unused]] auto switching = proxyManager->enableProxy();
        return;
    }
    const QString line = QStringLiteral("Failed to start Xray: ") + QString::fromStdString(describe(result));
    logLine(line);
    throw AppError(line);
}

void XrayService::stopXray() {
    logLine(QStringLiteral("Xray stopped: ") + QString::fromStdString(ffiWrapper->stopXray()));
    // Switched off after every stop, whether or not it was on: a proxy left on by an
    // earlier run that ended without a stop is cleared this way too.
    [[maybe_unused]] auto switching = proxyManager->disableProxy();
}
