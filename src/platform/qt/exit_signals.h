#pragma once

class QCoreApplication;

/// Makes the OS's polite requests to end the process (SIGTERM and SIGINT on POSIX) end the
/// event loop like a closed window does, so the exit path can still disconnect. Windows
/// has nothing of the kind to catch (see exit_signals_windows.cpp).
void quitOnTerminationRequests(QCoreApplication* application);
