#pragma once

#include <QString>

#include <future>

/// What start-up learnt of the OpenGL driver it loaded.
struct GraphicsDriver {
    /// The driver's own name for what it draws on (`GL_RENDERER`); empty when nothing was
    /// loaded or it could not be asked.
    QString renderer;
};

/// Loads the graphics driver the scene graph will draw with on a thread of its own, so that
/// start-up can go on meanwhile, and on X11 asks it for its renderer's name; the returned future
/// ends when that is done (or could not be). Wait for it before the first window is created.
/// Only for OpenGL: with any other graphics API (Direct3D 11 on Windows, the software renderer)
/// nothing is started and the future is ready at once.
[[nodiscard]] std::future<GraphicsDriver> loadGraphicsDriverInBackground();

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
