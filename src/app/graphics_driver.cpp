#include "app/graphics_driver.h"

#include "common/app_log.h"

#include <QGuiApplication>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include <cstring>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

/// How long start-up waits for the probe's answer before it draws with OpenGL unasked: a copy of
/// the client loading the driver answers within a tenth of that.
constexpr std::chrono::milliseconds kProbeLimit{2000};

/// Qt's own choices of graphics API or renderer, which stand whatever the driver is:
/// QSG_RHI_BACKEND names the API of Qt's hardware renderer (the tests under Wine need OpenGL),
/// QT_QUICK_BACKEND and its old name the renderer.
bool chosenInEnvironment() {
    for (const char* chosen : {"QSG_RHI_BACKEND", "QT_QUICK_BACKEND", "QMLSCENE_DEVICE"}) {
        if (!qEnvironmentVariableIsEmpty(chosen)) return true;
    }
    return false;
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

platform::OpenGlRendererProbe startGraphicsProbe(int argc, char** argv) {
    if (chosenInEnvironment() || qEnvironmentVariableIsEmpty("DISPLAY")) return {};
    // Another platform than X11's, named before the application object has read its options.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb")) return {};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return {};
    }
    return platform::OpenGlRendererProbe::start();
}

std::future<GraphicsDriver> loadGraphicsDriverInBackground(platform::OpenGlRendererProbe probe) {
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL || drawsWithSoftwareRenderer()) {
        std::promise<GraphicsDriver> nothingToLoad;
        nothingToLoad.set_value({});
        return nothingToLoad.get_future();
    }
    // The probe asked X11's OpenGL; on another platform its answer would not be this window's.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) probe = {};
    return std::async(std::launch::async, [probe = std::move(probe)]() mutable {
        GraphicsDriver driver;
        if (probe.started()) {
            driver.renderer = QString::fromUtf8(probe.answer(kProbeLimit)).trimmed();
            if (driver.renderer.isEmpty()) {
                qCInfo(lcStartup).noquote() << QStringLiteral(
                    "The OpenGL driver gave no renderer name; the window is drawn with OpenGL");
            }
            // The software renderer will draw: nothing of OpenGL's is needed here.
            if (rasterisesOnProcessor(driver.renderer)) return driver;
        }
        // The first OpenGL context of the process loads the driver's libraries. Made and
        // dropped here, it leaves them loaded for the window's contexts. No thread must touch
        // OpenGL through Qt until this ends: the platform sets its OpenGL support up on first
        // use, without a lock.
        {
            QOpenGLContext context;
            (void)context.create();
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
    if (chosenInEnvironment() || !rasterisesOnProcessor(driver.renderer)) return false;
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return true;
}
