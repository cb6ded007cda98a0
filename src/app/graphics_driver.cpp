#include "app/graphics_driver.h"

#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

#ifdef __GLIBC__
#include <malloc.h>
#endif

std::future<void> loadGraphicsDriverInBackground() {
    if (QQuickWindow::graphicsApi() != QSGRendererInterface::OpenGL) {
        std::promise<void> nothingToLoad;
        nothingToLoad.set_value();
        return nothingToLoad.get_future();
    }
    // The first OpenGL context of the process loads the driver's libraries (Mesa's pulls in
    // LLVM for its software renderer: about a quarter of the time before the first frame
    // here). Made and dropped here, never made current and drawn with, it leaves them loaded
    // for the window's contexts. No thread must touch OpenGL through Qt until this ends: the
    // platform sets its OpenGL support up on first use, without a lock.
    return std::async(std::launch::async, [] {
        {
            QOpenGLContext context;
            (void)context.create();
        }
#ifdef __GLIBC__
        // What the context took and gave back stays in this thread's own heap, resident (about
        // 2.5 MB here) unless it is returned to the system.
        malloc_trim(0);
#endif
    });
}
