#include "app/graphics_driver.h"

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

/// The driver's name for the renderer, read with `context` current on a throw-away surface.
/// Only on X11, whose OpenGL surfaces without a window (pbuffers) may be made on this thread;
/// elsewhere the platform may fall back to a hidden window, which belongs to the GUI thread.
QString rendererName(QOpenGLContext& context) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return {};
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) return {};
    QString name;
    if (const auto* text = context.functions()->glGetString(GL_RENDERER)) {
        name = QString::fromLatin1(reinterpret_cast<const char*>(text));
    }
    context.doneCurrent();
    return name;
}

/// Whether the windows to come are drawn by Qt Quick's software renderer, chosen through
/// `QT_QUICK_BACKEND` or by start-up. Qt's own `graphicsApi()` still names OpenGL then.
bool drawsWithSoftwareRenderer() {
    const auto software = QLatin1String("software");
    if (QQuickWindow::sceneGraphBackend() == software) return true;
    // Qt reads the variable's old name first, when it makes the first window.
    QString chosen = qEnvironmentVariable("QMLSCENE_DEVICE");
    if (chosen.isEmpty()) chosen = qEnvironmentVariable("QT_QUICK_BACKEND");
    return chosen == software;
}

}  // namespace

std::future<GraphicsDriver> loadGraphicsDriverInBackground() {
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL || drawsWithSoftwareRenderer()) {
        std::promise<GraphicsDriver> nothingToLoad;
        nothingToLoad.set_value({});
        return nothingToLoad.get_future();
    }
    // The first OpenGL context of the process loads the driver's libraries (Mesa's pulls in
    // LLVM for its software renderer: about a quarter of the time before the first frame
    // here). Made and dropped here, it leaves them loaded for the window's contexts. No thread
    // must touch OpenGL through Qt until this ends: the platform sets its OpenGL support up on
    // first use, without a lock.
    return std::async(std::launch::async, [] {
        GraphicsDriver driver;
        {
            QOpenGLContext context;
            if (context.create()) driver.renderer = rendererName(context);
        }
#ifdef __GLIBC__
        // What the context took and gave back stays in this thread's own heap, resident (about
        // 2.5 MB here) unless it is returned to the system.
        malloc_trim(0);
#endif
        return driver;
    });
}

bool rasterisesOnProcessor(const QString& renderer) {
    // Drivers layered on another API's processor device name it in brackets: zink over
    // Vulkan's ("zink ... (llvmpipe ...)"), Mesa's Direct3D 12 over WARP, its "Basic Render Driver".
    static const char* const kNames[] = {
        "llvmpipe", "softpipe", "software rasterizer", "swrast", "basic render driver", "gdi generic"};
    for (const char* name : kNames) {
        if (renderer.contains(QLatin1String(name), Qt::CaseInsensitive)) return true;
    }
    return false;
}

bool useSoftwareRendererOnProcessorRasteriser(const GraphicsDriver& driver) {
    // Qt's own choices stand: QSG_RHI_BACKEND names the API of Qt's hardware renderer (the
    // tests under Wine need OpenGL), QT_QUICK_BACKEND and its old name the renderer.
    for (const char* chosen : {"QSG_RHI_BACKEND", "QT_QUICK_BACKEND", "QMLSCENE_DEVICE"}) {
        if (!qEnvironmentVariableIsEmpty(chosen)) return false;
    }
    if (!rasterisesOnProcessor(driver.renderer)) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}
