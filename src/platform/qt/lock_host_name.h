#pragma once

#include <QString>

namespace platform {

/// The host name QLockFile writes into a lock file on this system: the computer name on
/// Windows (%COMPUTERNAME%: upper case, at most 15 characters), which is not the DNS host
/// name QSysInfo::machineHostName() gives there; the host name elsewhere. A lock of this
/// machine is recognised only by comparing with this.
[[nodiscard]] QString lockHostName();

}  // namespace platform
