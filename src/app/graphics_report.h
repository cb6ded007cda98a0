#pragma once

#include <QString>

class QQuickWindow;

/// Writes one line to the log naming the graphics API and the adapter `window` draws with, once
/// it has drawn its first frame: a support log then tells what a user's machine used (Direct3D
/// 11 on Windows, OpenGL or software elsewhere).
void reportGraphicsOnFirstFrame(QQuickWindow* window);

/// The API's name as the log writes it ("Direct3D 11", "OpenGL", ...), from the value of
/// QSGRendererInterface::GraphicsApi.
[[nodiscard]] QString graphicsApiName(int api);
