#include "platform/child_process.h"

#include <unistd.h>
#include <csignal>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace platform {

std::string systemPowershellPath() {
    return {};
}

bool childrenStartSuspended() {
    return false;
}

void adoptSuspendedChild(std::uint32_t) {}

void endWithParent(int parentId) noexcept {
#ifdef __linux__
    // The signal comes when the thread that forked us ends; the client starts its children from
    // its main thread, which lives as long as the process.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have ended before the line above: then we were already handed to another.
    if (getppid() != parentId) _exit(127);
#else
    (void)parentId;
#endif
}

}  // namespace platform
