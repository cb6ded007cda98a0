// The switch the home tab uses: Material's own look, drawn without the style's offscreen
// layers. Compared, pixel for pixel, with the style's switch in a real window (the offscreen
// platform's software renderer draws no layer effects at all, so it could not tell).

#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQmlExtensionPlugin>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <memory>

Q_IMPORT_QML_PLUGIN(KevraPlugin)

namespace {

/// Three switches side by side: the style's own, ours, and the style's indicator without any
/// shadow (to show that the comparison sees the shadow at all). On white, where a shadow shows
/// most; the home tab's dark tile would hide a shadow drawn a few steps off.
constexpr auto kScene = R"(
    import QtQuick
    import QtQuick.Controls
    import QtQuick.Controls.Material
    import QtQuick.Controls.Material.impl
    import Kevra
    ApplicationWindow {
        id: window
        property bool on: false
        width: 240; height: 80; visible: true
        color: "white"
        Material.theme: Material.Light
        Material.accent: Theme.switchOn
        Switch { objectName: "style"; x: 10; y: 10; checked: window.on }
        MaterialSwitch { objectName: "ours"; x: 90; y: 10; checked: window.on }
        Switch {
            id: bare
            objectName: "bare"; x: 170; y: 10; checked: window.on
            indicator: SwitchIndicator {
                x: bare.leftPadding + (bare.availableWidth - width) / 2
                y: bare.topPadding + (bare.availableHeight - height) / 2
                control: bare
                Material.elevation: 0
            }
        }
    }
)";

/// The largest difference of one colour channel between two equally large images.
int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

}  // namespace

class MaterialSwitchTest : public QObject {
    Q_OBJECT

private slots:
    void looksLikeTheStylesSwitch_data() {
        QTest::addColumn<bool>("checked");
        QTest::newRow("off") << false;
        QTest::newRow("on") << true;
    }

    void looksLikeTheStylesSwitch() {
        QFETCH(bool, checked);
        QQmlEngine engine;
        engine.addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(&engine);
        component.setData(kScene, QUrl(QStringLiteral("qrc:/tst_material_switch/Scene.qml")));
        // Set before the switches exist, so that no handle slides.
        std::unique_ptr<QObject> root(
            component.createWithInitialProperties({{QStringLiteral("on"), checked}}));
        QVERIFY2(root, qPrintable(component.errorString()));
        auto* window = qobject_cast<QQuickWindow*>(root.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));

        const auto* style = root->findChild<QQuickItem*>(QStringLiteral("style"));
        const auto* ours = root->findChild<QQuickItem*>(QStringLiteral("ours"));
        const auto* bare = root->findChild<QQuickItem*>(QStringLiteral("bare"));
        QVERIFY(style && ours && bare);
        QCOMPARE(ours->size(), style->size());
        QCOMPARE(bare->size(), style->size());

        // The point of it: nothing of it is rendered offscreen first.
        auto* handle = qvariant_cast<QQuickItem*>(QQmlProperty::read(
            qvariant_cast<QObject*>(ours->property("indicator")), QStringLiteral("handle")));
        QVERIFY(handle);
        QVERIFY(!QQmlProperty::read(handle, QStringLiteral("layer.enabled")).toBool());

        // The style's layers round the shadow's blur once more: up to two colour steps apart.
        const QImage frame = window->grabWindow();
        const auto cut = [&frame](const QQuickItem* item) {
            return frame.copy(item->mapRectToScene(item->boundingRect()).toRect());
        };
        const QImage styleImage = cut(style);
        QVERIFY2(largestDifference(cut(bare), styleImage) > 20, "the style's switch shows no shadow here");
        const int difference = largestDifference(cut(ours), styleImage);
        QVERIFY2(difference <= 2, qPrintable(QStringLiteral("differs by %1 colour steps").arg(difference)));
    }
};

QTEST_MAIN(MaterialSwitchTest)
#include "tst_material_switch.moc"
