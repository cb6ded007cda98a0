/*
 * Queries an X server through plain Xlib for a test: it searches the root's direct children for a
 * process's window, reads geometry and pixels, and sends a close request. open() must succeed
 * first; the queries share its connection in m_display and return an empty value, 0 or false while
 * that is null. An id from windowOfProcess() can go on to windowGeometry() or requestClose(), and
 * a picture from grabScreen() to findDisc(), which needs no connection.
 */
#include "x11_session.h"

#include <QList>

#include <vector>

// Last: Xlib defines macros (None, Bool, Status, ...) that clash with names in Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

X11Session::~X11Session() {
    close();
}

void X11Session::close() {
    if (m_display) XCloseDisplay(m_display);
    // Clearing the pointer lets the destructor run after an explicit close() without closing the
    // display twice.
    m_display = nullptr;
}

namespace {

/// A window may go between the look that lists it and the one that reads it (Wine replaces a
/// window's X window when it restyles it): such an error only means "not there", whereas Xlib's
/// own handler would end the test.
int ignoreError(Display*, XErrorEvent*) {
    return 0;
}

}  // namespace

bool X11Session::open(const QString& display) {
    // The handler is process-wide and stays installed after close(). It covers protocol errors
    // only; a lost connection goes to Xlib's separate I/O error handler.
    XSetErrorHandler(ignoreError);
    m_display = XOpenDisplay(display.toLocal8Bit().constData());
    return m_display != nullptr;
}

unsigned long X11Session::windowOfProcess(qint64 pid) const {
    if (!m_display) return 0;
    // True means "only if it exists": when no client has interned the name, no window can carry
    // the property.
    const Atom pidAtom = XInternAtom(m_display, "_NET_WM_PID", True);
    if (pidAtom == None) return 0;
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(m_display, DefaultRootWindow(m_display), &root, &parent, &children, &count)) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(m_display, children[i], &attributes) || attributes.map_state != IsViewable)
            continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                               &items, &remaining, &data) == Success &&
            data != nullptr) {
            // Xlib hands format 32 items over as an array of long, 8 bytes each on 64-bit Linux,
            // so the cast must be to unsigned long and not to a 32-bit type.
            if (format == 32 && items == 1 &&
                static_cast<qint64>(*reinterpret_cast<unsigned long*>(data)) == pid) {
                found = children[i];
            }
            XFree(data);
        }
    }
    if (children) XFree(children);
    return found;
}

QRect X11Session::windowGeometry(unsigned long window) const {
    if (!m_display || window == 0) return {};
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, window, &attributes)) return {};
    int x = 0;
    int y = 0;
    Window child = 0;
    // The x and y in the attributes are relative to the parent window; translating the window's
    // own (0, 0) gives root coordinates whatever the nesting.
    XTranslateCoordinates(m_display, window, DefaultRootWindow(m_display), 0, 0, &x, &y, &child);
    return {x, y, attributes.width, attributes.height};
}

QImage X11Session::grabScreen() const {
    if (!m_display) return {};
    const Window root = DefaultRootWindow(m_display);
    XWindowAttributes attributes;
    XGetWindowAttributes(m_display, root, &attributes);
    XImage* shot = XGetImage(m_display, root, 0, 0, static_cast<unsigned>(attributes.width),
                             static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (!shot) return {};
    QImage image;
    // With any other pixel size the result stays a null image, which findDisc() answers with
    // nullopt.
    if (shot->bits_per_pixel == 32) {
        // 24-bit TrueColor keeps each pixel in 32 bits as 0x00RRGGBB, QImage's RGB32.
        image = QImage(reinterpret_cast<const uchar*>(shot->data), shot->width, shot->height,
                       shot->bytes_per_line, QImage::Format_RGB32)
                    .copy();
    }
    // Frees the pixel buffer too. The QImage built above only borrows that buffer, hence its deep
    // copy() before this point.
    XDestroyImage(shot);
    return image;
}

bool X11Session::requestClose(unsigned long window) const {
    if (!m_display || window == 0) return false;
    const Atom protocols = XInternAtom(m_display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(m_display, "WM_DELETE_WINDOW", False);
    Atom* supported = nullptr;
    int count = 0;
    bool takesPart = false;
    if (XGetWMProtocols(m_display, window, &supported, &count)) {
        for (int i = 0; i < count; ++i) takesPart = takesPart || supported[i] == deleteWindow;
        XFree(supported);
    }
    if (!takesPart) return false;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(deleteWindow);
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(m_display, window, False, NoEventMask, &event);
    // No reply is awaited, so without the flush the event could stay in Xlib's output buffer. True
    // means the request was sent, not that the window has closed.
    XFlush(m_display);
    return true;
}

std::optional<QPoint> findDisc(const QImage& image, QColor color, int diameter) {
    if (image.isNull()) return std::nullopt;
    const QRgb wanted = color.rgb();
    const int width = image.width();
    const int height = image.height();
    std::vector<bool> seen(static_cast<std::size_t>(width) * height, false);
    const auto matches = [&](int x, int y) { return (image.pixel(x, y) & 0xFFFFFF) == (wanted & 0xFFFFFF); };
    // Integer division: diameter 40 gives 6, so box sides from 34 to 46 pass.
    const int tolerance = diameter / 10 + 2;
    // Connected regions of the colour; the disc is the one with the right bounding box.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t index = static_cast<std::size_t>(y) * width + x;
            if (seen[index] || !matches(x, y)) continue;
            QList<QPoint> stack{QPoint(x, y)};
            // Pixels are marked when pushed, not when popped, so none enters the stack twice. The
            // explicit stack also keeps large regions from causing deep recursion.
            seen[index] = true;
            int left = x, right = x, top = y, bottom = y;
            qsizetype pixels = 0;
            while (!stack.isEmpty()) {
                const QPoint p = stack.takeLast();
                ++pixels;
                left = std::min(left, p.x());
                right = std::max(right, p.x());
                top = std::min(top, p.y());
                bottom = std::max(bottom, p.y());
                const QPoint neighbours[] = {
                    {p.x() + 1, p.y()}, {p.x() - 1, p.y()}, {p.x(), p.y() + 1}, {p.x(), p.y() - 1}};
                for (const QPoint& n : neighbours) {
                    if (n.x() < 0 || n.y() < 0 || n.x() >= width || n.y() >= height) continue;
                    const std::size_t i = static_cast<std::size_t>(n.y()) * width + n.x();
                    if (seen[i] || !matches(n.x(), n.y())) continue;
                    seen[i] = true;
                    stack.append(n);
                }
            }
            // Both edges are inclusive: x from 10 to 49 is 40 wide, with its centre at 29 after
            // integer division. A 40 by 40 box needs at least 800 matching pixels. The first
            // region to pass in row order wins.
            const int boxWidth = right - left + 1;
            const int boxHeight = bottom - top + 1;
            // A disc fills about 79 % of its box; a symbol drawn on it takes some of that.
            if (std::abs(boxWidth - diameter) <= tolerance && std::abs(boxHeight - diameter) <= tolerance &&
                pixels >= static_cast<qsizetype>(0.5 * boxWidth * boxHeight)) {
                return QPoint((left + right) / 2, (top + bottom) / 2);
            }
        }
    }
    return std::nullopt;
}
