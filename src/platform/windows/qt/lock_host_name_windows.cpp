#include "platform/qt/lock_host_name.h"

namespace platform {

QString lockHostName() {
    // What QLockFile itself writes on Windows.
    return qEnvironmentVariable("COMPUTERNAME");
}

}  // namespace platform
