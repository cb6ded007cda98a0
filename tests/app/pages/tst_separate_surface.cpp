// The separate surface of an animated item: a real QML scene in a real window, whose
// animated content must move into a child window over its place, keep the main window from
// redrawing for its frames, and come back into the scene whenever the child window could
// not stand for it.

#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include "app/pages/premium/separate_surface.h"

#include <memory>

Q_IMPORT_QML_PLUGIN(KevraPlugin)

namespace {

/// A 400 × 650 window with one surface 150 × 150 at (125, 24), showing a rectangle that
/// turns for as long as it exists (as the diamond plays), under a popup-free page.
constexpr auto kScene = R"(
    import QtQuick
    import QtQuick.Window
    import Kevra
    Window {
        width: 400; height: 650; visible: true; color: "#121212"
        Item {
            objectName: "page"
            width: 400; height: 650
            SeparateSurface {
                objectName: "surface"
                x: 125; y: 24; width: 150; height: 150
                color: "#121212"
                Rectangle {
                    objectName: "content"
                    color: "steelblue"
                    RotationAnimation on rotation { from: 0; to: 360; duration: 2000; loops: Animation.Infinite }
                }
            }
        }
    }
)";

struct Scene {
    std::unique_ptr<QObject> root;
    QQuickWindow* window = nullptr;
    SeparateSurface* surface = nullptr;
    QQuickItem* content = nullptr;
};

}  // namespace

class SeparateSurfaceTest : public QObject {
    Q_OBJECT

private:
    QQmlEngine m_engine;

