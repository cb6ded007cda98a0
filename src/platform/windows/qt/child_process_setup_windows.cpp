#include "platform/qt/child_process_setup.h"

#include "platform/child_process.h"

#include <QProcess>

#include <windows.h>

namespace platform {

void prepareChildProcess(QProcess& process) {
    // A console program started from a windowed application would flash a console window;
    // CREATE_NO_WINDOW keeps it hidden. Created suspended, it runs only once it belongs to the
    // job that ends it with the client.
    const bool suspended = childrenStartSuspended();
    process.setCreateProcessArgumentsModifier([suspended](QProcess::CreateProcessArguments* createArguments) {
        createArguments->flags |= CREATE_NO_WINDOW;
        if (suspended) createArguments->flags |= CREATE_SUSPENDED;
    });
}

}  // namespace platform
