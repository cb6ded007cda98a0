#pragma once

#include <future>

/// Loads the graphics driver the scene graph will draw with on a thread of its own, so that
/// start-up can go on meanwhile; the returned future ends when it is loaded (or could not be).
/// Wait for it before the first window is created. Only for OpenGL: with any other graphics
/// API (Direct3D 11 on Windows, the software renderer) nothing is started and the future is
/// ready at once.
[[nodiscard]] std::future<void> loadGraphicsDriverInBackground();
