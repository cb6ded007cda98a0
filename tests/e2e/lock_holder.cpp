// Holds the client's single-instance lock exactly as a copy of the client takes it (QLockFile:
// the file names this process and the computer as Qt writes them) but listens for no other
// copy: a first copy that hangs, or stands between taking its lock and opening its socket.
// Built for Windows only, for the test under Wine; prints "holding" once it has the lock and
// runs until it is killed.
#include <QCoreApplication>
#include <QLockFile>
#include <QStringList>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 2) {
        std::fprintf(stderr, "usage: kevra-lock-holder <lock file>\n");
        return 2;
    }
    QLockFile lock(arguments.at(1));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0)) {
        std::fprintf(stderr, "cannot take the lock (error %d)\n", static_cast<int>(lock.error()));
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    return QCoreApplication::exec();
}
