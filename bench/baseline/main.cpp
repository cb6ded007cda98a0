// The benchmarks' baseline: the smallest Qt Quick window in the client's style (Material, the
// client's window size and name from the build settings), to compare start-up time and memory
// against. With --diamond it also plays the premium tab's animation as the client does, to
// compare that tab's CPU against; the plain window never loads the player.

#include "build_settings.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.setInitialProperties({{QStringLiteral("productName"), QString::fromUtf8(settings::productName)},
                                 {QStringLiteral("width"), settings::windowWidth},
                                 {QStringLiteral("height"), settings::windowHeight}});
    engine.load(QUrl(QStringLiteral("qrc:/KevraBenchBaseline/baseline/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;

    if (QGuiApplication::arguments().contains(QStringLiteral("--diamond"))) {
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
        QQmlComponent component(&engine,
                                QUrl(QStringLiteral("qrc:/KevraBenchBaseline/baseline/Diamond.qml")));
        auto* diamond = qobject_cast<QQuickItem*>(component.create());
        if (!window || !diamond) {
            std::fprintf(stderr, "baseline: no diamond: %s\n", qPrintable(component.errorString()));
            return 1;
        }
        diamond->setParent(window);
        diamond->setParentItem(window->contentItem());
    }
    return QGuiApplication::exec();
}
