#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

class QQuickWindow;

/// Runs the client: feature-flag client, window, remote base URL, controller provider,
/// event loop, and the shut-down of the controller. `builtInBackendUrl` is the backend's base
/// URL when the feature-flag setting gives none, `connectionCheckUrl` the address fetched
/// through the local listener to check a connection (both the executable's own,
/// app/built_in_backend.h). Returns the process exit code.
int runClient(int argc, char** argv, const QString& builtInBackendUrl, const QString& connectionCheckUrl);

/// Sizes, centres, shows and focuses the fixed main window.
void shapeMainWindow(QQuickWindow* window);

/// Where a window's frame of `frame` size goes in a screen's available `area`: centred, but
/// never with its top or left edge outside the area, so the title bar can always be grabbed.
[[nodiscard]] QPoint framePosition(const QRect& area, const QSize& frame);
