#pragma once

#include "routing.h"

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace devcore {

struct ProxyShared;

/// A plain HTTP proxy on its own threads, standing in for the real core's "http" inbound with a
/// direct outbound: absolute-URI requests ("GET http://host/path") are forwarded straight to the
/// origin server, and CONNECT opens a byte tunnel. It lets a developer send traffic through the
/// client's local listener; it tunnels nothing anywhere.
class HttpProxy {
public:
    HttpProxy() = default;
    ~HttpProxy();
    HttpProxy(const HttpProxy&) = delete;
    HttpProxy& operator=(const HttpProxy&) = delete;

    /// Binds and listens on `host`:`port` (a numeric address) and starts accepting. For each
    /// proxied request, `log` receives which outbound `routes` chose ("route host -> tag");
    /// the connection is made directly either way. Throws std::runtime_error with a readable
    /// reason (address busy, bad address, already running).
    void start(const std::string& host, int port, Routes routes = {},
               std::function<void(const std::string&)> log = {});

    /// Closes the listener and every open connection. Returns once the port is free again;
    /// connection threads still stuck in a name look-up end on their own shortly after.
    void stop();

    [[nodiscard]] bool running() const { return m_shared != nullptr; }

private:
    std::shared_ptr<ProxyShared> m_shared;
    std::thread m_acceptThread;
};

}  // namespace devcore
