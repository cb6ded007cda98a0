#pragma once

#include "platform/ffi_xray_service.h"
#include "service/xray/proxy_manager.h"

#include <QCoroTask>
#include <QList>

#include <memory>

/// Brings the tunnel up and down: runs and stops the in-process core through the library
/// bridge and switches the system proxy to follow it. It remembers only what it asked for
/// (a core to run, the proxy to go on), so that taking the tunnel down undoes exactly that;
/// whether the client counts as connected is the controller's to know.
class XrayService {
public:
    XrayService(std::shared_ptr<XrayFFIWrapper> ffiWrapper, std::shared_ptr<ProxyManager> proxyManager);

    const std::shared_ptr<XrayFFIWrapper> ffiWrapper;
    const std::shared_ptr<ProxyManager> proxyManager;

    /// Bringing the tunnel up takes two calls, so that the caller can check between them
    /// whether the connect is still wanted; success of both means traffic really goes
    /// through the core. After a failure of either, `stopXray` undoes whatever was started.
    ///
    /// Before the core is run: raises a TunnelError naming the port and its holder when one of
    /// `ports` (those the core listens on: the local proxy's and the core's API) cannot be
    /// listened on. A port this very process holds is left for the core to tell about.
    static void checkLocalPorts(const QList<int>& ports);
    /// Runs the core with `request`. Raises a TunnelError "Failed to start Xray: {...}" when the
    /// core does not report success, an error of the bridge or a run result that is not a JSON
    /// object. Blocks for the native calls.
    void runCore(const RunXrayRequest& request);
    /// Switches the proxy on and waits for the commands' outcome; raises a TunnelError when it
    /// did not go on (an AppError when it was cancelled).
    QCoro::Task<> switchProxyOn();

    /// Runs the core again with `request` (its configuration rewritten), stopping the
    /// running one first; the proxy is not touched, since it points at the same listener.
    /// Raises like `runCore`; after a failure, `stopXray` takes everything down.
    void restartXray(const RunXrayRequest& request);

    /// Takes the tunnel down: stops the core if it was asked to run, then switches the
    /// proxy off if it was asked to go on, and waits for that. Both steps are always
    /// tried; afterwards the first failure is raised. A proxy that could not be switched
    /// off stays asked-for, so that the next call tries again.
    QCoro::Task<> stopXray();

    /// Whether anything is up that `stopXray` would take down.
    [[nodiscard]] bool isActive() const { return m_coreAskedToRun || m_proxyAskedOn; }

private:
    bool m_coreAskedToRun = false;
    bool m_proxyAskedOn = false;
};
