#pragma once

#include <cstdint>
#include <string>

namespace platform {

/// The signed-in user as the system names them: on Windows the security identifier of the
/// process token's user ("S-1-5-21-..."), elsewhere the numeric user id. Throws
/// PlatformError when the system does not say.
[[nodiscard]] std::string currentUserId();

/// Whether the process at the other end of a connected local socket runs as the current
/// user. `handle` is what QLocalSocket::socketDescriptor() hands out: a named pipe's
/// HANDLE on Windows, a Unix-domain socket's descriptor elsewhere. False when the system
/// cannot say, so that a peer nobody can vouch for is treated as a stranger.
[[nodiscard]] bool localPeerIsCurrentUser(std::intptr_t handle);

}  // namespace platform
