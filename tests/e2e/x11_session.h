#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>

#include <optional>

struct _XDisplay;

/// A test's own connection to an X server: finds a program's top-level window, grabs what
/// the screen shows, and asks a window to close the way a window manager's close button does.
class X11Session {
public:
    X11Session() = default;
    ~X11Session();
    X11Session(const X11Session&) = delete;
    X11Session& operator=(const X11Session&) = delete;

    /// Connects to `display` (":N"); false if that fails.
    bool open(const QString& display);
    /// Disconnects; needed before the X server goes away, which Xlib would treat as fatal.
    void close();

    /// The mapped top-level window whose _NET_WM_PID is `pid`, or 0.
    [[nodiscard]] unsigned long windowOfProcess(qint64 pid) const;

    /// Where `window` lies on the screen and its size (its inside, without any frame); empty
    /// when there is no such window.
    [[nodiscard]] QRect windowGeometry(unsigned long window) const;

    /// What the whole screen shows right now (no window manager: the root's pixels are the
    /// windows' pixels).
    [[nodiscard]] QImage grabScreen() const;

    /// Sends WM_DELETE_WINDOW, the request a window manager sends when the user closes a
    /// window. False if the window does not take part in that protocol.
    bool requestClose(unsigned long window) const;

private:
    _XDisplay* m_display = nullptr;
};

/// The centre of a filled disc of exactly `color` whose size is about `diameter` pixels
/// (anything drawn inside it, such as a symbol, may differ), or nullopt when none shows.
[[nodiscard]] std::optional<QPoint> findDisc(const QImage& image, QColor color, int diameter);
