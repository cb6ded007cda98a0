#pragma once

#include "platform/opengl_renderer.h"

#include <QString>

#include <future>

/// What start-up learnt of the OpenGL driver it loaded.
struct GraphicsDriver {
    /// The driver's own name for what it draws on (`GL_RENDERER`); empty when nothing was
    /// loaded or it could not be asked.
    QString renderer;
};

/// Starts asking the OpenGL driver for its renderer's name in a copy of this process (see
/// platform::OpenGlRendererProbe), when the windows will likely draw with OpenGL on X11 and nobody
/// chose for Qt through its environment variables or `-platform`. Call it first thing in main,
/// while the process has a single thread; the probe is then handed to
/// loadGraphicsDriverInBackground.
[[nodiscard]] platform::OpenGlRendererProbe startGraphicsProbe(int argc, char** argv);

/// Finds out, on a thread of its own so that start-up goes on meanwhile, what the scene graph
/// will draw with, and loads that driver when it is OpenGL's; the returned future ends when that
/// is done (or could not be). Wait for it before the first window is created. Only for OpenGL:
/// with any other graphics API (Direct3D 11 on Windows, the software renderer) nothing is
/// started and the future is ready at once.
///
/// The renderer's name is the probe's answer: the driver that gives it stays in the probe's
/// process. Mesa's rasteriser on the processor maps about 55 MB of itself and LLVM, which a
/// client drawn by the software renderer on such a driver never uses. Only a driver that will
/// draw the window is loaded here (and any, unasked, when there is no probe).
[[nodiscard]] std::future<GraphicsDriver> loadGraphicsDriverInBackground(platform::OpenGlRendererProbe probe);

/// Whether an OpenGL renderer of that name rasterises on the processor (Mesa's llvmpipe and
/// softpipe, its older software rasteriser, Mesa's Direct3D 12 driver over WARP, Windows' own
/// OpenGL 1.1).
[[nodiscard]] bool rasterisesOnProcessor(const QString& renderer);

/// Picks Qt Quick's software renderer for the windows to come when the driver rasterises on
/// the processor and nobody chose a graphics API through Qt's environment variables. Such a
/// driver compiles every shader variant on its first use, 50 to 90 ms each, and redraws whole
/// windows; the software renderer draws only what changed, with no shaders to compile, at the
/// price of Material's shadows (`ShadowlessBackground` keeps the controls' backgrounds). Call it
/// before the first window is created. Returns whether it did.
bool useSoftwareRendererOnProcessorRasteriser(const GraphicsDriver& driver);
