// Timing marks for the benchmarks. Compiled only into the benchmark copies of the client and of
// the baseline window (KEVRA_BENCH_MARKS=ON); the product never contains them. They watch the
// application from outside, through the window's signals and the controller's state, and print
// lines "BENCH <name> <wall-clock ms>" and "BENCH item <objectName> <x> <y>" (window
// coordinates) to standard error for bench/run.

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#ifdef KEVRA_BENCH_CLIENT
#include "bloc/api_bloc.h"
#include "bloc/connection_lifecycle.h"
#endif

#include <atomic>
#include <chrono>
#include <cstdio>

namespace {

/// Wall-clock milliseconds, comparable with the start time that bench/run takes.
double nowMs() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

void mark(const char* name, double atMs) {
    std::fprintf(stderr, "BENCH %s %.3f\n", name, atMs);
    std::fflush(stderr);
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
    if (!item) return nullptr;
    if (item->objectName() == name) return item;
    const auto children = item->childItems();
    for (QQuickItem* child : children) {
        if (QQuickItem* found = findItem(child, name)) return found;
    }
    return nullptr;
}

class Marks : public QObject {
public:
    /// Where a frame that first shows a state change is: asked for, synchronised, swapped.
    enum Stage { Idle, AwaitingSync, AwaitingSwap };

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_window) {
            if (auto* window = qobject_cast<QQuickWindow*>(watched)) attach(window);
        } else if (watched == m_window && event->type() == QEvent::MouseButtonPress) {
            mark("press", nowMs());
            m_pressed = true;
        }
        return false;
    }

private:
    void attach(QQuickWindow* window) {
        m_window = window;
        // Emitted on the render thread: only atomics are touched there.
        connect(
            window, &QQuickWindow::afterSynchronizing, this,
            [this] {
                for (PendingFrame& frame : m_frames) {
                    int expected = AwaitingSync;
                    frame.stage.compare_exchange_strong(expected, AwaitingSwap);
                }
            },
            Qt::DirectConnection);
        connect(
            window, &QQuickWindow::frameSwapped, this,
            [this] {
                const double at = nowMs();
                if (!m_firstFrame.exchange(true)) mark("first-frame", at);
                for (PendingFrame& frame : m_frames) {
                    int expected = AwaitingSwap;
                    if (frame.stage.compare_exchange_strong(expected, Idle)) mark(frame.name, at);
                }
            },
            Qt::DirectConnection);
#ifdef KEVRA_BENCH_CLIENT
        auto* poll = new QTimer(this);
        poll->setInterval(5);
        connect(poll, &QTimer::timeout, this, [this, poll] {
            ApiBloc* bloc = ApiBloc::instance();
            if (!bloc) return;
            poll->stop();
            poll->deleteLater();
            connect(bloc, &ApiBloc::stateChanged, this, [this, bloc](ApiStates::Kind state) {
                if (state != ApiStates::ApiLoaded) return;
                if (!m_shellShown) {
                    m_shellShown = true;
                    mark("api-loaded", nowMs());
                    expectFrame(ShellRequested);
                    watchShell();
                    // Once the shell has settled, say where the runner should click.
                    QTimer::singleShot(1000, this, [this] { printItems(); });
                } else if (m_pressed && bloc->connection().phase() == ConnectionLifecycle::Phase::Connected) {
                    // Connected for good: the core runs and the proxy is on (the power
                    // button already shows "connected" while that is under way).
                    m_pressed = false;
                    mark("connected", nowMs());
                    expectFrame(Connected);
                }
            });
        });
        poll->start();
#endif
    }

#ifdef KEVRA_BENCH_CLIENT
    /// The first frame after ApiLoaded still shows the loading screen: the page stack's
    /// transition brings the shell in from opacity 0, and an item at opacity 0 is not drawn at
    /// all. So the frames that count for the user are watched separately: the first one whose
    /// synchronisation finds the shell drawn at all, and the first one after the transition.
    /// afterAnimating comes on the GUI thread just before a frame's state is synchronised.
    void watchShell() {
        connect(m_window, &QQuickWindow::afterAnimating, this, [this] {
            QQuickItem* shell = findItem(m_window->contentItem(), QStringLiteral("navigationBottomBar"));
            if (!shell) return;
            if (!m_shellDrawn && shell->isVisible() && shell->opacity() > 0) {
                m_shellDrawn = true;
                expectFrame(ShellDrawn);
            }
            QQuickItem* stack = findItem(m_window->contentItem(), QStringLiteral("rootStack"));
            if (m_shellDrawn && stack && !stack->property("busy").toBool()) {
                expectFrame(ShellSettled);
                disconnect(m_window, &QQuickWindow::afterAnimating, this, nullptr);
            }
        });
    }
#endif

    enum Frame { ShellRequested, ShellDrawn, ShellSettled, Connected, FrameCount };

    void expectFrame(Frame which) {
        m_frames[which].stage = AwaitingSync;
        if (m_window) m_window->update();
    }

    void printItems() {
        if (!m_window) return;
        // The shell slides in over the loading screen; positions taken during that move are
        // where the items were, not where they stay (on a busy machine the move outlasts the
        // second waited above). Ask again until the page stack is at rest.
        QQuickItem* stack = findItem(m_window->contentItem(), QStringLiteral("rootStack"));
        if (stack && stack->property("busy").toBool()) {
            QTimer::singleShot(100, this, [this] { printItems(); });
            return;
        }
        for (const char* name : {"powerButton", "navItem0", "navItem1"}) {
            QQuickItem* item = findItem(m_window->contentItem(), QString::fromLatin1(name));
            if (!item) continue;
            // In the window's own coordinates: where the window sits on the screen is asked of
            // the X server by the runner. Qt's idea of it (mapToGlobal) can be off by the frame
            // a window manager would have added, and there may be none.
            const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
            std::fprintf(stderr, "BENCH item %s %d %d\n", name, qRound(centre.x()), qRound(centre.y()));
        }
        std::fflush(stderr);
    }

    QPointer<QQuickWindow> m_window;
    std::atomic<bool> m_firstFrame{false};
    struct PendingFrame {
        const char* name;
        std::atomic<int> stage{Idle};
    };
    PendingFrame m_frames[FrameCount] = {
        {"shell-frame"}, {"shell-drawn-frame"}, {"shell-settled-frame"}, {"connected-frame"}};
    bool m_shellShown = false;
    bool m_shellDrawn = false;
    bool m_pressed = false;
};

void installMarks() {
    auto* marks = new Marks;
    marks->setParent(QCoreApplication::instance());
    QCoreApplication::instance()->installEventFilter(marks);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(installMarks)
