// Qt Quick tests of the screens, run against a scripted controller (see TestApiBloc). Any
// warning the process prints during a test fails it.
#include "screen_driver.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlEngine>
#include <QQuickStyle>
#include <QtQuickTest>

#include <cstdio>
#include <cstdlib>

Q_IMPORT_QML_PLUGIN(KevraPlugin)

class Setup : public QObject {
    Q_OBJECT

public slots:
    void applicationAvailable() {
        QQuickStyle::setStyle(QStringLiteral("Material"));
        qmlRegisterSingletonInstance("KevraTest", 1, 0, "Driver", &m_driver);
    }

    void qmlEngineAvailable(QQmlEngine* engine) {
        // The module is linked in statically; its qmldir lies in the resources.
        engine->addImportPath(QStringLiteral("qrc:/"));
        // Each test file gets a controller of its own.
        m_driver.startController();
    }

    // Warnings printed while the last test file's engine went down are checked here:
    // nothing else would see them.
    void cleanupTestCase() {
        const QStringList left = m_driver.takeWarnings();
        if (left.isEmpty()) return;
        for (const QString& warning : left)
            std::fprintf(stderr, "Unexpected warning: %s\n", qUtf8Printable(warning));
        std::fflush(stderr);
        std::_Exit(1);
    }

private:
    ScreenDriver m_driver;
};

QUICK_TEST_MAIN_WITH_SETUP(tst_screens, Setup)

#include "tst_screens.moc"
