#pragma once

#include <QString>

class QQuickWindow;

/// Runs the client: feature-flag client, window, remote base URL, controller provider,
/// event loop, and the shut-down of the controller. Returns the process exit code.
int runClient(int argc, char** argv);

/// Sizes, centres, shows and focuses the fixed main window.
void shapeMainWindow(QQuickWindow* window);
