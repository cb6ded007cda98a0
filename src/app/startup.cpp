#include "startup.h"

#include "api_bloc.h"
#include "api_client.h"
#include "build_settings.h"

#include <QCoroTask>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QScreen>

#include <cstdio>

void shapeMainWindow(QQuickWindow* window) {
    const QSize size(400, 650);
    window->resize(size);
    window->setMinimumSize(size);
    window->setMaximumSize(size);
    window->setFlag(Qt::WindowMaximizeButtonHint, false);
    if (const QScreen* screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->setPosition(area.center() - QPoint(size.width() / 2, size.height() / 2));
    }
    window->show();
    window->requestActivate();
}

namespace {

QCoro::Task<QString> readBaseUrl() { co_return QString::fromUtf8(settings::defaultBaseUrl); }

QCoro::Task<> showContent(QQuickWindow* window) {
    const QString baseUrl = co_await readBaseUrl();
    ApiBloc::setFactory([baseUrl] { return new ApiBloc(new ApiClient(baseUrl)); });
    window->setProperty("contentReady", true);
}

}  // namespace

int runClient(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Kevra"));
    QGuiApplication::setApplicationName(QStringLiteral("KevraVPN"));
    QQuickStyle::setStyle(QStringLiteral("Material"));

    QQmlApplicationEngine engine;
    engine.load(QUrl(QStringLiteral("qrc:/Kevra/app/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst());
    if (!window) return 1;

    shapeMainWindow(window);
    showContent(window);

    const int code = QGuiApplication::exec();
    if (ApiBloc* bloc = ApiBloc::instance()) bloc->close();
    return code;
}
