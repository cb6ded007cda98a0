#include "country_flags.h"
#include "material_color.h"
#include "theme.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGuiApplication>
#include <QFontMetrics>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <memory>

Q_IMPORT_QML_PLUGIN(KevraPlugin)

namespace {

const QString kSplashPath = QStringLiteral(":/Kevra/app/assets/images/splash_icon.png");
const QString kLottiePath = QStringLiteral(":/Kevra/app/assets/lottie/diamond.json");

/// Creates a QML object from source text that imports the module under test.
std::unique_ptr<QObject> createFromQml(QQmlEngine& engine, const QByteArray& qml) {
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/tst_theme/Scene.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (!object) {
        qWarning().noquote() << component.errorString();
    }
    return object;
}

/// Collects the animated properties of a Lottie document (objects with "a": 1).
void collectAnimated(const nlohmann::json& node, std::vector<const nlohmann::json*>& out) {
    if (node.is_object()) {
        if (node.contains("a") && node["a"] == 1 && node.contains("k")) {
            out.push_back(&node);
        }
        for (const auto& [key, value] : node.items()) {
            collectAnimated(value, out);
        }
    } else if (node.is_array()) {
        for (const auto& value : node) {
            collectAnimated(value, out);
        }
    }
}

bool hasVisiblePixels(const QImage& image, QRgb background) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) != background) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); }

    /// Screens read the scheme, the seed and the icon font from the singleton `Theme`.
    void themeFromQml() {
        const auto scene = createFromQml(m_engine, R"(
            import QtQuick
            import Kevra
            QtObject {
                readonly property color seed: Theme.seed
                readonly property color primary: Theme.primary
                readonly property color primaryText: Theme.onPrimary
                readonly property color primaryContainer: Theme.primaryContainer
                readonly property color surface: Theme.surface
                readonly property color surfaceText: Theme.onSurface
                readonly property color outline: Theme.outline
                readonly property string iconFont: Theme.iconFontFamily
            }
        )");
        QVERIFY(scene);
        QCOMPARE(scene->property("seed").value<QColor>(), QColor(QStringLiteral("#673AB7")));
        QCOMPARE(scene->property("primaryText").value<QColor>(), QColor(Qt::white));
        QCOMPARE(scene->property("iconFont").toString(), QStringLiteral("Material Icons"));

        // Roles keep the seed's hue at their tones: primary 40, its container 90, surface 99.
        const auto seed = material_color::hctFromArgb(Theme::kSeed);
        const auto hctOf = [&](const char* name) {
            return material_color::hctFromArgb(scene->property(name).value<QColor>().rgba());
        };
        const auto primary = hctOf("primary");
        QVERIFY2(std::abs(primary.hue - seed.hue) < 1.0, qPrintable(QString::number(primary.hue)));
        QVERIFY2(std::abs(primary.tone - 40.0) < 0.5, qPrintable(QString::number(primary.tone)));
        QVERIFY(primary.chroma >= 48.0);
        QVERIFY(std::abs(hctOf("primaryContainer").tone - 90.0) < 0.5);
        QVERIFY(std::abs(hctOf("surface").tone - 99.0) < 0.5);
        QVERIFY(std::abs(hctOf("surfaceText").tone - 10.0) < 0.5);
        QVERIFY(std::abs(hctOf("outline").tone - 50.0) < 0.5);
    }

    void flagSource_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("expected");
        QTest::newRow("upper-case country")
            << QStringLiteral("RU") << QStringLiteral("qrc:/Kevra/flags/ru.svg");
        QTest::newRow("regional code")
            << QStringLiteral("gb-eng") << QStringLiteral("qrc:/Kevra/flags/gb-eng.svg");
        QTest::newRow("mixed case regional")
            << QStringLiteral("Es-Ct") << QStringLiteral("qrc:/Kevra/flags/es-ct.svg");
        QTest::newRow("no such flag") << QStringLiteral("xx") << QStringLiteral("");
        QTest::newRow("empty") << QStringLiteral("") << QStringLiteral("");
        QTest::newRow("path outside the flags")
            << QStringLiteral("../app/assets/images/splash_icon") << QStringLiteral("");
        QTest::newRow("folder separator") << QStringLiteral("ru/../de") << QStringLiteral("");
    }

    void flagSource() {
        QFETCH(QString, code);
        QFETCH(QString, expected);
        QCOMPARE(Flags().source(code), expected);
    }

    /// The flags are bundled whole and draw through Qt Svg at 4:3.
    void flagsFromQml() {
        const auto scene = createFromQml(m_engine, R"(
            import QtQuick
            import Kevra
            Image { source: Flags.source("DE"); sourceSize.width: 64 }
        )");
        QVERIFY(scene);
        QTRY_COMPARE_WITH_TIMEOUT(scene->property("status").toInt(), 1 /* Image.Ready */, 5000);
        QCOMPARE(scene->property("implicitWidth").toInt(), 64);
        QCOMPARE(scene->property("implicitHeight").toInt(), 48);
        QVERIFY(QDir(QStringLiteral(":/Kevra/flags")).entryList({QStringLiteral("*.svg")}).size() >= 250);
    }

    void splashIcon() {
        const QImage image(kSplashPath);
        QVERIFY(!image.isNull());
        QCOMPARE(image.size(), QSize(160, 160));
        QVERIFY(image.hasAlphaChannel());
        QCOMPARE(qAlpha(image.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(image.pixel(80, 80)), 255);
    }

    void iconFont() {
        QCOMPARE(Theme::loadIconFont(), QStringLiteral("Material Icons"));
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Material Icons")));
        const QFontMetrics metrics(QFont(QStringLiteral("Material Icons")));
        QVERIFY(metrics.inFontUcs4(0xE88A));  // "home"
        QVERIFY(metrics.inFontUcs4(0xE8B8));  // "settings"
    }

    /// One bundled face for every text, whatever fonts the system has: Latin, Cyrillic and
    /// the rouble sign of the prices, in the weights the screens use.
    void textFont() {
        Theme::loadTextFont();
        QCOMPARE(QGuiApplication::font().families().value(0), QStringLiteral("Roboto"));
        QCOMPARE(QFontInfo(QGuiApplication::font()).family(), QStringLiteral("Roboto"));
        const QStringList styles = QFontDatabase::styles(QStringLiteral("Roboto"));
        for (const char* style : {"Regular", "Medium", "Bold"}) {
            QVERIFY2(styles.contains(QLatin1String(style)), style);
        }
        const QFontMetrics metrics(QGuiApplication::font());
        for (const char32_t c : {U'A', U'z', U'Ж', U'ё', U'\u20BD'}) QVERIFY(metrics.inFontUcs4(c));
    }

    /// The animation uses the keyframe form the player animates: each keyframe carries
    /// its start and end values, and the last is only a time.
    void lottieKeyframes() {
        QFile file(kLottiePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const auto doc = nlohmann::json::parse(file.readAll().toStdString());
        QVERIFY(doc.at("fr").get<double>() > 0);
        const int lastFrame = doc.at("op").get<int>();
        QVERIFY(lastFrame > doc.at("ip").get<int>());
        QVERIFY(!doc.at("layers").empty());

        std::vector<const nlohmann::json*> animated;
        collectAnimated(doc, animated);
        QVERIFY(animated.size() >= 3);
        for (const auto* property : animated) {
            const auto& keyframes = property->at("k");
            QVERIFY(keyframes.is_array() && keyframes.size() >= 2);
            for (std::size_t i = 0; i + 1 < keyframes.size(); ++i) {
                QVERIFY(keyframes[i].contains("s") && keyframes[i].contains("e"));
                QVERIFY(keyframes[i].at("t").get<int>() < keyframes[i + 1].at("t").get<int>());
            }
            const auto& last = keyframes.back();
            QCOMPARE(last.size(), std::size_t{1});
            QCOMPARE(last.at("t").get<int>(), lastFrame);
            // The loop closes cleanly: the last segment ends where the first one starts.
            QVERIFY(keyframes[keyframes.size() - 2].at("e") == keyframes[0].at("s"));
        }
    }

    /// The player loads the file and, playing, draws a changing picture: a file in the
    /// newer keyframe form would load and report Ready but stand still.
    void lottiePlays() {
        const auto scene = createFromQml(m_engine, R"(
            import QtQuick
            import QtQuick.Window
            import Qt.labs.lottieqt
            Window {
                width: 150; height: 150; visible: true; color: "black"
                readonly property bool ready: anim.status === LottieAnimation.Ready
                LottieAnimation {
                    id: anim
                    anchors.fill: parent
                    loops: LottieAnimation.Infinite
                    source: "qrc:/Kevra/app/assets/lottie/diamond.json"
                }
            }
        )");
        QVERIFY(scene);
        auto* window = qobject_cast<QQuickWindow*>(scene.get());
        QVERIFY(window);
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY_WITH_TIMEOUT(scene->property("ready").toBool(), 5000);

        QTRY_VERIFY_WITH_TIMEOUT(hasVisiblePixels(window->grabWindow(), qRgb(0, 0, 0)), 5000);
        const QImage first = window->grabWindow();
        QTRY_VERIFY_WITH_TIMEOUT(window->grabWindow() != first, 5000);
    }

private:
    QQmlEngine m_engine;
};

QTEST_MAIN(TestTheme)
#include "tst_theme.moc"
