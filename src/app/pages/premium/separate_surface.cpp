#include "separate_surface.h"

#include <QGuiApplication>
#include <QRect>

SeparateSurface::SeparateSurface(QQuickItem* parent) : QQuickItem(parent) {}

SeparateSurface::~SeparateSurface() {
    // The child window belongs to the main window's object tree too; take it down before
    // the content it shows goes away with this item.
    if (m_separate) moveContentTo(false);
    delete m_surface;
}

void SeparateSurface::setContent(QQuickItem* content) {
    if (content == m_content) return;
    if (m_separate) moveContentTo(false);
    if (m_content && m_content->parentItem() == this) m_content->setParentItem(nullptr);
    m_content = content;
    if (m_content) {
        m_content->setParentItem(this);
        fitContent();
    }
    emit contentChanged();
    review();
}

void SeparateSurface::setColor(const QColor& color) {
    if (color == m_color) return;
    m_color = color;
    if (m_surface) m_surface->setColor(m_color);
    emit colorChanged();
}

void SeparateSurface::setAllowed(bool allowed) {
    if (allowed == m_allowed) return;
    m_allowed = allowed;
    emit allowedChanged();
    review();
}

void SeparateSurface::itemChange(ItemChange change, const ItemChangeData& data) {
    QQuickItem::itemChange(change, data);
    if (change == ItemSceneChange) {
        watchWindow(data.window);
        watchAncestors();
    } else if (change == ItemParentHasChanged) {
        watchAncestors();
    } else if (change == ItemVisibleHasChanged) {
        review();
    }
}

void SeparateSurface::geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) {
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    fitContent();
    if (m_separate && m_surface) m_surface->resize(qRound(width()), qRound(height()));
}

void SeparateSurface::watchWindow(QQuickWindow* window) {
    if (window == m_window) return;
    if (m_separate) moveContentTo(false);
    // A child window lives inside one main window; a new scene gets a new one.
    delete m_surface;
    disconnect(m_frameConnection);
    m_window = window;
    m_lastScenePosition = QPointF(qInf(), qInf());
    if (m_window) {
        // After the animations advanced and before the frame is drawn: where every item
        // stands for this frame is known then.
        m_frameConnection = connect(m_window, &QQuickWindow::afterAnimating, this, &SeparateSurface::review);
    }
}

void SeparateSurface::watchAncestors() {
    for (const auto& connection : m_ancestorConnections) disconnect(connection);
    m_ancestorConnections.clear();
    // A scene redraws when something in it moves, unless nothing that moved draws anything:
    // with the content in its own window, the item and a bare page above it may not. Each
    // move asks for a frame, whose review brings the content back into the scene.
    const auto askForFrame = [this] {
        if (m_window) m_window->update();
    };
    for (QQuickItem* item = this; item; item = item->parentItem()) {
        m_ancestorConnections.push_back(connect(item, &QQuickItem::xChanged, this, askForFrame));
        m_ancestorConnections.push_back(connect(item, &QQuickItem::yChanged, this, askForFrame));
        if (item != this)
            m_ancestorConnections.push_back(connect(item, &QQuickItem::parentChanged, this, [this] {
                watchAncestors();
                if (m_window) m_window->update();
            }));
    }
}

bool SeparateSurface::mayBeSeparate() const {
    // Only on X11, where a child window drawn with OpenGL reaches the screen as tested.
    // Under Wine the Windows build's child window never showed on screen, so Windows, like
    // the offscreen platform (which shows nothing: there a child window would only hide the
    // content from whoever grabs the main window), keeps the content in the scene.
    static const bool supported = QGuiApplication::platformName() == QLatin1String("xcb");
    if (!supported || !m_allowed || !m_content || !m_window || !m_window->isVisible() || !isVisible())
        return false;
    if (width() <= 0 || height() <= 0) return false;
    const QRectF inWindow(mapToScene(QPointF(0, 0)), size());
    return QRectF(QPointF(0, 0), m_window->size()).contains(inWindow);
}

void SeparateSurface::review() {
    const QPointF position = m_window ? mapToScene(QPointF(0, 0)) : QPointF(qInf(), qInf());
    const bool still = position == m_lastScenePosition;
    m_lastScenePosition = position;
    const bool wanted = still && mayBeSeparate();
    if (wanted != m_separate) moveContentTo(wanted);
    // A moved item is looked at again on the next frame, which this asks for in case
    // nothing else in the scene is animating.
    if (!still && m_window && mayBeSeparate()) m_window->update();
}

void SeparateSurface::moveContentTo(bool separate) {
    if (separate) {
        if (!m_surface) {
            m_surface = new QQuickWindow(m_window);
            // Decoration only: clicks and focus belong to the page beneath.
            m_surface->setFlags(Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus);
            m_surface->setColor(m_color);
        }
        const QPoint at = m_lastScenePosition.toPoint();
        m_surface->setGeometry(QRect(at, QSize(qRound(width()), qRound(height()))));
        if (m_content) {
            m_content->setParentItem(m_surface->contentItem());
            m_content->setPosition(QPointF(0, 0));
        }
        m_surface->show();
    } else {
        if (m_content) {
            m_content->setParentItem(this);
            m_content->setPosition(QPointF(0, 0));
        }
        if (m_surface) m_surface->hide();
    }
    m_separate = separate;
    emit separateChanged();
}

void SeparateSurface::fitContent() {
    // Not to nothing: a player sized to nothing while it loads its file draws nothing after.
    if (m_content && width() > 0 && height() > 0) m_content->setSize(size());
}
