#pragma once

class QProcess;

namespace platform {

/// Prepares `process`, before it starts, so that its child shows no window of its own and ends
/// with the client, however the client ends. On Windows the child is created without a console
/// window and, when childrenStartSuspended(), suspended: the caller ties it to the client with
/// adoptSuspendedChild once it has started. On POSIX systems the system kills it when the client
/// ends (endWithParent, between fork and exec). One source per OS, in windows/qt and posix/qt.
void prepareChildProcess(QProcess& process);

}  // namespace platform
