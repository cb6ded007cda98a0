/*
 * Runs the client on its built-in addresses and returns its exit code.
 */
#include "app/built_in_backend.h"
#include "app/startup.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QString>

// A statically linked QML plugin is registered only through this import.
Q_IMPORT_QML_PLUGIN(KevraPlugin)

int main(int argc, char** argv) {
    return runClient(argc, argv, QString::fromUtf8(builtInBackendUrl()),
                     QString::fromUtf8(builtInConnectionCheckUrl()));
}
