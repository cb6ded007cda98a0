#pragma once

#include "ffi_xray_service.h"
#include "proxy_manager_service.h"

#include <memory>

/// Brings the tunnel up and down: runs and stops the in-process core through the library
/// bridge and switches the system proxy to follow it. Keeps no state of its own; whether
/// the tunnel is up is the controller's to know.
class XrayService {
public:
    XrayService(std::shared_ptr<XrayFFIWrapper> ffiWrapper, std::shared_ptr<ProxyManager> proxyManager);

    const std::shared_ptr<XrayFFIWrapper> ffiWrapper;
    const std::shared_ptr<ProxyManager> proxyManager;

    /// Starts the core with `request`. When the core reports success, the proxy switch is
    /// started and not waited for. Otherwise the result is printed and raised as an error
    /// ("Failed to start Xray: {...}") with the proxy left untouched. Errors of the bridge
    /// and a result that is not a JSON object are raised as well. Blocks for the length of
    /// the native calls.
    void startXray(const RunXrayRequest& request);

    /// Stops the core, then starts switching the proxy off without waiting for it, whether
    /// or not it was on. An error of the bridge is raised and leaves the proxy as it is.
    void stopXray();
};
