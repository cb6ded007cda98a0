#pragma once

#include <optional>
#include <string>

namespace platform {

/// Whether a listener could be opened on 127.0.0.1:`port` right now: a TCP socket is bound and
/// listening there for a moment and released at once. Asked before the core is run, so that a
/// port someone else holds is told as such rather than as a core that failed to start. Sockets
/// of earlier connections that are only winding down (TIME_WAIT) do not count as holding it.
[[nodiscard]] bool canListenOnLoopback(int port);

/// The process that holds a TCP listener on `port` (any local address), as far as the system
/// tells: Windows' table of listeners with their owners, Linux's /proc/net/tcp and tcp6 and the
/// descriptors of the processes this user may look into.
struct PortHolder {
    /// The program's file name ("python3", "proxy.exe"); empty when the system does not tell.
    std::string programName;
    /// Its process id; 0 when the system does not tell.
    unsigned long processId = 0;
    /// The holder is this very process.
    bool thisProcess = false;
    /// The holder is a program named like this client, run by another user of this computer.
    bool otherUsersClient = false;
};

/// Finds who listens on `port`. `clientProgramName` is this client's own program file name
/// (compared without regard to case on Windows), so that another user's copy of it is told
/// apart. Nothing when no listener is found. Never throws.
[[nodiscard]] std::optional<PortHolder> findPortHolder(int port, const std::string& clientProgramName);

/// This process's own program file name, as findPortHolder names programs; empty when unknown.
[[nodiscard]] std::string ownProgramName();

}  // namespace platform
