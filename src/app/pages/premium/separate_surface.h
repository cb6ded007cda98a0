#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QPointF>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <vector>

/// Shows one animated item in a native child window of its own, laid exactly over the
/// place the item holds in the scene, so that the animation's frames redraw that small
/// window only. Inside the main window every frame of an animation redraws the whole
/// window, which on a software rasteriser costs more than the animation itself.
///
/// The content goes back into the scene, drawn as any other item, whenever the child
/// window could not stand for it: while `allowed` is false (a popup or its dimming lies
/// over the page), while the item is hidden, outside its window or on the move (a swipe
/// between pages), and until it has held still for one frame. Outside X11 (Windows,
/// the offscreen platform) it always stays in the scene.
///
/// `color` is what lies beneath the item in the scene: the child window is cleared to it,
/// so that the content looks the same in either place.
class SeparateSurface : public QQuickItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem* content READ content WRITE setContent NOTIFY contentChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(bool allowed READ isAllowed WRITE setAllowed NOTIFY allowedChanged)
    Q_PROPERTY(bool separate READ isSeparate NOTIFY separateChanged)
    Q_CLASSINFO("DefaultProperty", "content")

public:
    explicit SeparateSurface(QQuickItem* parent = nullptr);
    ~SeparateSurface() override;

    QQuickItem* content() const { return m_content; }
    void setContent(QQuickItem* content);
    QColor color() const { return m_color; }
    void setColor(const QColor& color);
    bool isAllowed() const { return m_allowed; }
    void setAllowed(bool allowed);
    /// True while the content is shown by the child window.
    bool isSeparate() const { return m_separate; }
    /// The child window, once made; null before the content first went into it.
    QQuickWindow* surfaceWindow() const { return m_surface; }

signals:
    void contentChanged();
    void colorChanged();
    void allowedChanged();
    void separateChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData& data) override;
    void geometryChange(const QRectF& newGeometry, const QRectF& oldGeometry) override;

private:
    void watchWindow(QQuickWindow* window);
    void watchAncestors();
    /// Decides, after each frame of the main window, where the content belongs.
    void review();
    bool mayBeSeparate() const;
    void moveContentTo(bool separate);
    void fitContent();

    QPointer<QQuickItem> m_content;
    QColor m_color = Qt::transparent;
    bool m_allowed = true;
    bool m_separate = false;
    QPointer<QQuickWindow> m_window;
    QMetaObject::Connection m_frameConnection;
    std::vector<QMetaObject::Connection> m_ancestorConnections;
    // A child of the main window, object and native: it goes with the main window too.
    QPointer<QQuickWindow> m_surface;
    /// Where the item was at the last review, in its window's coordinates.
    QPointF m_lastScenePosition{qInf(), qInf()};
};
