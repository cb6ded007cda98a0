#pragma once

class QCoreApplication;

/// Makes the OS's polite requests to end the process (SIGTERM and SIGINT on POSIX) end the
/// event loop like a closed window does, so the exit path can still disconnect. On
/// Windows the session's end already reaches the event loop through Qt.
void quitOnTerminationRequests(QCoreApplication* application);
