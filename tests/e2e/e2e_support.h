#pragma once

#include "wait_until.h"
#include "x11_session.h"

#include <QByteArray>
#include <QColor>
#include <QPoint>
#include <QString>

#include <optional>

// What both end-to-end tests (the Linux client, and the Windows client under Wine) do alike:
// keep their children on a short leash, wait without fixed sleeps, and find and press the
// power button where it shows on the screen.
namespace e2e {

/// For QProcess::setChildProcessModifier: children die with the test, also when ctest kills it
/// on a timeout.
void dieWithParent();

/// Shared with the other tests (tests/support).
using testing_support::waitUntil;

/// The end of a log, for failure messages that say why without opening the saved files.
[[nodiscard]] QString lastLines(const QByteArray& log, int count);

/// A disc of `color` that stands still between two looks 100 ms apart (the shell slides in and
/// pages move), or nullopt.
[[nodiscard]] std::optional<QPoint> stableDisc(const X11Session& x11, QColor color, int diameter);

/// A left click at `point` of the X server `display`, through xdotool.
[[nodiscard]] bool click(const QString& display, QPoint point);

}  // namespace e2e
