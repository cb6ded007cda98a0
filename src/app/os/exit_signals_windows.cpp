#include "exit_signals.h"

// A GUI process on Windows gets no POSIX signals; the end of the user's session arrives
// as a window message, which Qt turns into the end of the event loop by itself.
void quitOnTerminationRequests(QCoreApplication*) {}
