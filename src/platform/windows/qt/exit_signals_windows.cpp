#include "platform/qt/exit_signals.h"

// A GUI process on Windows gets no POSIX signals. A polite request to end it (taskkill
// without /F, the task manager's "End task") is WM_CLOSE to its window, which ends the event
// loop like the close button. The end of the user's session is WM_QUERYENDSESSION, which Qt
// hands to the application as commitDataRequest: start-up disconnects there, because after
// the WM_ENDSESSION that follows, Windows ends the process without returning to the loop.
void quitOnTerminationRequests(QCoreApplication*) {}
