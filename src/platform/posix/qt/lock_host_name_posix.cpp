/*
 * Asks Qt for the machine's host name on each call.
 */
#include "platform/qt/lock_host_name.h"

#include <QSysInfo>

namespace platform {

QString lockHostName() {
    return QSysInfo::machineHostName();
}

}  // namespace platform
