#include "app/theme/flags.h"
#include "app/theme/material_color.h"
#include "app/theme/theme.h"

#include <QtQml/qqmlextensionplugin.h>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <future>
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

/// WCAG relative luminance of an sRGB colour.
double luminance(const QColor& colour) {
    const auto linear = [](double c) {
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(colour.redF()) + 0.7152 * linear(colour.greenF()) +
           0.0722 * linear(colour.blueF());
}

/// WCAG contrast ratio of two colours, from 1 (the same) to 21 (black on white).
double contrastRatio(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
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

class ThemeTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { m_engine.addImportPath(QStringLiteral("qrc:/")); }

    /// The Material style takes the brand scheme's primary and background from `Theme`: the
    /// seed's hue at tone 40 and the near-white of tone 99.
    void brandSchemeFromQml() {
        const auto scene = createFromQml(m_engine, R"(
            import QtQuick
            import Kevra
            QtObject {
                readonly property color primary: Theme.primary
                readonly property color background: Theme.background
                readonly property string iconFont: Theme.iconFontFamily
            }
        )");
        QVERIFY(scene);
        QCOMPARE(scene->property("iconFont").toString(), QStringLiteral("Material Icons"));

        const auto seed = material_color::hctFromArgb(Theme::kSeed);
        const auto hctOf = [&](const char* name) {
            return material_color::hctFromArgb(scene->property(name).value<QColor>().rgba());
        };
        const auto primary = hctOf("primary");
        QVERIFY2(std::abs(primary.hue - seed.hue) < 1.0, qPrintable(QString::number(primary.hue)));
        QVERIFY2(std::abs(primary.tone - 40.0) < 0.5, qPrintable(QString::number(primary.tone)));
        QVERIFY(primary.chroma >= 48.0);
        QVERIFY(std::abs(hctOf("background").tone - 99.0) < 0.5);
    }

    /// Each colour of the dark look, read from QML, is the one the screens are drawn with
    /// (docs/screenshots): a changed value here changes every screen.
    void paletteFromQml_data() {
        QTest::addColumn<QByteArray>("role");
        QTest::addColumn<QColor>("expected");
        const auto row = [](const char* role, const char* hex) {
            QTest::newRow(role) << QByteArray(role) << QColor(QLatin1String(hex));
        };
        row("surface", "#121212");
        row("tile", "#1E1E1E");
        row("optionTile", "#212121");
        row("optionTileSelected", "#303030");
        row("field", "#2A2A2A");
        row("divider", "#3A3A3A");
        row("messageBar", "#323232");
        row("accent", "#28B6F3");
        row("textOnAccent", "#FFFFFF");
        row("textOnDark", "#FFFFFF");
        row("mutedTextOnDark", "#9E9E9E");
        row("linkTextOnDark", "#BDBDBD");
        row("separatorOnDark", "#757575");
        row("focusRing", "#FFFFFF");
        row("switchOn", "#4CAF50");
        row("discConnected", "#289DF1");
        row("discDisconnected", "#3B3B3B");
        row("pingFast", "#4CAF50");
        row("pingMedium", "#FF9800");
        row("pingSlow", "#F44336");
    }

    void paletteFromQml() {
        QFETCH(QByteArray, role);
        QFETCH(QColor, expected);
        const auto scene = createFromQml(
            m_engine,
            "import QtQuick\nimport Kevra\nQtObject { readonly property color value: Theme." + role + " }");
        QVERIFY(scene);
        QCOMPARE(scene->property("value").value<QColor>(), expected);
    }

    /// Text and icons stay readable on every dark background they are drawn on: at least the
    /// 4.5:1 of body text (WCAG AA). The bar between the two legal links is no text, only a
    /// mark, and needs the 3:1 of a graphic.
    void textOnDarkContrast_data() {
        QTest::addColumn<QByteArray>("foreground");
        QTest::addColumn<QByteArray>("background");
        QTest::addColumn<double>("minimum");
        const auto row = [](const char* foreground, const char* background, double minimum) {
            QTest::addRow("%s on %s", foreground, background)
                << QByteArray(foreground) << QByteArray(background) << minimum;
        };
        for (const char* background :
             {"surface", "tile", "optionTile", "optionTileSelected", "field", "messageBar"})
            row("textOnDark", background, 4.5);
        for (const char* background : {"surface", "tile", "field"}) row("mutedTextOnDark", background, 4.5);
        // The current tab and the settings icons on their tiles, the chosen period's mark.
        for (const char* background : {"tile", "optionTileSelected"}) row("accent", background, 4.5);
        row("linkTextOnDark", "surface", 4.5);
        row("separatorOnDark", "surface", 3.0);
        row("focusRing", "surface", 3.0);
        row("focusRing", "tile", 3.0);
    }

    void textOnDarkContrast() {
        QFETCH(QByteArray, foreground);
        QFETCH(QByteArray, background);
        QFETCH(double, minimum);
        const Theme theme;
        const double ratio = contrastRatio(theme.property(foreground.constData()).value<QColor>(),
                                           theme.property(background.constData()).value<QColor>());
        QVERIFY2(ratio >= minimum, qPrintable(QString::number(ratio, 'f', 2)));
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
    /// the rouble sign of the prices, in the weights the screens use. Registered on another
    /// thread, as start-up does.
    void textFont() {
        const QString family = std::async(std::launch::async, &Theme::registerTextFont).get();
        QCOMPARE(family, QStringLiteral("Roboto"));
        Theme::useTextFont(family);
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

QTEST_MAIN(ThemeTest)
#include "tst_theme.moc"
