#include "app/startup.h"
#include "bloc/api_bloc.h"
#include "scoped_hook.h"
#include "service/api/api_client.h"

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

        // The frame, not the inside, is placed: centred where it fits, its top-left corner
        // on the screen where it does not.
        const QRect area = window->screen()->availableGeometry();
        const QRect frame = window->frameGeometry();
        QCOMPARE(frame.topLeft(), ::framePosition(area, frame.size()));
    }

    void framePlacement_data() {
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QSize>("frame");
        QTest::addColumn<QPoint>("expected");
        // Work areas of common laptop screens in logical pixels, with a frame drawn around the
        // 400 x 650 inside (8 px borders, a 31 px title bar).
        QTest::newRow("fits, centred") << QRect(0, 0, 1920, 1040) << QSize(416, 689) << QPoint(752, 175);
        QTest::newRow("1920x1080 at 150 %: just fits")
            << QRect(0, 0, 1280, 693) << QSize(416, 689) << QPoint(432, 2);
        QTest::newRow("1366x768 at 125 %: taller than the area")
            << QRect(0, 0, 1093, 582) << QSize(416, 689) << QPoint(338, 0);
        QTest::newRow("narrower than the frame") << QRect(0, 0, 300, 800) << QSize(416, 689) << QPoint(0, 55);
        QTest::newRow("area below a top task bar, on a second screen")
            << QRect(1920, 40, 1280, 600) << QSize(416, 689) << QPoint(2352, 40);
        QTest::newRow("exactly the area") << QRect(10, 20, 416, 689) << QSize(416, 689) << QPoint(10, 20);
    }

    void framePlacement() {
        QFETCH(QRect, area);
        QFETCH(QSize, frame);
        QFETCH(QPoint, expected);
        const QPoint position = ::framePosition(area, frame);
        QCOMPARE(position, expected);
        // The title bar's row and the frame's left edge are always inside the area.
        QVERIFY(area.contains(position));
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
        const ScopedHook factory(&ApiBloc::setFactory,
                                 [backend] { return new ApiBloc(new ApiClient(backend)); });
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
