/*
 * Identifies the current user by effective user id and compares a socket peer's id, as the kernel
 * reports it, with that same id.
 */
#include "platform/user_identity.h"

#include <sys/socket.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

std::string currentUserId() {
    return std::to_string(geteuid());
}

bool localPeerIsCurrentUser(std::intptr_t handle) {
    if (handle < 0) return false;
    const int descriptor = static_cast<int>(handle);
#if defined(SO_PEERCRED)
    ucred credentials{};
    socklen_t size = sizeof credentials;
    // An answer of another size counts as unknown, so a partly filled structure is never compared.
    if (getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 ||
        size != sizeof credentials)
        return false;
    return credentials.uid == geteuid();
#else
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(descriptor, &user, &group) != 0) return false;
    return user == geteuid();
#endif
}

}  // namespace platform
