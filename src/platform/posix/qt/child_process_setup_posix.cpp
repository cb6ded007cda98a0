#include "platform/qt/child_process_setup.h"

#include "platform/child_process.h"

#include <QProcess>

#include <unistd.h>

namespace platform {

void prepareChildProcess(QProcess& process) {
    // Killed by the system when the client ends, so that a child (a switch-on of the proxy, say)
    // can never complete after a killed client.
    const int parentId = static_cast<int>(getpid());
    process.setChildProcessModifier([parentId] { endWithParent(parentId); });
}

}  // namespace platform
