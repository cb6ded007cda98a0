/*
 * Logs one line naming the graphics API and the adapter that a window draws with. A one-shot
 * handler on the window's afterRendering signal asks the scene graph for its API, has the adapter
 * looked up while the context is still current, and builds the text. The finished text is then
 * queued to the window's own thread for logging. An empty adapter name means none was found, and
 * the line says so in words.
 */
#include "app/graphics_report.h"

#include "common/app_log.h"
#include "platform/qt/graphics_adapter.h"

#include <QMetaObject>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <memory>

namespace {

/// The adapter as the API in use names it. Runs where the window renders, with its context
/// current.
QString adapterName(QQuickWindow* window, QSGRendererInterface::GraphicsApi api) {
    QSGRendererInterface* renderer = window->rendererInterface();
    switch (api) {
        case QSGRendererInterface::OpenGL:
            if (QOpenGLContext* context = QOpenGLContext::currentContext()) {
                const auto* text = context->functions()->glGetString(GL_RENDERER);
                // The string belongs to the OpenGL driver, so it is copied into a QString here; a
                // null result falls through to the empty name.
                if (text) return QString::fromLatin1(reinterpret_cast<const char*>(text));
            }
            return {};
        case QSGRendererInterface::Direct3D11:
            return platform::direct3D11AdapterName(
                renderer->getResource(window, QSGRendererInterface::DeviceResource));
        case QSGRendererInterface::Software:
            return QStringLiteral("the processor");
        default:
            return {};
    }
}

}  // namespace

QString graphicsApiName(int api) {
    switch (static_cast<QSGRendererInterface::GraphicsApi>(api)) {
        case QSGRendererInterface::Software:
            return QStringLiteral("software");
        case QSGRendererInterface::OpenGL:
            return QStringLiteral("OpenGL");
        case QSGRendererInterface::Direct3D11:
            return QStringLiteral("Direct3D 11");
        case QSGRendererInterface::Vulkan:
            return QStringLiteral("Vulkan");
        case QSGRendererInterface::Metal:
            return QStringLiteral("Metal");
        case QSGRendererInterface::Null:
            return QStringLiteral("no graphics API");
        default:
            return QStringLiteral("an unknown graphics API");
    }
}

// The handle lives on the heap because the lambda needs it before connect() has returned it.
void reportGraphicsOnFirstFrame(QQuickWindow* window) {
    // afterRendering comes from the thread that renders (the GUI thread with the basic render
    // loop): the names are read there, while the device is current, and written from the GUI
    // thread. Only the first frame counts.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(
        window, &QQuickWindow::afterRendering, window,
        [window, connection] {
            // The handle doubles as the "done" flag: once reset to a default Connection it tests
            // false, so a later call stops here.
            if (!*connection) return;
            QObject::disconnect(*connection);
            *connection = {};
            const QSGRendererInterface* renderer = window->rendererInterface();
            // A null renderer becomes Unknown, which adapterName answers from its default case
            // without touching the pointer.
            const auto api = renderer ? renderer->graphicsApi() : QSGRendererInterface::Unknown;
            const QString adapter = adapterName(window, api);
            const QString line =
                QStringLiteral("Drawing with %1 on %2")
                    .arg(graphicsApiName(api),
                         adapter.isEmpty() ? QStringLiteral("an adapter that gives no name") : adapter);
            // With the window as context, the queued call is dropped if the window is destroyed
            // first.
            QMetaObject::invokeMethod(
                window, [line] { qCInfo(lcStartup).noquote() << line; }, Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}
