#include "app/startup.h"

#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(KevraPlugin)

int main(int argc, char** argv) { return runClient(argc, argv); }