    Scene makeScene() {
        Scene scene;
        QQmlComponent component(&m_engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/tst_separate_surface/Scene.qml")));
        scene.root.reset(component.create());
        if (!scene.root) {
            qWarning().noquote() << component.errorString();
            return scene;
        }
        scene.window = qobject_cast<QQuickWindow*>(scene.root.get());
        scene.surface = scene.root->findChild<SeparateSurface*>(QStringLiteral("surface"));
        scene.content = scene.root->findChild<QQuickItem*>(QStringLiteral("content"));
        return scene;
    }

    /// Waits until the content is shown by the child window.
    static bool becomesSeparate(const Scene& scene) {
        return QTest::qWaitFor([&] { return scene.surface->isSeparate(); }, 5000);
    }

    /// Asserts that the content is drawn by the main window, inside the surface's place.
    static void verifyInTheScene(const Scene& scene) {
        QVERIFY(!scene.surface->isSeparate());
        QCOMPARE(scene.content->parentItem(), scene.surface);
        QCOMPARE(scene.content->window(), scene.window);
        if (QQuickWindow* child = scene.surface->surfaceWindow()) QVERIFY(!child->isVisible());
    }

private slots:
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); }

    void showsItsContentInAChildWindowOverItsPlace() {
        const Scene scene = makeScene();
        QVERIFY(scene.window && scene.surface && scene.content);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        QVERIFY(becomesSeparate(scene));

        QQuickWindow* child = scene.surface->surfaceWindow();
        QVERIFY(child);
        QCOMPARE(child->parent(), scene.window);
        QVERIFY(child->isVisible());
        QCOMPARE(child->geometry(), QRect(125, 24, 150, 150));
        QCOMPARE(child->color(), QColor(QStringLiteral("#121212")));
        QVERIFY(child->flags().testFlag(Qt::WindowTransparentForInput));
        QVERIFY(child->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QCOMPARE(scene.content->window(), child);
        QCOMPARE(scene.content->size(), QSizeF(150, 150));
        QCOMPARE(scene.content->position(), QPointF(0, 0));
    }

    /// The point of it all: the content keeps animating, and only the child window draws.
    void theContentsFramesLeaveTheMainWindowAlone() {
        const Scene scene = makeScene();
        QVERIFY(scene.window && scene.surface && scene.content);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        QVERIFY(becomesSeparate(scene));
        QQuickWindow* child = scene.surface->surfaceWindow();
        QVERIFY(QTest::qWaitForWindowExposed(child));
        // Let the hand-over's own frames pass.
        QTest::qWait(200);

        int mainFrames = 0;
        int childFrames = 0;
        connect(
            scene.window, &QQuickWindow::afterRendering, this, [&] { ++mainFrames; }, Qt::DirectConnection);
        connect(
            child, &QQuickWindow::afterRendering, this, [&] { ++childFrames; }, Qt::DirectConnection);
        const qreal rotation = scene.content->rotation();
        QTest::qWait(600);

        QVERIFY(scene.content->rotation() != rotation);
        QVERIFY2(childFrames >= 5, qPrintable(QString::number(childFrames)));
        QCOMPARE(mainFrames, 0);
    }

    void comesBackIntoTheScene_data() {
        QTest::addColumn<QString>("what");
        QTest::newRow("a popup over the page") << QStringLiteral("not allowed");
        QTest::newRow("the page hidden") << QStringLiteral("hidden");
        QTest::newRow("partly outside the window") << QStringLiteral("outside");
    }

    void comesBackIntoTheScene() {
        QFETCH(QString, what);
        const Scene scene = makeScene();
        QVERIFY(scene.window && scene.surface && scene.content);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        QVERIFY(becomesSeparate(scene));
        auto* page = scene.root->findChild<QQuickItem*>(QStringLiteral("page"));

        if (what == QLatin1String("not allowed")) {
            scene.surface->setAllowed(false);
        } else if (what == QLatin1String("hidden")) {
            page->setVisible(false);
        } else {
            page->setX(-200);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!scene.surface->isSeparate(), 5000);
        // And it stays there for as long as the reason holds, frame after frame.
        QTest::qWait(300);
        verifyInTheScene(scene);

        if (what == QLatin1String("not allowed")) {
            scene.surface->setAllowed(true);
        } else if (what == QLatin1String("hidden")) {
            page->setVisible(true);
        } else {
            page->setX(0);
        }
        QVERIFY(becomesSeparate(scene));
        QCOMPARE(scene.surface->surfaceWindow()->geometry(), QRect(125, 24, 150, 150));
        QCOMPARE(scene.content->window(), scene.surface->surfaceWindow());
    }

    /// A swipe moves the page frame by frame: the content is drawn with the page while it
    /// moves and goes back into a child window at the new place once the page rests.
    void followsThePageWhenItMoves() {
        const Scene scene = makeScene();
        QVERIFY(scene.window && scene.surface && scene.content);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        QVERIFY(becomesSeparate(scene));
        auto* page = scene.root->findChild<QQuickItem*>(QStringLiteral("page"));

        bool everInTheScene = false;
        connect(scene.surface, &SeparateSurface::separateChanged, this,
                [&] { everInTheScene = everInTheScene || !scene.surface->isSeparate(); });
        for (int step = 1; step <= 5; ++step) {
            page->setY(step * 10);
            QTest::qWait(50);
        }
        QVERIFY(everInTheScene);
        QVERIFY(becomesSeparate(scene));
        QCOMPARE(scene.surface->surfaceWindow()->geometry(), QRect(125, 74, 150, 150));
    }

    void goesAwayWithItsItem() {
        Scene scene = makeScene();
        QVERIFY(scene.window && scene.surface && scene.content);
        QVERIFY(QTest::qWaitForWindowExposed(scene.window));
        QVERIFY(becomesSeparate(scene));
        QPointer<QQuickWindow> child = scene.surface->surfaceWindow();
        QPointer<QQuickItem> content = scene.content;

        delete scene.surface;

        QVERIFY(child.isNull());
        QVERIFY(content.isNull());
        QTest::qWait(100);
        QVERIFY(scene.window->isVisible());
    }
};

QTEST_MAIN(SeparateSurfaceTest)
#include "tst_separate_surface.moc"
