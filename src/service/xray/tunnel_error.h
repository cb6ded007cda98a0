#pragma once

#include "common/app_error.h"

#include <QString>

/// Why a connect or a restart of the tunnel failed, as far as the user can act on it: the home
/// tab names each cause in words of its own.
struct ConnectFailure {
    enum class Cause {
        None,                ///< nothing failed
        Backend,             ///< the backend did not answer with the connection's parameters
        PortTaken,           ///< a port the core listens on is held by another program
        CoreRefused,         ///< the core did not start
        ProxyNotSwitchedOn,  ///< the system proxy could not be pointed at the core
    };

    Cause cause = Cause::None;
    /// PortTaken: the port, and who holds it as far as the system tells.
    int port = 0;
    /// The holder's program file name; empty when the system does not tell.
    QString program;
    /// The holder is this client run by another user of this computer.
    bool otherUsersClient = false;

    friend bool operator==(const ConnectFailure&, const ConnectFailure&) = default;
};

/// A failure of the tunnel on this machine (not of the backend) whose cause the screens name.
/// The message is for the log.
class TunnelError : public AppError {
public:
    TunnelError(ConnectFailure failure, QString message)
        : AppError(std::move(message)), m_failure(std::move(failure)) {}

    [[nodiscard]] const ConnectFailure& failure() const noexcept { return m_failure; }

private:
    ConnectFailure m_failure;
};
