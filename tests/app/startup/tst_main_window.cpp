#include "bloc/api_bloc.h"
#include "service/api/api_client.h"
#include "scoped_hook.h"
#include "app/startup.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>
#include <QTcpServer>
#include <QTest>

using testing_support::ScopedHook;

Q_IMPORT_QML_PLUGIN(KevraPlugin)

namespace {

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
    engine.load(QUrl(QStringLiteral("qrc:/Kevra/app/Main.qml")));
    if (engine.rootObjects().size() != 1) return nullptr;
    return qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
}

}  // namespace

class MainWindowTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QQuickStyle::setStyle(QStringLiteral("Material")); }

    void windowIsFixedCentredAndShown() {
        QQmlApplicationEngine engine;
        QQuickWindow* window = loadMainWindow(engine);
        QVERIFY(window);
        // Start-up decides when the window appears, not the QML file.
        QVERIFY(!window->isVisible());

        shapeMainWindow(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QCOMPARE(window->size(), QSize(400, 650));
        QCOMPARE(window->minimumSize(), QSize(400, 650));
        QCOMPARE(window->maximumSize(), QSize(400, 650));
        QVERIFY(!window->flags().testFlag(Qt::WindowMaximizeButtonHint));
        QVERIFY(window->flags().testFlag(Qt::WindowCloseButtonHint));
        QCOMPARE(window->title(), QStringLiteral("Кевра VPN"));

        // Centred; a screen lower than the window (offscreen's is 600 high) keeps the
        // top edge on the screen.
        const QRect area = window->screen()->availableGeometry();
        QCOMPARE(window->x(), area.x() + qMax(0, (area.width() - 400) / 2));
        QCOMPARE(window->y(), area.y() + qMax(0, (area.height() - 650) / 2));
    }

    // Runs last: the controller it creates lives until the process ends, as in the client.
    void contentAndControllerWaitForTheBaseUrl() {
        QQmlApplicationEngine engine;
        QQuickWindow* window = loadMainWindow(engine);
        QVERIFY(window);
        shapeMainWindow(window);
        auto* loader = window->findChild<QObject*>(QStringLiteral("appLoader"));
        QVERIFY(loader);
        QVERIFY(!loader->property("item").value<QObject*>());
        QVERIFY(!ApiBloc::instance());

        // A backend nobody answers for: whatever the first screen starts fails at once.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        const QString backend = QStringLiteral("http://127.0.0.1:%1").arg(probe.serverPort());
        probe.close();
        const ScopedHook factory(&ApiBloc::setFactory, [backend] { return new ApiBloc(new ApiClient(backend)); });
        QVERIFY(!ApiBloc::instance());

        window->setProperty("contentReady", true);
        QTRY_VERIFY_WITH_TIMEOUT(loader->property("item").value<QObject*>(), 10000);
        // The first screen's look-up built the controller with the start-up's factory.
        QTRY_VERIFY_WITH_TIMEOUT(ApiBloc::instance(), 10000);
        QCOMPARE(ApiBloc::instance()->apiClient()->baseUrl(), backend);
    }
};

QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
